/*
 * Checks the switch that guards system restarts, with a fake power service recording requests in
 * place of the real one. While the switch is off a restart is refused before reaching the service,
 * whereas a cancel is passed on either way.
 */
#include "foundation/kd_system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "foundation/real_system.h"
#include "foundation/tests/fake_power.h"

namespace kd {
namespace {

using testing::FakePower;

class RestartSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { GSystem::SetSystemPowerForTesting(&power_); }
  void TearDown() override {
    // The switch and the installed service outlive the fixture, so both are reset before the fake
    // is destroyed.
    EnableRestartSystem(false);
    GSystem::SetSystemPowerForTesting(nullptr);
  }
  FakePower power_;
};

TEST_F(RestartSwitchTest, SwitchedOffNothingIsScheduledButACancelStillGoesThrough) {
  EXPECT_FALSE(RestartSystem(60, "m"));
  EXPECT_TRUE(power_.scheduled.empty());
  EXPECT_TRUE(AbortRestartSystem());
  power_.answer = false;
  EXPECT_FALSE(AbortRestartSystem());
  EXPECT_EQ(power_.cancels, 2);
}

TEST_F(RestartSwitchTest, SwitchedOnTheRestartIsScheduledAndItsResultReturned) {
  EnableRestartSystem(true);
  EXPECT_TRUE(RestartSystem(60, "m"));
  power_.answer = false;
  EXPECT_FALSE(RestartSystem(5, "external_shutdown"));
  // The fake still refuses here, yet the call returns: with the switch on, a failed request does
  // not abort.
  RestartSystemOrAbort();
  EXPECT_EQ(power_.scheduled, (std::vector<FakePower::Request>{{60, "m"}, {5, "external_shutdown"}, {120, "unknown"}}));
  EnableRestartSystem(false);
  EXPECT_FALSE(RestartSystem(60, "m"));
  EXPECT_EQ(power_.scheduled.size(), 3u);
}

TEST_F(RestartSwitchTest, SwitchedOffTheTerminateHandlerAborts) {
  // The abort happens in a child process, which this style starts by running the test binary
  // afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RestartSystemOrAbort(), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(power_.scheduled.empty());
}

}  // namespace
}  // namespace kd
