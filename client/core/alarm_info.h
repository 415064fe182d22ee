#pragma once

#include <cstdint>

#include "foundation/date_time.h"

namespace kd {

// An alarm of the motion analysis. Nothing in the client makes one yet; the queue that would carry them
// exists for the analysis thread and the developer window, which shows its length.
struct AlarmInfo {
  std::int32_t camera = 0;
  DateTime time;

  // The earliest alarm on top of a priority queue.
  friend bool operator<(const AlarmInfo& a, const AlarmInfo& b) { return a.time > b.time; }
};

}  // namespace kd
