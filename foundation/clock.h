#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kd {

// Where every stamp and every long wait takes its time from, so that tests can fix it and never sleep.
// Wall time stamps lines and gives "now"; ticks are 64-bit monotonic milliseconds for time-outs and intervals.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using Ticks = std::chrono::duration<std::int64_t, std::milli>;

  virtual ~Clock() = default;

  virtual WallTime WallNow() const = 0;
  // Milliseconds since an arbitrary start; only differences mean anything.
  virtual Ticks TickNow() const = 0;
  // Returns once at least `duration` of this clock's ticks have passed.
  virtual void SleepFor(Ticks duration) = 0;
  // The ticks a thread's pause between its steps is measured on: TickNow, save for a test's clock whose
  // reading stands still while the threads it paces go on.
  virtual Ticks PaceNow() const { return TickNow(); }
};

// The machine's clocks: CLOCK_REALTIME and CLOCK_MONOTONIC.
class RealClock final : public Clock {
 public:
  WallTime WallNow() const override;
  Ticks TickNow() const override;
  void SleepFor(Ticks duration) override;

  // The one the programs use; it has no state, so sharing it between threads is free.
  static RealClock& Instance();
};

// A clock that stands still until a test moves it. SleepFor blocks until Advance has moved the ticks past the
// sleeper's deadline, so a test runs a 32-second time-out in no time and decides exactly when it expires.
class SettableClock final : public Clock {
 public:
  explicit SettableClock(WallTime wall = WallTime{}, Ticks ticks = Ticks{0});

  WallTime WallNow() const override;
  Ticks TickNow() const override;
  void SleepFor(Ticks duration) override;

  // Moves the wall time alone, as a clock adjustment would; sleepers are not woken.
  void SetWall(WallTime wall);
  // Moves ticks and wall time forward together and wakes the sleepers whose deadline has come.
  void Advance(Ticks duration);
  // Blocks until at least `count` threads are inside SleepFor, so a test advances only after they wait.
  void AwaitSleepers(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  WallTime wall_;
  Ticks ticks_;
  std::size_t sleepers_ = 0;
};

// The machine's ticks plus every sleep so far: SleepFor adds its duration and returns at once, so a test runs
// the status pauses and quiet times of a long command in no time while socket waits stay real. The sleeps are
// kept in order for tests that check the pauses. Without the machine's ticks the clock moves by sleeps and
// skips alone, for tests that count every wait exactly.
class SkippingClock final : public Clock {
 public:
  explicit SkippingClock(bool machine_ticks = true) : machine_ticks_(machine_ticks) {}

  WallTime WallNow() const override;
  Ticks TickNow() const override;
  void SleepFor(Ticks duration) override;

  // Moves the clock as a wait of `duration` would, without recording a sleep (for fakes that "wait").
  void Skip(Ticks duration);
  std::vector<Ticks> Sleeps() const;

 private:
  const bool machine_ticks_;
  mutable std::mutex mutex_;
  Ticks skipped_{0};
  std::vector<Ticks> sleeps_;
};

}  // namespace kd
