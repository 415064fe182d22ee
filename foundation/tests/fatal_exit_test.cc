#include "foundation/fatal_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/kd_system.h"
#include "foundation/real_system.h"
#include "foundation/tests/fake_power.h"

namespace kd {
namespace {

class FatalExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFatalExitForTesting();
    GSystem::SetSystemPowerForTesting(&power_);
  }
  void TearDown() override {
    ResetFatalExitForTesting();
    EnableRestartSystem(false);
    GSystem::SetSystemPowerForTesting(nullptr);
  }
  // Whether the machine-restart switch is on, seen through what it lets through.
  bool MachineRestartOn() {
    const std::size_t before = power_.scheduled.size();
    RestartSystem(120, "probe");
    return power_.scheduled.size() > before;
  }

  testing::FakePower power_;
};

TEST_F(FatalExitTest, TheFirstRequestDecidesAndCallsTheHookOnce) {
  std::vector<int> calls;
  SetFatalExitHook([&](int code) {
    calls.push_back(code);
    FatalExit(1);  // a hook that asks again neither deadlocks nor counts
  });
  EXPECT_EQ(FatalExitCode(), -1);
  FatalExit(0);
  FatalExit(1);
  EXPECT_EQ(calls, std::vector<int>{0});
  EXPECT_EQ(FatalExitCode(), 0);
}

TEST_F(FatalExitTest, ConcurrentRequestsCallTheHookExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    ResetFatalExitForTesting();
    std::atomic<int> calls{0};
    std::atomic<int> decided{-1};
    SetFatalExitHook([&](int code) {
      ++calls;
      decided = code;
    });
    AllowRestart();
    std::vector<std::thread> requesters;
    for (int t = 0; t < 8; ++t) requesters.emplace_back([t] { FatalExit(t % 2); });
    for (std::thread& r : requesters) r.join();
    ASSERT_EQ(calls.load(), 1);
    EXPECT_EQ(decided.load(), FatalExitCode());
    EXPECT_EQ(GetRestart(), decided.load() == 1);
    EXPECT_EQ(MachineRestartOn(), decided.load() == 1);
  }
}

TEST_F(FatalExitTest, ARequestBeforeRestartsAreAllowedNeverRestarts) {
  EnableRestartSystem(true);
  FatalExit(1);
  EXPECT_FALSE(GetRestart());
  EXPECT_FALSE(MachineRestartOn());
  AllowRestart();
  EXPECT_FALSE(GetRestart());
  EXPECT_FALSE(MachineRestartOn());
}

TEST_F(FatalExitTest, OnceAllowedTheFirstRequestsBitDecidesTheRestart) {
  AllowRestart();
  EXPECT_FALSE(GetRestart());
  FatalExit(1);
  FatalExit(0);
  EXPECT_TRUE(GetRestart());
  EXPECT_TRUE(MachineRestartOn());
}

// A start-up failure before the client core installs its hook still ends the main loop: the hook hears the
// recorded request when it is installed, once, and a hook installed after that hears nothing more.
TEST_F(FatalExitTest, ARequestBeforeTheHookReachesTheFirstHookInstalled) {
  FatalExit(1);
  EXPECT_EQ(FatalExitCode(), 1);
  std::vector<int> calls;
  SetFatalExitHook([&](int code) { calls.push_back(code); });
  EXPECT_EQ(calls, std::vector<int>{1});
  FatalExit(0);
  SetFatalExitHook([&](int code) { calls.push_back(code); });
  EXPECT_EQ(calls, std::vector<int>{1});
  EXPECT_EQ(FatalExitCode(), 1);
}

}  // namespace
}  // namespace kd
