#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kd {

// The machine's processor time since boot, summed over every processor, in the kernel's clock ticks.
struct ProcessorTimes {
  std::uint64_t idle = 0;   // idle and waiting for I/O
  std::uint64_t total = 0;  // every field of the line
};

// The "cpu" line of procfs's stat file; nothing when the file cannot be read or holds no such line.
std::optional<ProcessorTimes> ReadProcessorTimes(const std::filesystem::path& stat_file = "/proc/stat");

}  // namespace kd
