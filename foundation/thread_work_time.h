#pragma once

#include <cstdint>

namespace kd {

// A high-resolution start mark: the counter runs in nanoseconds of the monotonic clock.
struct ThreadWorkTime {
  ThreadWorkTime();
  // Takes a new start value.
  void Restart();

  std::int64_t frequency;  // counts per second: 10^9
  std::int64_t start;
};

}  // namespace kd
