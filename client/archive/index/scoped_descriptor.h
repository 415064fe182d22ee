#pragma once

#include <unistd.h>

#include <utility>

namespace kd {

// Owns a file descriptor of the archive code and closes it on every way out; -1 holds nothing.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd = -1) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace kd
