/*
 * Takes a flock on a named file without waiting and reports success after proving that the name
 * still leads to the locked file. The open descriptor in fd_ is the lock itself: keeping it holds
 * the lock, closing it gives the lock up.
 */
#include "settings/archive_index/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// A name that keeps changing under us this often is treated as a failure rather than chased for ever.
constexpr int kAttempts = 16;

}  // namespace

ImageLock::Result ImageLock::AcquireForTesting(const std::filesystem::path& file, bool exclusive) {
  Release();
  const UniqueFd folder = OpenFolder(file.has_parent_path() ? file.parent_path() : ".");
  if (folder.get() < 0) return errno == ENOENT || errno == ENOTDIR ? Result::kAbsent : Result::kFailed;
  return AcquireAt(folder.get(), file.filename().native(), exclusive);
}

ImageLock::Result ImageLock::AcquireAt(int folder, std::string_view name, bool exclusive) {
  Release();
  const std::string file(name);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd = OpenToReadIn(folder, file);
    if (fd.get() < 0) {
      if (errno == ENOENT) return Result::kAbsent;
      return errno == ELOOP || errno == EINVAL || errno == ENOTDIR || errno == EMLINK ? Result::kNotFile
                                                                                      : Result::kFailed;
    }
    if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      // An interrupted call uses up one attempt; the file is closed at the end of the round and
      // opened afresh.
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
    }
    // Compared after the lock is taken, because the name may be removed or replaced between the
    // open and the flock. A difference lets the local descriptor close, which drops the lock, and
    // the next round opens whatever has the name then.
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) == 0 && ::fstatat(folder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      fd_ = fd.release();
      return Result::kLocked;
    }
  }
  return Result::kFailed;
}

void ImageLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Reset so that a second Release, such as the destructor's, does not close a descriptor number
  // that has since been reused.
  fd_ = -1;
}

}  // namespace kd
