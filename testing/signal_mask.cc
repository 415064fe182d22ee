#include "testing/signal_mask.h"

#include <fstream>
#include <string>

namespace kd {

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask & (1ull << (signal - 1))) != 0;
  }
  return false;
}

}  // namespace kd
