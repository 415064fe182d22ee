#include "platform/fd/file_lock.h"

#include <sys/stat.h>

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

UniqueFd OpenSaveLockFile(const std::filesystem::path& lock_file) {
  return OpenLockIn(OpenFolder(lock_file.has_parent_path() ? lock_file.parent_path() : "."), lock_file);
}

UniqueFd OpenSaveLockFile(const std::filesystem::path& anchor, const std::filesystem::path& lock_file,
                          FolderRefusal* refusal) {
  return OpenLockIn(OpenFolderToWrite(anchor, lock_file.has_parent_path() ? lock_file.parent_path() : ".", refusal),
                    lock_file);
}

}  // namespace kd
