#pragma once

#include <cstdint>
#include <type_traits>

namespace kd {

// The archive time record: one recorded moment as the archive, its indexes and their callers pass it around.
// Laid out like the C library's calendar record but the project's own type (never given to mktime/timegm):
// the month counts from 1, the year is the full year, the last field holds milliseconds. -1 marks a field
// unset, and a record whose year is -1 means "no time"; a new record is all -1.
struct tm {
  std::int32_t second = -1;
  std::int32_t minute = -1;
  std::int32_t hour = -1;
  std::int32_t day = -1;    // of the month, 1..31
  std::int32_t month = -1;  // 1..12
  std::int32_t year = -1;   // in full: 2007
  std::int32_t weekday = -1;
  std::int32_t yearday = -1;
  std::int32_t millisecond = -1;

  friend bool operator==(const tm&, const tm&) = default;
};

static_assert(sizeof(tm) == 9 * sizeof(std::int32_t) && std::is_standard_layout_v<tm> &&
              std::is_trivially_copyable_v<tm>);

}  // namespace kd
