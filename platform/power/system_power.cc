/*
 * Decides whether the process may restart the machine and, if so, passes the request to an
 * external shutdown command. Both requests check the privilege first and then report whether the
 * command exited with 0.
 */
#include "platform/power/system_power.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform/process/process.h"

namespace kd {

bool ProcessMayRestartMachine() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Capabilities span two 32-bit words in this version, so the macros below pick the word and the
  // bit. A failed query counts as no privilege.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_BOOT)].effective & CAP_TO_MASK(CAP_SYS_BOOT)) != 0;
}

ShutdownCommand::ShutdownCommand(std::filesystem::path program, PrivilegeProbe probe)
    : program_(std::move(program)), probe_(std::move(probe)) {}

bool ShutdownCommand::HasPrivilege() const { return probe_ ? probe_() : ProcessMayRestartMachine(); }

std::string ShutdownCommand::DelayArgument(int seconds) {
  if (seconds <= 0) return "now";
  // Widened first because adding 59 to INT_MAX would overflow an int. For 61 s this gives 120 / 60
  // = 2, for 60 s 119 / 60 = 1.
  const std::int64_t minutes = (static_cast<std::int64_t>(seconds) + 59) / 60;
  return "+" + std::to_string(minutes);
}

bool ShutdownCommand::ScheduleReboot(int seconds, std::string_view message) {
  if (!HasPrivilege()) return false;
  // "--" keeps a message that starts with '-' from being read as an option.
  const std::optional<int> status =
      RunAndWait({program_.string(), "-r", DelayArgument(seconds), "--", std::string(message)});
  // An empty result, from a command that did not start or exit normally, compares unequal to 0 and
  // so gives false.
  return status == 0;
}

bool ShutdownCommand::CancelReboot() {
  if (!HasPrivilege()) return false;
  return RunAndWait({program_.string(), "-c"}) == 0;
}

}  // namespace kd
