/*
 * Checks the conversions of DateTime, a count of days from 30 December 1899 whose fraction is the
 * time of day, against calendar fields, TimeStamp, wall time and std::tm. Tables pin known values
 * and the edges of the range, and a sweep over the years 1 to 9999 checks that encoding and
 * decoding undo each other. Times of day are mostly compared through Decode, which rounds to the
 * millisecond, not as raw doubles. The local time tests depend on the process-wide TZ variable,
 * which their fixture sets before each test and restores afterwards.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "foundation/class_library.h"

namespace kd {
namespace {

TEST(DateTimeTest, EncodesDaysSince30December1899) {
  struct Case {
    int year, month, day;
    double days;
  };
  // Whole day counts are exact in a double, so the comparison below needs no tolerance.
  const Case cases[] = {{1899, 12, 30, 0},     {1900, 1, 1, 2},    {2007, 12, 20, 39436},  {2008, 2, 29, 39507},
                        {1600, 3, 1, -109511}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(DateTime::EncodeDate(c.year, c.month, c.day).Value(), c.days);
    const DateTime::Fields f = DateTime(c.days).Decode();
    EXPECT_EQ(f, (DateTime::Fields{c.year, c.month, c.day, 0, 0, 0, 0}));
  }
}

TEST(DateTimeTest, ValidityFollowsTheClassLibrary) {
  struct Case {
    int year, month, day, hour, minute, second, millisecond;
    bool valid;
  };
  // Each refused row has just one field out of range. 1900 is no leap year, being divisible by 100
  // but not by 400, while 2000 is one.
  const Case cases[] = {
      {2000, 2, 29, 0, 0, 0, 0, true},    {1900, 2, 29, 0, 0, 0, 0, false}, {2008, 2, 29, 23, 59, 59, 999, true},
      {0, 1, 1, 0, 0, 0, 0, false},       {10000, 1, 1, 0, 0, 0, 0, false}, {2007, 13, 1, 0, 0, 0, 0, false},
      {2007, 0, 1, 0, 0, 0, 0, false},    {2007, 4, 31, 0, 0, 0, 0, false}, {2007, 4, 0, 0, 0, 0, 0, false},
      {2007, 1, 1, 24, 0, 0, 0, false},   {2007, 1, 1, 0, 60, 0, 0, false}, {2007, 1, 1, 0, 0, 60, 0, false},
      {2007, 1, 1, 0, 0, 0, 1000, false}, {2007, 1, 1, -1, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    DateTime result(-7.0);
    const bool valid = DateTime::TryEncode({c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond}, result);
    EXPECT_EQ(valid, c.valid) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
                              << c.second << "." << c.millisecond;
    if (!valid) {
      EXPECT_EQ(result.Value(), -7.0) << "a refused encoding leaves the result alone";
      EXPECT_THROW(DateTime::Encode(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond), EConvertError);
    }
  }
  EXPECT_THROW(DateTime::EncodeDate(2007, 2, 29), EConvertError);
  EXPECT_THROW(DateTime::EncodeTime(0, 0, 0, 1000), EConvertError);
}

TEST(DateTimeTest, DecodeRoundsToTheNearestMillisecond) {
  constexpr double kMs = 1.0 / 86'400'000;
  struct Case {
    double value;
    DateTime::Fields fields;
  };
  // The sign of the value moves only the date: -1.25 is day -1 plus a quarter day, 06:00 on 29
  // December, and -0.5 is noon of day 0 just as 0.5 is.
  const Case cases[] = {
      {0.5 + 0.4 * kMs, {1899, 12, 30, 12, 0, 0, 0}},
      {0.5 + 0.6 * kMs, {1899, 12, 30, 12, 0, 0, 1}},
      {1.0 - 0.4 * kMs, {1899, 12, 31, 0, 0, 0, 0}},  // 23:59:59.9996 is the next midnight
      // Before day 0 the date counts back while the time of day still counts forward.
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {-0.5, {1899, 12, 30, 12, 0, 0, 0}},
      {-693593.0, {1, 1, 1, 0, 0, 0, 0}},
      {-693594.0, {0, 0, 0, 0, 0, 0, 0}},  // before year 1: no date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime(c.value).Decode(), c.fields) << c.value;
  }
}

TEST(DateTimeTest, EncodeAndDecodeAreInverseOverTheWholeRange) {
  int checked = 0;
  for (double day = -693593; day <= 2958465; day += 97) {
    const DateTime::Fields date = DateTime(day).Decode();
    // The remainder takes the sign of the day, so it is negated below for days before 0: -693593
    // gives -593 and thus 593 ms.
    const int ms = static_cast<int>(day) % 1000;
    const DateTime::Fields f{date.year,    date.month,        date.day,         23 - checked % 24,
                             checked % 60, 59 - checked % 60, ms < 0 ? -ms : ms};
    const DateTime encoded = DateTime::Encode(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
    // Near day 2958465 neighbouring doubles lie about 0.04 ms apart, so the sum is inexact, but
    // rounding to the millisecond still gives back the same fields.
    ASSERT_EQ(encoded.Decode(), f) << day;
    ASSERT_EQ(DateTime::FromTimeStamp(encoded.ToTimeStamp()).Decode(), f) << day;
    ++checked;
  }
  // Steps of 97 days over the range make 37651 rounds; the bound catches a loop that ends early.
  EXPECT_GT(checked, 37000);
}

TEST(DateTimeTest, TimeStampCountsDaysFromYearOnePlusOne) {
  struct Case {
    DateTime value;
    TimeStamp stamp;
  };
  // A stamp is the milliseconds since midnight, then the day number, in which day 0 is 693594. For
  // 13:05:07.040 the first part is 46'800'000 + 300'000 + 7'000 + 40.
  const Case cases[] = {
      {DateTime::EncodeDate(1, 1, 1), {0, 1}},
      {DateTime(0.5), {43'200'000, 693594}},
      {DateTime(-1.25), {21'600'000, 693593}},
      {DateTime::Encode(2007, 12, 20, 13, 5, 7, 40), {47'107'040, 693594 + 39436}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.ToTimeStamp(), c.stamp) << c.value.Value();
    EXPECT_EQ(DateTime::FromTimeStamp(c.stamp).Decode(), c.value.Decode()) << c.value.Value();
  }
}

// Local time with a daylight-saving rule, so that the conversions have to use the zone's rules.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_tz_) old_tz_ = old;
    // POSIX counts offsets west of Greenwich, so -1 means UTC+1; summer time, UTC+2, runs from the
    // last Sunday of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, so that TearDown restores the right state.
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTimeTest, NowIsTheLocalTimeOfTheClocksWallTime) {
  // 2007-07-01 10:00:00.250 UTC is 12:00:00.250 summer time.
  SettableClock clock(Clock::WallTime{std::chrono::seconds{1'183'284'000} + std::chrono::milliseconds{250}});
  EXPECT_EQ(DateTime::Now(clock).Decode(), (DateTime::Fields{2007, 7, 1, 12, 0, 0, 250}));
  clock.Advance(std::chrono::hours{24 * 183});  // 2007-12-31 10:00 UTC, winter time
  EXPECT_EQ(DateTime::Now(clock).Decode(), (DateTime::Fields{2007, 12, 31, 11, 0, 0, 250}));
}

TEST_F(LocalTimeTest, WallTimeRoundTripsInSummerAndWinter) {
  for (const DateTime local :
       {DateTime::Encode(2007, 7, 1, 12, 0, 0, 250), DateTime::Encode(2008, 2, 1, 9, 5, 7, 40)}) {
    EXPECT_EQ(DateTime::FromWallTime(local.ToWallTime()).Decode(), local.Decode());
  }
  // The round trip alone would also pass if both directions were wrong by the same offset; this
  // fixes the absolute instant.
  EXPECT_EQ(DateTime::Encode(2007, 7, 1, 12, 0, 0, 250).ToWallTime().time_since_epoch(),
            std::chrono::seconds{1'183'284'000} + std::chrono::milliseconds{250});
}

TEST(DateTimeTmTest, BrokenDownFieldsWithTheWeekday) {
  const std::tm thursday = DateTime::Encode(2007, 12, 20, 13, 5, 7, 40).ToTm();
  EXPECT_EQ(thursday.tm_year, 107);
  EXPECT_EQ(thursday.tm_mon, 11);
  EXPECT_EQ(thursday.tm_mday, 20);
  EXPECT_EQ(thursday.tm_hour, 13);
  EXPECT_EQ(thursday.tm_min, 5);
  EXPECT_EQ(thursday.tm_sec, 7);
  EXPECT_EQ(thursday.tm_wday, 4);
  EXPECT_EQ(DateTime::Encode(1899, 12, 30, 0, 0, 0, 0).ToTm().tm_wday, 6);
  // This is -1.25: the weekday comes from day -1, a Friday, where rounding down to -2 would give
  // Thursday.
  EXPECT_EQ(DateTime::Encode(1899, 12, 29, 6, 0, 0, 0).ToTm().tm_wday, 5);
}

}  // namespace
}  // namespace kd
