#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/power/system_power.h"

namespace kd::testing {

// Records what the restart switch lets through to the machine; install it with
// GSystem::SetSystemPowerForTesting.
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

}  // namespace kd::testing
