#include "testing/thread_nice.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kd::testing {

std::map<int, int> NiceOfThreads(const std::string& prefix) {
  std::map<int, int> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name.rfind(prefix, 0) != 0) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // The name in parentheses may hold spaces: the fields are counted after its closing one. The state is field
    // 3 and the nice value field 19.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 19 && fields >> field; ++index) {
      if (index == 19) found[std::stoi(task.path().filename().string())] = std::stoi(field);
    }
  }
  return found;
}

}  // namespace kd::testing
