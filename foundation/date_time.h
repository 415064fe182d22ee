#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

#include "foundation/clock.h"

namespace kd {

// The class library's time stamp: milliseconds since midnight and days since 1 January of year 1, plus one.
struct TimeStamp {
  std::int32_t time = 0;
  std::int32_t date = 0;

  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
};

// A moment as the class library counts it: days since 1899-12-30 00:00 in a double, the time of day in the
// fraction. Before that day the value is negative and the time of day still counts forward: -1.25 is
// 1899-12-29 06:00. Encoding and validity follow the class library (years 1 to 9999, 24-hour clock,
// milliseconds 0 to 999); decoding rounds to the nearest millisecond.
class DateTime {
 public:
  struct Fields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // Days from 1 January of year 1 to 1899-12-30, plus one: the time stamp date of day 0.
  static constexpr std::int32_t kDateDelta = 693594;
  static constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

  constexpr DateTime() = default;
  constexpr explicit DateTime(double days) : days_(days) {}

  constexpr double Value() const { return days_; }

  static bool IsLeapYear(int year);
  static int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
  static bool IsValidDate(int year, int month, int day);
  static bool IsValidTime(int hour, int minute, int second, int millisecond);

  // Raise EConvertError for values that are not valid.
  static DateTime EncodeDate(int year, int month, int day);
  static DateTime EncodeTime(int hour, int minute, int second, int millisecond);
  static DateTime Encode(int year, int month, int day, int hour, int minute, int second, int millisecond);
  // The same without raising: false leaves `result` as it was.
  static bool TryEncode(const Fields& fields, DateTime& result);

  // The date fields are 0 for a value before 1 January of year 1.
  Fields Decode() const;

  TimeStamp ToTimeStamp() const;
  static DateTime FromTimeStamp(TimeStamp stamp);

  // Local time of the clock's wall time, to the millisecond.
  static DateTime Now(const Clock& clock = RealClock::Instance());
  static DateTime FromWallTime(Clock::WallTime wall);
  // The C library's broken-down form of this date and time (weekday included; no daylight-saving flag).
  std::tm ToTm() const;
  // The wall time of this local date and time (as the C library resolves a local time that a clock change
  // skips or repeats).
  Clock::WallTime ToWallTime() const;

  friend constexpr auto operator<=>(DateTime a, DateTime b) { return a.days_ <=> b.days_; }
  friend constexpr bool operator==(DateTime a, DateTime b) { return a.days_ == b.days_; }

 private:
  double days_ = 0.0;
};

}  // namespace kd
