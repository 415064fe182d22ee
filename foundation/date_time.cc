/*
 * Converts between a day count with a fraction, calendar fields, time stamps and wall time.
 * Encoding checks the fields, counts the days from year 1 and shifts them by kDateDelta; decoding
 * goes back through ToTimeStamp, which rounds to whole milliseconds first so that date and time
 * agree. Values below zero need care both ways, because their fraction grows away from zero while
 * the clock time still runs forward.
 */
#include "foundation/date_time.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/class_library.h"

namespace kd {
namespace {

constexpr int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                     {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 1 January of year 1 to the given valid date, plus one (the time stamp date).
std::int32_t StampDate(int year, int month, int day) {
  // The days of the earlier months are added first, then the earlier years with their leap days.
  // For 2000-03-01, day becomes 1 + 31 + 29 = 61 and the years up to 1999 give 730119; the sum
  // 730180 less kDateDelta is day 36586.
  const int leap = DateTime::IsLeapYear(year) ? 1 : 0;
  for (int m = 1; m < month; ++m) day += kDaysInMonth[leap][m - 1];
  const int y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + day;
}

double DayFraction(int hour, int minute, int second, int millisecond) {
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / static_cast<double>(DateTime::kMillisecondsPerDay);
}

// A date part and a time-of-day fraction joined the class library's way: the time counts away from zero.
double Join(double date, double time) { return date >= 0 ? date + time : date - time; }

}  // namespace

bool DateTime::IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DateTime::DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kDaysInMonth[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool DateTime::IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// Second 60 is refused, so FromWallTime lowers a leap second to 59 before encoding.
bool DateTime::IsValidTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
         millisecond < 1000;
}

DateTime DateTime::EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw EConvertError("Invalid argument to date encode");
  return DateTime(StampDate(year, month, day) - kDateDelta);
}

DateTime DateTime::EncodeTime(int hour, int minute, int second, int millisecond) {
  if (!IsValidTime(hour, minute, second, millisecond)) throw EConvertError("Invalid argument to time encode");
  return DateTime(DayFraction(hour, minute, second, millisecond));
}

bool DateTime::TryEncode(const Fields& f, DateTime& result) {
  if (!IsValidDate(f.year, f.month, f.day) || !IsValidTime(f.hour, f.minute, f.second, f.millisecond)) return false;
  // Join matters before day 0: 1899-12-29 06:00 has date part -1 and time 0.25, which must give
  // -1.25 and not -0.75.
  result = DateTime(
      Join(StampDate(f.year, f.month, f.day) - kDateDelta, DayFraction(f.hour, f.minute, f.second, f.millisecond)));
  return true;
}

DateTime DateTime::Encode(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  DateTime result;
  if (!TryEncode({year, month, day, hour, minute, second, millisecond}, result)) {
    throw EConvertError("'" + std::to_string(year) + "/" + std::to_string(month) + "/" + std::to_string(day) + " " +
                        std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second) + "." +
                        std::to_string(millisecond) + "' is not a valid date and time");
  }
  return result;
}

TimeStamp DateTime::ToTimeStamp() const {
  // Rounding before the split lets a time within half a millisecond of midnight carry into the
  // next day instead of reading as 24:00.
  const double ms = std::nearbyint(days_ * static_cast<double>(kMillisecondsPerDay));
  // Far beyond year 9999 (or not a number): no date at all rather than an undefined conversion.
  if (!(std::fabs(ms) < 1e17)) return TimeStamp{};
  const auto total = static_cast<std::int64_t>(ms);
  // Division truncates toward zero and the time comes from the magnitude, which undoes Join: -1.25
  // is -108000000 ms, so the date is 693594 - 1 and the time 21600000 ms, or 06:00.
  const std::int64_t date = kDateDelta + total / kMillisecondsPerDay;
  if (date < INT32_MIN || date > INT32_MAX) return TimeStamp{};
  return TimeStamp{static_cast<std::int32_t>(std::llabs(total) % kMillisecondsPerDay), static_cast<std::int32_t>(date)};
}

DateTime DateTime::FromTimeStamp(TimeStamp stamp) {
  return DateTime(Join(static_cast<double>(stamp.date) - kDateDelta,
                       static_cast<double>(stamp.time) / static_cast<double>(kMillisecondsPerDay)));
}

DateTime::Fields DateTime::Decode() const {
  const TimeStamp stamp = ToTimeStamp();
  Fields f;
  f.hour = stamp.time / 3'600'000;
  f.minute = stamp.time / 60'000 % 60;
  f.second = stamp.time / 1000 % 60;
  f.millisecond = stamp.time % 1000;
  // Only the date fields stay 0 here; the time of day is already filled in.
  if (stamp.date <= 0) return f;

  constexpr int kD1 = 365, kD4 = kD1 * 4 + 1, kD100 = kD4 * 25 - 1, kD400 = kD100 * 4 + 1;
  int t = stamp.date - 1;
  int year = 1 + t / kD400 * 400;
  t %= kD400;
  // Day 146097, 400-12-31, needs both corrections below: t is 146096, exactly 4 centuries, so i
  // drops to 3 and t becomes 36524; later the remaining 1460 days make 4 years, so i drops to 3
  // again and t becomes 365, the last day of leap year 400.
  int i = t / kD100;
  t %= kD100;
  if (i == 4) {  // the last day of a 400-year cycle
    --i;
    t += kD100;
  }
  year += i * 100 + t / kD4 * 4;
  t %= kD4;
  i = t / kD1;
  t %= kD1;
  if (i == 4) {  // the last day of a leap cycle
    --i;
    t += kD1;
  }
  year += i;
  // From here t is the zero-based day of the year, hence the + 1 for the day of the month.
  int month = 1;
  while (t >= DaysInMonth(year, month)) t -= DaysInMonth(year, month++);
  f.year = year;
  f.month = month;
  f.day = t + 1;
  return f;
}

DateTime DateTime::FromWallTime(Clock::WallTime wall) {
  using std::chrono::duration_cast;
  const auto since_epoch = duration_cast<std::chrono::milliseconds>(wall.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  // The cast truncates toward zero: -1500 ms gives -1 s, lowered here to -2 s, which leaves 500
  // ms. A negative remainder would fail IsValidTime.
  if (seconds > since_epoch) seconds -= std::chrono::seconds{1};  // floor for moments before 1970
  const time_t whole = static_cast<time_t>(seconds.count());
  std::tm local{};
  localtime_r(&whole, &local);
  DateTime result;
  // A local year outside 1 to 9999 is refused, and the result then stays at day 0.
  TryEncode({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>((since_epoch - seconds).count())},
            result);
  return result;
}

DateTime DateTime::Now(const Clock& clock) { return FromWallTime(clock.WallNow()); }

std::tm DateTime::ToTm() const {
  const Fields f = Decode();
  std::tm parts{};
  parts.tm_year = f.year - 1900;
  parts.tm_mon = f.month - 1;
  parts.tm_mday = f.day;
  parts.tm_hour = f.hour;
  parts.tm_min = f.minute;
  parts.tm_sec = f.second;
  // Day 0, 1899-12-30, was a Saturday; before it the whole part still names the day (-1.25 is the 29th).
  parts.tm_wday = static_cast<int>(((static_cast<std::int64_t>(std::trunc(days_)) % 7) + 13) % 7);
  return parts;
}

Clock::WallTime DateTime::ToWallTime() const {
  std::tm local = ToTm();
  // ToTm leaves this at 0, which tells mktime that standard time applies; -1 makes it work that
  // out for the date.
  local.tm_isdst = -1;
  const time_t whole = mktime(&local);
  return Clock::WallTime{std::chrono::seconds{whole} + std::chrono::milliseconds{Decode().millisecond}};
}

}  // namespace kd
