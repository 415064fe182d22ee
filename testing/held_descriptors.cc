/*
 * Lists what a process holds open below a folder by reading the link behind each of its
 * descriptors in /proc. A file held through two descriptors appears twice.
 */
#include "testing/held_descriptors.h"

#include <system_error>

namespace kd::testing {

std::vector<std::string> HeldBelow(const std::filesystem::path& folder, pid_t pid) {
  std::vector<std::string> held;
  std::error_code error;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor closed since the listing fails here and is skipped. The slash added to both
    // sides lets /tmp/a match itself and /tmp/a/x, but not /tmp/ab.
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && (target.string() + "/").starts_with(prefix)) held.push_back(target.string());
  }
  return held;
}

}  // namespace kd::testing
