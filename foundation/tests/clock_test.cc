#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kd {
namespace {

using namespace std::chrono_literals;

static_assert(sizeof(Clock::Ticks::rep) == 8, "ticks must not wrap after 49.7 days");

TEST(SettableClockTest, SleeperWakesExactlyWhenItsDeadlineIsReached) {
  SettableClock clock(Clock::WallTime{}, 5000ms);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.SleepFor(32s);
    woke = true;
  });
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
