#include "settings/archive_index/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// A path that keeps changing under us this often is treated as a failure rather than chased for ever.
constexpr int kAttempts = 16;

}  // namespace

ImageLock::Result ImageLock::Acquire(const std::filesystem::path& file, bool exclusive) {
  return AcquireAt(AT_FDCWD, file.c_str(), exclusive);
}

ImageLock::Result ImageLock::AcquireAt(int folder, const char* name, bool exclusive) {
  Release();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? Result::kAbsent : Result::kFailed;
    if (::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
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
  fd_ = -1;
}

}  // namespace kd
