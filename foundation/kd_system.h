#pragma once

#include <string>

namespace kd {

// The process-wide switch in front of a machine restart; off until it is enabled.
void EnableRestartSystem(bool enabled);

// Switch on: GSystem::ShutdownSystem with the same delay and message, and its result. Switch off: false,
// nothing done.
bool RestartSystem(int seconds, const std::string& message);
// GSystem::AbortShutdownSystem and its result, whatever the switch says.
bool AbortRestartSystem();
// The client's terminate handler. Switch on: a restart in 120 s with the message "unknown", then it
// returns. Switch off: the process ends at once with SIGABRT.
void RestartSystemOrAbort();

}  // namespace kd
