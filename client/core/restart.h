#pragma once

#include <filesystem>
#include <functional>

namespace kd {

class GLog;

// The last step of the shut-down: when the first exit request asked for a restart, start `program` again
// (no arguments, its own folder as working folder, minimised), unless "NoCrazy.txt" is in the current
// folder. A started copy switches the machine restart off and cancels one that may be pending; a failed
// start keeps the switch, so the terminate handler still restarts the machine. `let_go` runs in every case after
// the step's own line and before the start: the log's last line and the guards go there, so that the copy
// finds them free and this client writes nothing into its log.
void RunRestartStep(const std::filesystem::path& program, GLog* log, const std::function<void()>& let_go = {});

}  // namespace kd
