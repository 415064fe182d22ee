#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kd {

// The process's memory figures in bytes: the peak resident size and the private data size, the nearest
// measures of a peak working set and of committed private memory.
struct ProcessMemory {
  std::uint64_t peak_resident = 0;  // VmHWM
  std::uint64_t private_data = 0;   // VmData
};

// The "VmHWM" and "VmData" lines of procfs's status file; nothing when the file cannot be read or lacks
// either line.
std::optional<ProcessMemory> ReadProcessMemory(const std::filesystem::path& status_file = "/proc/self/status");

}  // namespace kd
