#include "platform/sysinfo/processor_times.h"

#include <fstream>
#include <sstream>
#include <string>

namespace kd {

std::optional<ProcessorTimes> ReadProcessorTimes(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name != "cpu") continue;
    // user nice system idle iowait irq softirq steal (guest time is already counted in user).
    ProcessorTimes times;
    std::uint64_t value = 0;
    int index = 0;
    for (; index < 8 && fields >> value; ++index) {
      times.total += value;
      if (index == 3 || index == 4) times.idle += value;
    }
    if (index < 4) return std::nullopt;
    return times;
  }
  return std::nullopt;
}

}  // namespace kd
