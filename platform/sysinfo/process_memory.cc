#include "platform/sysinfo/process_memory.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace kd {
namespace {

// "<value> kB" after the key; false for anything else or a value whose bytes do not fit 64 bits.
bool ReadKilobytes(std::istringstream& fields, std::uint64_t& bytes) {
  std::uint64_t kilobytes = 0;
  std::string unit;
  if (!(fields >> kilobytes >> unit) || unit != "kB") return false;
  if (kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) return false;
  bytes = kilobytes * 1024;
  return true;
}

}  // namespace

std::optional<ProcessMemory> ReadProcessMemory(const std::filesystem::path& status_file) {
  std::ifstream in(status_file);
  ProcessMemory memory;
  bool peak = false;
  bool data = false;
  std::string line;
  while (std::getline(in, line) && !(peak && data)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "VmHWM:") {
      peak = ReadKilobytes(fields, memory.peak_resident);
    } else if (key == "VmData:") {
      data = ReadKilobytes(fields, memory.private_data);
    }
  }
  if (!peak || !data) return std::nullopt;
  return memory;
}

}  // namespace kd
