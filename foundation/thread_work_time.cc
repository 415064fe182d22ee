/*
 * Reads the steady clock in nanoseconds, so a later reading minus start is elapsed time that
 * wall-clock changes cannot distort.
 */
#include "foundation/thread_work_time.h"

#include <chrono>

namespace kd {

namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ThreadWorkTime::ThreadWorkTime() : frequency(1'000'000'000), start(Now()) {}

void ThreadWorkTime::Restart() { start = Now(); }

}  // namespace kd
