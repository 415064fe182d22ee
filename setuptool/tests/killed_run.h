#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>

namespace kd {

// What KillRunWithItsHelper gives when the run added what it should and was killed.
inline constexpr int kRunKilled = 128 + SIGKILL;

// A set-up tool's run, in a child process on the calling thread's network namespace: it gives the adapters
// their temporary addresses through camseeder-net (`helper`), keeping `record`, and once it holds `wanted` of
// them it is killed together with its helper, so neither removes anything. The child's exit code:
// kRunKilled, or a small number when the run did not get that far.
int KillRunWithItsHelper(const std::filesystem::path& helper, const std::filesystem::path& record, std::size_t wanted);

}  // namespace kd
