/*
 * Tells time and waits in three ways: by the machine, by values a caller moves, and by skipped
 * time with or without the machine's added. The two movable clocks guard their state with a mutex;
 * in SettableClock one condition variable serves both the sleepers and whoever awaits them.
 */
#include "foundation/clock.h"

#include <time.h>

#include <thread>

namespace kd {

Clock::WallTime RealClock::WallNow() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds{now.tv_sec} +
                                                                 std::chrono::nanoseconds{now.tv_nsec})};
}

Clock::Ticks RealClock::TickNow() const {
  return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch());
}

void RealClock::SleepFor(Ticks duration) {
  if (duration > Ticks::zero()) std::this_thread::sleep_for(duration);
}

RealClock& RealClock::Instance() {
  static RealClock clock;
  return clock;
}

SettableClock::SettableClock(WallTime wall, Ticks ticks) : wall_(wall), ticks_(ticks) {}

Clock::WallTime SettableClock::WallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::Ticks SettableClock::TickNow() const {
  std::lock_guard lock(mutex_);
  return ticks_;
}

void SettableClock::SleepFor(Ticks duration) {
  std::unique_lock lock(mutex_);
  const Ticks deadline = ticks_ + duration;
  ++sleepers_;
  // Wakes AwaitSleepers, which shares this condition variable. The mutex is held until the wait
  // releases it, so no Advance can slip in between the count and the wait. From tick 100, a sleep
  // of 50 outlasts Advance(30) and ends with a further Advance(20).
  changed_.notify_all();
  changed_.wait(lock, [&] { return ticks_ >= deadline; });
  --sleepers_;
}

void SettableClock::SetWall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

void SettableClock::Advance(Ticks duration) {
  {
    std::lock_guard lock(mutex_);
    ticks_ += duration;
    wall_ += duration;
  }
  changed_.notify_all();
}

void SettableClock::AwaitSleepers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // A released sleeper still counts until it has the mutex again, so right after Advance the
  // number may include threads whose deadline has come.
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

Clock::WallTime SkippingClock::WallNow() const {
  std::lock_guard lock(mutex_);
  const WallTime base = machine_ticks_ ? RealClock::Instance().WallNow() : WallTime{};
  return base + std::chrono::duration_cast<WallTime::duration>(skipped_);
}

Clock::Ticks SkippingClock::TickNow() const {
  std::lock_guard lock(mutex_);
  return (machine_ticks_ ? RealClock::Instance().TickNow() : Ticks{0}) + skipped_;
}

void SkippingClock::SleepFor(Ticks duration) {
  std::lock_guard lock(mutex_);
  // Zero and negative durations are recorded too, though they do not move the clock.
  sleeps_.push_back(duration);
  if (duration > Ticks::zero()) skipped_ += duration;
}

void SkippingClock::Skip(Ticks duration) {
  std::lock_guard lock(mutex_);
  if (duration > Ticks::zero()) skipped_ += duration;
}

std::vector<Clock::Ticks> SkippingClock::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace kd
