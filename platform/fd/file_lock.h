#pragma once

#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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

}  // namespace kd
