#include "foundation/real_system.h"

#include <atomic>

#include "platform/power/system_power.h"
#include "platform/process/process.h"

namespace kd::GSystem {

namespace {

std::atomic<ErrorHook> error_hook{nullptr};
std::atomic<SystemPower*> installed_power{nullptr};

SystemPower& Power() {
  if (SystemPower* power = installed_power.load()) return *power;
  static ShutdownCommand machine;
  return machine;
}

// There is no token to open or privilege to switch on and off: the process either may restart the machine
// or may not, and without leave the command is not run at all.
template <typename Request>
bool RunPrivileged(Request request, const char* failure) {
  SystemPower& power = Power();
  bool done = false;
  if (!power.HasPrivilege()) {
    ReportError("AdjustTokenPrivileges enable failed.");
  } else {
    done = request(power);
  }
  if (!done) ReportError(failure);
  return done;
}

}  // namespace

std::unique_ptr<GSystemProcessInfo> StartProcess(const std::string& program, const std::string& working_folder) {
  // The new copy reads this as the minimised first window it is to show.
  const std::optional<pid_t> pid = Spawn(program, working_folder, {"KALEIDAN_SHOW=minimized"});
  if (!pid) return nullptr;
  auto info = std::make_unique<GSystemProcessInfo>();
  info->started = true;
  info->process_id = *pid;
  info->thread_id = *pid;
  return info;
}

bool ShutdownSystem(int seconds, const std::string& message) {
  return RunPrivileged([&](SystemPower& power) { return power.ScheduleReboot(seconds, message); },
                       "InitiateSystemShutdown failed.");
}

bool AbortShutdownSystem() {
  return RunPrivileged([](SystemPower& power) { return power.CancelReboot(); }, "AbortSystemShutdown failed.");
}

void ReportError(const char* text) {
  if (ErrorHook hook = error_hook.load()) hook(text);
}

void SetErrorHook(ErrorHook hook) { error_hook.store(hook); }

void SetSystemPowerForTesting(SystemPower* power) { installed_power.store(power); }

}  // namespace kd::GSystem
