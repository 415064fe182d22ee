#include "foundation/kd_system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "foundation/real_system.h"
#include "platform/power/system_power.h"

namespace kd {
namespace {

// Records what the restart switch lets through to the machine.
class FakePower final : public SystemPower {
 public:
  struct Request {
    int seconds;
    std::string message;
    friend bool operator==(const Request&, const Request&) = default;
  };

  bool HasPrivilege() const override { return true; }
  bool ScheduleReboot(int seconds, std::string_view message) override {
    scheduled.push_back({seconds, std::string(message)});
    return answer;
  }
  bool CancelReboot() override {
    ++cancels;
    return answer;
  }

  std::vector<Request> scheduled;
  int cancels = 0;
  bool answer = true;
};

class RestartSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { GSystem::SetSystemPowerForTesting(&power_); }
  void TearDown() override {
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
  RestartSystemOrAbort();
  EXPECT_EQ(power_.scheduled, (std::vector<FakePower::Request>{{60, "m"}, {5, "external_shutdown"}, {120, "unknown"}}));
  EnableRestartSystem(false);
  EXPECT_FALSE(RestartSystem(60, "m"));
  EXPECT_EQ(power_.scheduled.size(), 3u);
}

TEST_F(RestartSwitchTest, SwitchedOffTheTerminateHandlerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RestartSystemOrAbort(), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(power_.scheduled.empty());
}

}  // namespace
}  // namespace kd
