#include "foundation/fatal_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/kd_system.h"
#include "foundation/real_system.h"
#include "foundation/tests/fake_power.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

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

// The status a run ends with: a clean end leaves 0; any request with another code, the first one or one made
// while a clean end is under way, makes it a failure. The first request alone decides the restart.
TEST_F(FatalExitTest, AnyFaultMakesTheStatusAFailureAndTheFirstRequestDecidesTheRestart) {
  const struct {
    const char* name;
    std::vector<int> codes;
    int status;
    int first;
  } cases[] = {
      {"no request", {}, 0, -1},
      {"a clean end", {0, 0}, 0, 0},
      {"a fatal error", {1}, kFatalExitStatus, 1},
      {"a fault during a clean end", {0, 1}, kFatalExitStatus, 0},
      {"a clean request after a fatal error", {1, 0}, kFatalExitStatus, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFatalExitForTesting();
    AllowRestart();
    for (const int code : c.codes) FatalExit(code);
    EXPECT_EQ(FatalExitStatus(), c.status);
    EXPECT_EQ(FatalExitCode(), c.first);
    EXPECT_EQ(GetRestart(), c.first == 1);
  }
}

// Threads that did not stop still use what exit handlers and destructors would free: the end runs none of them,
// keeps what the program wrote and fails.
TEST_F(FatalExitTest, TheProcessEndRunsNoExitHandlerKeepsTheOutputAndFails) {
  TempFolder folder;
  const std::filesystem::path out = folder / "out.txt";
  const int status = RunInChildProcess([&out] {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) return 10;
    std::atexit([] { std::fputs(" and the exit handler ran", stdout); });
    std::fputs("written before the end", stdout);
    EndProcessAtOnce();
    return 11;
  });
  EXPECT_EQ(status, kFatalExitStatus);
  EXPECT_EQ(ReadBytes(out), "written before the end");
}

// A test's replacement runs instead, once per end, and the process goes on.
TEST_F(FatalExitTest, ATestsProcessEndRunsInstead) {
  int ends = 0;
  SetProcessEndForTesting([&] { ++ends; });
  EndProcessAtOnce();
  EndProcessAtOnce();
  EXPECT_EQ(ends, 2);
  ResetFatalExitForTesting();
  const int status = RunInChildProcess([] {
    EndProcessAtOnce();
    return 0;
  });
  EXPECT_EQ(status, kFatalExitStatus);
}

}  // namespace
}  // namespace kd
