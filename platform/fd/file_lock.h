#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// How long a program waits for a lock that another account can hold (the registry's, a settings file's, the
// system root's order for its guards) before the start or the save fails and names the holder: far longer
// than any program holds one, short enough that a held start is seen as one.
inline constexpr std::chrono::milliseconds kLockWait{10000};

// A lock that was still held when its wait ended (EWOULDBLOCK); what() is the line that names the file and the
// holder, without the system's words for the error.
class LockWaitExpired : public std::system_error {
 public:
  explicit LockWaitExpired(const std::string& text)
      : std::system_error(EWOULDBLOCK, std::generic_category()), text_(text) {}
  const char* what() const noexcept override { return text_.what(); }

 private:
  std::runtime_error text_;  // copied without a throw, as an exception's members must be
};

// "10 s", or "200 ms" for a wait of no whole seconds: how a wait is told in a line.
std::string WaitText(std::chrono::milliseconds wait);

// Takes the flock `operation` (LOCK_SH or LOCK_EX) on `fd`, the open file `file`, trying again with growing
// pauses (1 ms to 10 ms) until `wait` has passed; then throws LockWaitExpired "FILE has been locked for 10 s
// by pid ... (uid ..., PROGRAM)" or "by another process" (FindLockHolder). Another failure throws
// std::system_error "cannot lock FILE".
void WaitForFlock(int fd, int operation, const std::filesystem::path& file, std::chrono::milliseconds wait);

// Holds an flock on a descriptor for its lifetime (LOCK_SH or LOCK_EX), taken by WaitForFlock within `wait`.
// The kernel drops the lock when the holding process dies, so a crash never leaves a file locked.
class FileLockGuard {
 public:
  FileLockGuard(int fd, int operation, const std::filesystem::path& file, std::chrono::milliseconds wait = kLockWait)
      : fd_(fd) {
    WaitForFlock(fd_, operation, file, wait);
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
