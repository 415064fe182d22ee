#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/fd/make_folders.h"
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

// Opens (making it, mode 0600, or 0660 in a folder shared with its group, so that every account of the group
// locks the same file; see ShareFileIn) the lock file through the one door (OpenFileIn: a regular file of one
// link, a link followed only in a folder of this account's and root's alone); -1 with errno set on failure.
UniqueFd OpenSaveLockFile(const std::filesystem::path& lock_file);
// The same in the folder of `lock_file` judged below `anchor` (OpenFileBelow): a refused folder gives EPERM,
// named in `refusal` when given.
UniqueFd OpenSaveLockFile(const std::filesystem::path& anchor, const std::filesystem::path& lock_file,
                          FolderRefusal* refusal = nullptr);

}  // namespace kd
