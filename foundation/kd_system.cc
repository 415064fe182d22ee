#include "foundation/kd_system.h"

#include <atomic>
#include <cstdlib>

#include "foundation/real_system.h"

namespace kd {

namespace {

constexpr int kTerminateRestartDelay = 120;
constexpr const char* kTerminateRestartMessage = "unknown";

// Written by the main thread, read by whichever thread ends up in the terminate handler.
std::atomic<bool> restart_enabled{false};

}  // namespace

void EnableRestartSystem(bool enabled) { restart_enabled.store(enabled); }

bool RestartSystem(int seconds, const std::string& message) {
  if (!restart_enabled.load()) return false;
  return GSystem::ShutdownSystem(seconds, message);
}

bool AbortRestartSystem() { return GSystem::AbortShutdownSystem(); }

void RestartSystemOrAbort() {
  if (!restart_enabled.load()) std::abort();
  GSystem::ShutdownSystem(kTerminateRestartDelay, kTerminateRestartMessage);
}

}  // namespace kd
