/*
 * Converts between the archive's time record and DateTime, and orders two records field by field.
 * DateTime to record goes through a single Decode; record to DateTime passes each field as 16 bits
 * and leaves the range check to Encode. Both comparisons share one field-list helper, and the full
 * one looks at seconds just when the minutes are equal.
 */
#include "settings/archive_index/archive_time_record.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace kd {

namespace {

// The first unequal pair decides, so callers list fields from most to least significant: 2024-01
// against 2023-12 gives 1 at the year, and the months are not looked at.
int CompareFields(std::initializer_list<std::pair<std::int32_t, std::int32_t>> fields) {
  for (const auto& [a, b] : fields) {
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The encoder's 16-bit field: -1 becomes 65535 and is refused as out of range.
int Field16(std::int32_t value) { return static_cast<std::uint16_t>(value); }

}  // namespace

tm MakeEmptyTm() { return tm{}; }

tm MakeTm(int year, int month, int day, int hour, int minute, int second) {
  // Weekday, year day and millisecond are not assigned below, so they keep what tm initializes
  // them to.
  tm record;
  record.year = year;
  record.month = month;
  record.day = day;
  record.hour = hour;
  record.minute = minute;
  record.second = second;
  return record;
}

tm TmFromDateTime(DateTime time) {
  const DateTime::Fields f = time.Decode();
  tm record = MakeTm(f.year, f.month, f.day, f.hour, f.minute, f.second);
  record.millisecond = f.millisecond;
  return record;
}

tm TmMinuteFromDateTime(DateTime time) {
  const DateTime::Fields f = time.Decode();
  return MakeTm(f.year, f.month, f.day, f.hour, f.minute, 0);
}

DateTime TmToDateTimeMinute(const tm& time) {
  return DateTime::Encode(Field16(time.year), Field16(time.month), Field16(time.day), Field16(time.hour),
                          Field16(time.minute), 0, 0);
}

DateTime TmToDateTime(const tm& time) {
  return DateTime::Encode(Field16(time.year), Field16(time.month), Field16(time.day), Field16(time.hour),
                          Field16(time.minute), Field16(time.second), Field16(time.millisecond));
}

int CompareTmMinute(const tm& a, const tm& b) {
  return CompareFields({{a.year, b.year}, {a.month, b.month}, {a.day, b.day}, {a.hour, b.hour}, {a.minute, b.minute}});
}

int CompareTm(const tm& a, const tm& b) {
  const int minute = CompareTmMinute(a, b);
  if (minute != 0) return minute;
  return CompareFields({{a.second, b.second}, {a.millisecond, b.millisecond}});
}

}  // namespace kd
