#include "platform/fd/file_lock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/fd/lock_holder.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"

namespace kd {

namespace {

constexpr mode_t kLockMode = S_IRUSR | S_IWUSR;

UniqueFd OpenLockIn(UniqueFd folder, const std::filesystem::path& lock_file) {
  if (folder.get() < 0) return folder;
  UniqueFd fd = OpenFileIn(folder.get(), lock_file.filename().string(), O_RDWR | O_CREAT, kLockMode);
  // A lock this account made narrower (the umask, an older program) would keep the group's other accounts
  // out; where the mode cannot be set this account still locks through it.
  if (fd.get() >= 0) ShareFileIn(folder.get(), fd.get(), kLockMode);
  return fd;
}

}  // namespace

std::string WaitText(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

void WaitForFlock(int fd, int operation, const std::filesystem::path& file, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
    if (std::chrono::steady_clock::now() >= deadline) {
      const LockHolder holder =
          FindLockHolder(fd, {.kind = LockWanted::Kind::kFlock, .exclusive = operation == LOCK_EX});
      throw LockWaitExpired(file.string() + " has been locked for " + WaitText(wait) + " by " + holder.Text());
    }
    // Short pauses: a holder that takes the lock again at once (a program saving in a loop) leaves only short
    // gaps, which longer ones would miss for many seconds.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

UniqueFd OpenSaveLockFile(const std::filesystem::path& lock_file) {
  return OpenLockIn(OpenFolder(lock_file.has_parent_path() ? lock_file.parent_path() : "."), lock_file);
}

UniqueFd OpenSaveLockFile(const std::filesystem::path& anchor, const std::filesystem::path& lock_file,
                          FolderRefusal* refusal) {
  return OpenLockIn(OpenFolderToWrite(anchor, lock_file.has_parent_path() ? lock_file.parent_path() : ".", refusal),
                    lock_file);
}

}  // namespace kd
