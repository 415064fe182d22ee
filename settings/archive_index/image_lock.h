#pragma once

#include <filesystem>

namespace kd {

// An advisory lock (flock) on a minute's img.dat, standing in for the file sharing the archive relies on:
// the writer shares it from opening a minute to saving it, a reader shares it while it holds the minute's
// img.dat open, and a removal holds it exclusively while it deletes the minute. So readers never hold up the
// recorder, and nothing in use is deleted. Locks are never waited for: a lock held elsewhere means "in use".
// Each holder owns its descriptor; not copyable.
class ImageLock {
 public:
  enum class Result { kLocked, kBusy, kAbsent, kFailed };

  ImageLock() = default;
  ~ImageLock() { Release(); }
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Opens the file (never through a link) and locks it without waiting. After locking it checks that the
  // path still names the locked file (device and inode), else it lets go and tries again, so a lock is
  // never held on a file that a racing deletion or replacement took off the path. A lock already held by
  // this object is released first.
  Result Acquire(const std::filesystem::path& file, bool exclusive);
  // The same for the file `name` in the open folder `folder`, so that no path is resolved again.
  Result AcquireAt(int folder, const char* name, bool exclusive);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kd
