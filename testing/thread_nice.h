#pragma once

#include <map>
#include <string>

namespace kd::testing {

// The nice value of each thread of this process whose name begins with `prefix`, by thread id, as the kernel
// keeps it (/proc/self/task/TID/stat).
std::map<int, int> NiceOfThreads(const std::string& prefix);

}  // namespace kd::testing
