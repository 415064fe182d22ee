#pragma once

#include <filesystem>

namespace kd {

class GLog;

// The last step of the shut-down: when the first exit request asked for a restart, start `program` again
// (no arguments, its own folder as working folder, minimised), unless "NoCrazy.txt" is in the current
// folder. A started copy switches the machine restart off and cancels one that may be pending; a failed
// start keeps the switch, so the terminate handler still restarts the machine.
void RunRestartStep(const std::filesystem::path& program, GLog* log);

}  // namespace kd
