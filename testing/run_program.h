#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kd {

struct ProgramOutput {
  std::optional<int> exit_code;  // nothing when it could not start or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a path, never through a shell) and collects everything it writes to its two outputs.
ProgramOutput RunProgram(const std::vector<std::string>& argv);

// The program's path in the system's program folders (/usr/sbin, /sbin, /usr/bin, /bin); nothing when it is
// not installed.
std::optional<std::filesystem::path> FindSystemProgram(const std::string& name);

}  // namespace kd
