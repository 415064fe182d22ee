#include "foundation/gwinfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kd {

GWinFile::~GWinFile() { Close(); }

void GWinFile::Create(const char* file_name, unsigned flags) {
  Close();
  constexpr int kBase = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = -1;
  if ((flags & kUnbuffered) != 0) {
    fd = ::open(file_name, kBase | O_DIRECT, 0666);
    // EINVAL here means the file system has no direct access (tmpfs on older kernels, ramfs, some FUSE).
    if (fd < 0 && errno == EINVAL) fd = ::open(file_name, kBase, 0666);
  } else {
    fd = ::open(file_name, kBase, 0666);
  }
  if (fd < 0) throw Exception();
  fd_ = fd;
}

std::size_t GWinFile::Write(std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  const auto write_piece = [&](std::span<const std::uint8_t> piece) {
    // A piece is written whole: short writes and interrupted calls go on where they stopped.
    do {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Exception();
      }
      if (n == 0 && !piece.empty()) throw Exception(EIO);  // no progress would loop forever
      written += static_cast<std::size_t>(n);
      piece = piece.subspan(static_cast<std::size_t>(n));
    } while (!piece.empty());
  };
  const std::size_t whole = data.size() / kPieceSize;
  for (std::size_t i = 0; i < whole; ++i) write_piece(data.subspan(i * kPieceSize, kPieceSize));
  write_piece(data.subspan(whole * kPieceSize));
  return written;
}

void GWinFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kd
