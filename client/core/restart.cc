/*
 * Ends the shut-down by starting the program again if that was asked for; the decision is taken
 * before let_go runs, the start comes after it.
 */
#include "client/core/restart.h"

#include <system_error>

#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kd_system.h"
#include "foundation/real_system.h"

namespace kd {

void RunRestartStep(const std::filesystem::path& program, GLog* log, const std::function<void()>& let_go) {
  const bool restart = GetRestart();
  // With an error code, a failed look-up counts as no file instead of throwing past let_go.
  std::error_code error;
  const bool stopped = restart && std::filesystem::exists("NoCrazy.txt", error);
  if (stopped && log != nullptr) log->Write("NoCrazy.txt detected, restart stopped");
  if (let_go) let_go();
  if (!restart || stopped) return;
  if (!GSystem::StartProcess(program.string(), program.parent_path().string())) return;
  EnableRestartSystem(false);
  AbortRestartSystem();
}

}  // namespace kd
