#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kd {

class SystemPower;

namespace GSystem {

// Base of the process record; only its destructor is virtual.
class GProcessInfo {
 public:
  virtual ~GProcessInfo() = default;
};

}  // namespace GSystem

// What StartProcess returns: the new process's id (its main thread has the same id).
class GSystemProcessInfo : public GSystem::GProcessInfo {
 public:
  bool started = false;
  pid_t process_id = 0;
  pid_t thread_id = 0;
};

namespace GSystem {

using ErrorHook = void (*)(const char* text);

// Starts the program with no arguments in `working_folder`, with the caller's environment plus
// KALEIDAN_SHOW=minimized (its first window minimised) and no descriptor of the caller's above 2. Null when it could
// not be started; nothing is reported. Does not wait: a caller that outlives the child reaps it.
std::unique_ptr<GSystemProcessInfo> StartProcess(const std::string& program, const std::string& working_folder);

// Asks the machine to restart after `seconds` (rounded up to whole minutes), applications closed by
// force. Each failed step goes to the error hook: "AdjustTokenPrivileges enable failed." when the process
// may not restart the machine (nothing is then asked), "InitiateSystemShutdown failed." when the restart
// was not scheduled. True when it was.
bool ShutdownSystem(int seconds, const std::string& message);
// Cancels a pending restart; the same steps, with "AbortSystemShutdown failed.".
bool AbortShutdownSystem();

// Calls the error hook with the text when one is set.
void ReportError(const char* text);
// The one process-wide hook; null (the default) reports nothing.
void SetErrorHook(ErrorHook hook);

// Replaces the machine the two calls above act on; null restores the real one. The caller keeps `power`
// alive while it is installed.
void SetSystemPowerForTesting(SystemPower* power);

}  // namespace GSystem

}  // namespace kd
