#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/fd/unique_fd.h"

namespace kd {

// Holds an flock on a descriptor for its lifetime (LOCK_SH or LOCK_EX); waits, going on after signals.
// The kernel drops the lock when the holding process dies, so a crash never leaves a file locked.
class FileLockGuard {
 public:
  FileLockGuard(int fd, int operation, const std::filesystem::path& file) : fd_(fd) {
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
    }
  }
  ~FileLockGuard() { ::flock(fd_, LOCK_UN); }
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;

 private:
  int fd_;
};

// "<file>.lock", the lock file beside a file that several programs replace (the client, the set-up tool and
// the settings copier save the same INI file): an exclusive flock on it orders their replacements.
inline std::filesystem::path SaveLockFileOf(const std::filesystem::path& file) {
  std::filesystem::path lock_file = file;
  lock_file += ".lock";
  return lock_file;
}

// Opens (making it, mode 0600) the lock file; -1 with errno set on failure.
inline UniqueFd OpenSaveLockFile(const std::filesystem::path& lock_file) {
  return UniqueFd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
}

}  // namespace kd
