#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kd {

// Restarting this machine after a delay, and cancelling such a restart. A scheduled restart lives in the
// init system, outside the process, so it survives the caller.
class SystemPower {
 public:
  virtual ~SystemPower() = default;

  // Whether this process may restart the machine at all.
  virtual bool HasPrivilege() const = 0;
  // Asks for a restart in `seconds` with `message` shown to logged-in users; true when it was accepted.
  virtual bool ScheduleReboot(int seconds, std::string_view message) = 0;
  // Cancels a pending restart; true when the request was accepted.
  virtual bool CancelReboot() = 0;
};

// Effective uid 0, or CAP_SYS_BOOT in the effective set.
bool ProcessMayRestartMachine();

// The real machine: the fixed command `shutdown -r +<minutes> -- <message>` and `shutdown -c`, run
// without a shell with every value a separate argument. Nothing is run without privilege, so a request
// can neither reboot an unprivileged machine nor turn this into a command runner.
class ShutdownCommand final : public SystemPower {
 public:
  using PrivilegeProbe = std::function<bool()>;

  static constexpr const char* kDefaultProgram = "/sbin/shutdown";

  // `program` is the path of the shutdown command; `probe` replaces ProcessMayRestartMachine.
  explicit ShutdownCommand(std::filesystem::path program = kDefaultProgram, PrivilegeProbe probe = {});

  bool HasPrivilege() const override;
  bool ScheduleReboot(int seconds, std::string_view message) override;
  bool CancelReboot() override;

  // `shutdown` counts in whole minutes: the delay is rounded up ("+2" for 61 s); 0 or less is "now".
  static std::string DelayArgument(int seconds);

 private:
  std::filesystem::path program_;
  PrivilegeProbe probe_;
};

}  // namespace kd
