/*
 * Makes a folder for a uid at the first request and keeps its path in a map, which answers later
 * requests and tells the destructor what to remove. The gid counts only at that first request.
 */
#include "testing/runtime_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kd::testing {

RuntimeFolders::~RuntimeFolders() {
  for (const auto& [uid, folder] : folders_) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

// The returned reference stays good while this object lives, since std::map does not move its
// entries when others are added.
const std::filesystem::path& RuntimeFolders::For(uid_t uid, gid_t gid) {
  if (const auto found = folders_.find(uid); found != folders_.end()) return found->second;
  // Directly in the temporary folder, which every account may enter; mkdtemp makes it 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / "kd-runtime-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern + ": " + std::strerror(errno));
  }
  // The caller's own uid needs no chown, so that case works without root.
  if (uid != ::geteuid() && ::chown(pattern.c_str(), uid, gid) != 0) {
    // Saved first, as the removal may overwrite errno.
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(pattern, ignored);
    throw std::runtime_error("cannot give " + pattern + " to uid " + std::to_string(uid) + ": " + std::strerror(error));
  }
  return folders_.emplace(uid, pattern).first->second;
}

}  // namespace kd::testing
