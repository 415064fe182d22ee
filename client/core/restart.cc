#include "client/core/restart.h"

#include <system_error>

#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kd_system.h"
#include "foundation/real_system.h"

namespace kd {

void RunRestartStep(const std::filesystem::path& program, GLog* log) {
  if (!GetRestart()) return;
  std::error_code error;
  if (std::filesystem::exists("NoCrazy.txt", error)) {
    if (log != nullptr) log->Write("NoCrazy.txt detected, restart stopped");
    return;
  }
  if (!GSystem::StartProcess(program.string(), program.parent_path().string())) return;
  EnableRestartSystem(false);
  AbortRestartSystem();
}

}  // namespace kd
