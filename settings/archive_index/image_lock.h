#pragma once

#include <filesystem>
#include <string_view>

namespace kd {

// An advisory lock (flock) on a minute's img.dat, standing in for the file sharing the archive relies on:
// the writer shares it from opening a minute to saving it, a reader shares it while it holds the minute's
// img.dat open, and a removal holds it exclusively while it deletes the minute. So readers never hold up the
// recorder, and nothing in use is deleted. Locks are never waited for: a lock held elsewhere means "in use".
// Each holder owns its descriptor; not copyable.
class ImageLock {
 public:
  // kNotFile: something else than a regular file of one link holds the name (a link, a FIFO, a folder, a file
  // with a second link anywhere): no minute's file.
  enum class Result { kLocked, kBusy, kAbsent, kNotFile, kFailed };

  ImageLock() = default;
  ~ImageLock() { Release(); }
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Opens the file `name` in the open folder `folder` for reading (never through a link, a regular file of
  // one link only, never waiting on the open) and locks it without waiting. After locking it checks that the name
  // still names the locked file (device and inode), else it lets go and tries again, so a lock is never held
  // on a file that a racing deletion or replacement took off the name. A lock already held by this object is
  // released first.
  Result AcquireAt(int folder, std::string_view name, bool exclusive);
  // The same for a file by its path, following links on the way: for tests that stand in for another user.
  Result AcquireForTesting(const std::filesystem::path& file, bool exclusive);
  void Release();
  bool Held() const { return fd_ >= 0; }
  // The locked file, open for reading while Held; -1 otherwise. Stays owned by the lock.
  int File() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kd
