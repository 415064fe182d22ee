#include "platform/fd/file_lock.h"

#include <sys/stat.h>

#include "platform/fd/make_folders.h"

namespace kd {

UniqueFd OpenSaveLockFile(const std::filesystem::path& lock_file) {
  constexpr mode_t kLockMode = S_IRUSR | S_IWUSR;
  UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockMode));
  if (fd.get() < 0) return fd;
  // A lock this account made narrower (the umask, an older program) would keep the group's other accounts
  // out; where the mode cannot be set this account still locks through it.
  const UniqueFd folder = OpenFolder(lock_file.has_parent_path() ? lock_file.parent_path() : ".");
  if (folder.get() >= 0) ShareFileIn(folder.get(), fd.get(), kLockMode);
  return fd;
}

}  // namespace kd
