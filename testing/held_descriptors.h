#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kd::testing {

// The files and folders at or below `folder` that the process `pid` holds a descriptor on (its /proc/PID/fd
// links), as the system names them.
std::vector<std::string> HeldBelow(const std::filesystem::path& folder, pid_t pid = ::getpid());

}  // namespace kd::testing
