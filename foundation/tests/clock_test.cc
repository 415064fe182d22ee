/*
 * Checks clocks through the two times they give, a wall time and ticks. The settable clock is
 * advanced by one thread while another sleeps on it, the real one is compared with the machine's
 * clock, and the skipping one returns from a sleep at once with its ticks moved on.
 */
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kd {
namespace {

using namespace std::chrono_literals;

// A 32-bit millisecond count would wrap at 4,294,967,296 ms, about 49.7 days.
static_assert(sizeof(Clock::Ticks::rep) == 8, "ticks must not wrap after 49.7 days");

TEST(SettableClockTest, SleeperWakesExactlyWhenItsDeadlineIsReached) {
  SettableClock clock(Clock::WallTime{}, 5000ms);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.SleepFor(32s);
    woke = true;
  });
  // The sleeper must be inside SleepFor before the clock moves. Were the advance first, its
  // deadline would count from the later tick and the join below would not return.
  clock.AwaitSleepers(1);
  clock.Advance(31999ms);
  clock.AwaitSleepers(1);  // still inside SleepFor
  EXPECT_FALSE(woke);
  clock.Advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.TickNow(), 37000ms);
}

TEST(SettableClockTest, AdvanceMovesBothTimesAndSetWallOnlyTheWallTime) {
  const Clock::WallTime start{std::chrono::seconds{1'200'000'000}};
  SettableClock clock(start, 0ms);
  clock.Advance(1500ms);
  EXPECT_EQ(clock.WallNow(), start + 1500ms);
  EXPECT_EQ(clock.TickNow(), 1500ms);

  clock.SetWall(start - 1h);  // a clock adjustment backwards leaves the ticks alone
  EXPECT_EQ(clock.WallNow(), start - 1h);
  EXPECT_EQ(clock.TickNow(), 1500ms);

  clock.SleepFor(0ms);  // nothing to wait for
}

TEST(RealClockTest, TicksDoNotGoBackAndWallTimeIsTheMachines) {
  Clock& clock = RealClock::Instance();
  const Clock::Ticks first = clock.TickNow();
  clock.SleepFor(2ms);
  EXPECT_GE(clock.TickNow() - first, 2ms);
  const auto difference = clock.WallNow() - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(difference), 1s);
}

}  // namespace
}  // namespace kd

namespace kd {
namespace {

using namespace std::chrono_literals;

TEST(SkippingClockTest, SleepsAddTheirTimeAtOnceAndAreRecorded) {
  SkippingClock clock;
  const Clock::Ticks first = clock.TickNow();
  const auto started = std::chrono::steady_clock::now();
  clock.SleepFor(1h);
  clock.Skip(30min);  // a fake's wait: moves the clock, records no sleep
  clock.SleepFor(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10min);
  EXPECT_GE(clock.TickNow() - first, 1h + 30min + 100ms);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Clock::Ticks>{1h, 100ms}));
  EXPECT_GE(clock.WallNow() - std::chrono::system_clock::now(), 1h + 29min);

  // Built with false, the clock starts at 0 and its ticks can be compared exactly: 147 + 50 = 197.
  SkippingClock frozen(false);
  EXPECT_EQ(frozen.TickNow(), 0ms);
  frozen.SleepFor(147ms);
  frozen.Skip(50ms);
  EXPECT_EQ(frozen.TickNow(), 197ms);
}

}  // namespace
}  // namespace kd
