/*
 * Checks how time records are ordered, how they convert to and from a DateTime, and how a time is
 * cut down to its minute. An unset field holds -1, and much of what is checked follows from that:
 * where such a record sorts, and which conversions refuse it. Expected values stand in tables, one
 * row for each rule.
 */
#include "settings/archive_index/archive_time_record.h"

#include <gtest/gtest.h>

#include "foundation/class_library.h"

namespace kd {
namespace {

// Works on its own copy, so the shared `minute` of the table stays as it was.
tm WithMs(tm t, int second, int millisecond) {
  t.second = second;
  t.millisecond = millisecond;
  return t;
}

TEST(ArchiveTimeRecordTest, ComparisonsOrderFieldsAsSignedInts) {
  const tm empty = MakeEmptyTm();
  const tm minute = MakeTm(2007, 12, 31, 23, 59, 0);
  struct Case {
    const char* name;
    tm a;
    tm b;
    int by_minute;
    int in_full;
  };
  // Each row runs through both comparisons. Seconds 1 and 2 of one minute give 0 by minute but -1
  // in full. Read as unsigned, a month of -1 would sort after January instead of before it.
  const Case cases[] = {
      {"two empty records", empty, empty, 0, 0},
      {"empty before a set record", empty, minute, -1, -1},
      {"set record after empty", minute, empty, 1, 1},
      {"only the second differs", WithMs(minute, 1, 0), WithMs(minute, 2, 0), 0, -1},
      {"only the milliseconds differ", WithMs(minute, 5, 251), WithMs(minute, 5, 250), 0, 1},
      {"the year decides first", MakeTm(2008, 1, 1, 0, 0, 0), minute, 1, 1},
      {"the minute decides last", MakeTm(2007, 12, 31, 23, 58, 59), minute, -1, -1},
      {"an unset month sorts first", MakeTm(2007, -1, -1, -1, -1, -1), MakeTm(2007, 1, 1, 0, 0, 0), -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTmMinute(c.a, c.b), c.by_minute) << c.name;
    EXPECT_EQ(CompareTm(c.a, c.b), c.in_full) << c.name;
  }
}

TEST(ArchiveTimeRecordTest, ConversionsWithTheDateTime) {
  const tm t = TmFromDateTime(DateTime::Encode(2007, 12, 20, 13, 5, 9, 250));
  EXPECT_EQ(t.second, 9);
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.day, 20);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.year, 2007);
  // The weekday and the day of the year stay unset, though the date would determine them.
  EXPECT_EQ(t.weekday, -1);
  EXPECT_EQ(t.yearday, -1);
  EXPECT_EQ(t.millisecond, 250);
  EXPECT_EQ(TmToDateTime(t), DateTime::Encode(2007, 12, 20, 13, 5, 9, 250));

  const tm made = MakeTm(2008, 3, 4, 5, 6, 7);
  EXPECT_EQ(made.millisecond, -1);
  EXPECT_EQ(made.weekday, -1);
  EXPECT_THROW(TmToDateTime(made), EConvertError) << "milliseconds unset";
  // The minute conversion needs no milliseconds and drops the seconds: 05:06:07 becomes
  // 05:06:00.000.
  EXPECT_EQ(TmToDateTimeMinute(made), DateTime::Encode(2008, 3, 4, 5, 6, 0, 0));
  EXPECT_THROW(TmToDateTimeMinute(MakeEmptyTm()), EConvertError);
  // February 2008 has 29 days, so the 30th is refused, not carried over into March.
  EXPECT_THROW(TmToDateTimeMinute(MakeTm(2008, 2, 30, 0, 0, 0)), EConvertError);
}

// A frame's minute key: equal for every time of one minute (its first and last millisecond), unequal across a
// minute's, an hour's, a day's and a year's end, and naming the same minute as the full record does.
TEST(ArchiveTimeRecordTest, AMinuteKeyIsOneValuePerCalendarMinute) {
  struct Row {
    DateTime a;
    DateTime b;
    bool same;
  };
  // The third row differs in the hour alone and the last in the year alone, so a key that left out
  // either field would fail here.
  const Row rows[] = {
      {DateTime::Encode(2008, 3, 4, 5, 6, 0, 0), DateTime::Encode(2008, 3, 4, 5, 6, 59, 999), true},
      {DateTime::Encode(2008, 3, 4, 5, 6, 59, 999), DateTime::Encode(2008, 3, 4, 5, 7, 0, 0), false},
      {DateTime::Encode(2008, 3, 4, 5, 59, 30, 0), DateTime::Encode(2008, 3, 4, 6, 59, 30, 0), false},
      {DateTime::Encode(2008, 2, 29, 23, 59, 59, 0), DateTime::Encode(2008, 3, 1, 0, 0, 0, 0), false},
      {DateTime::Encode(2007, 12, 31, 23, 59, 0, 0), DateTime::Encode(2008, 12, 31, 23, 59, 0, 0), false},
  };
  for (const Row& row : rows) {
    const tm a = TmMinuteFromDateTime(row.a);
    const tm b = TmMinuteFromDateTime(row.b);
    EXPECT_EQ(a == b, row.same) << row.a.Value();
    EXPECT_EQ(CompareTmMinute(a, b) == 0, row.same);
    EXPECT_EQ(CompareTmMinute(a, TmFromDateTime(row.a)), 0);
    EXPECT_EQ(TmToDateTimeMinute(a), TmToDateTimeMinute(TmFromDateTime(row.a)));
    // These fixed values let == compare whole keys: 05:06:00.000 and 05:06:59.999 both end up with
    // second 0 and milliseconds -1.
    EXPECT_EQ(a.second, 0);
    EXPECT_EQ(a.millisecond, -1);
  }
}

}  // namespace
}  // namespace kd
