#pragma once

#include "foundation/archive_time.h"
#include "foundation/date_time.h"

namespace kd {

// Constructors, conversions and comparisons of the archive time record (foundation/archive_time.h).
// Records are compared only here, never through the C library's time functions.

// All nine fields -1: no time.
tm MakeEmptyTm();
// Those six fields; weekday, year day and millisecond -1.
tm MakeTm(int year, int month, int day, int hour, int minute, int second);
// Year to millisecond as the date decoder gives them; weekday and year day -1.
tm TmFromDateTime(DateTime time);
// The minute of a time as the index keys it (year to minute, second 0, the rest -1): taken once per frame, it is
// compared (==, CompareTmMinute) and names the minute's folder without working the calendar out again.
tm TmMinuteFromDateTime(DateTime time);
// The minute of the record, seconds and milliseconds 0. Each field goes to the date encoder as a 16-bit value,
// so an unset field (-1) or one out of range raises EConvertError.
DateTime TmToDateTimeMinute(const tm& time);
// The same with the record's seconds and milliseconds: a record from MakeTm (milliseconds -1) raises.
DateTime TmToDateTime(const tm& time);

// 1 when a is later, -1 when earlier, 0 when equal, comparing the fields as signed ints in order, so an unset
// field sorts before every set value and two empty records are equal.
// Year, month, day, hour and minute.
int CompareTmMinute(const tm& a, const tm& b);
// The same, then second and milliseconds.
int CompareTm(const tm& a, const tm& b);

}  // namespace kd
