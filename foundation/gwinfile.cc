#include "foundation/gwinfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

GWinFile::~GWinFile() { Close(); }

namespace {

// A new file is readable by all and writable by its owner at most, whatever the umask (in a folder shared
// with its group, read and write for owner and group: see ShareFileIn).
constexpr mode_t kNewFileMode = 0644;

// Opens by `open(flags)`, straight to the disk when asked and the file system allows it.
template <typename Open>
int OpenForWriting(const Open& open, int base, unsigned flags) {
  if ((flags & GWinFile::kUnbuffered) == 0) return open(base).release();
  UniqueFd fd = open(base | O_DIRECT);
  // EINVAL here means the file system has no direct access (tmpfs on older kernels, ramfs, some FUSE).
  if (fd.get() < 0 && errno == EINVAL) return open(base).release();
  return fd.release();
}

}  // namespace

void GWinFile::Create(const char* file_name, unsigned flags) {
  Close();
  const int fd = OpenForWriting([&](int base) { return UniqueFd(::open(file_name, base, kNewFileMode)); },
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, flags);
  if (fd < 0) throw Exception();
  fd_ = fd;
  const std::filesystem::path path(file_name);
  const UniqueFd folder = OpenFolder(path.has_parent_path() ? path.parent_path() : ".");
  if (folder.get() >= 0) ShareFileIn(folder.get(), fd_, kNewFileMode);
}

void GWinFile::OpenAlways(int folder, std::string_view name, unsigned flags) {
  Close();
  const int fd = OpenForWriting([&](int base) { return OpenRegularBeneath(folder, name, base, kNewFileMode); },
                                O_WRONLY | O_CREAT, flags);
  if (fd < 0) throw Exception();
  fd_ = fd;
  // In a folder shared with its group (an archive on a shared root) the next account goes on with the file.
  ShareFileIn(folder, fd_, kNewFileMode);
}

bool GWinFile::IsSameFile(int fd) const {
  struct stat open_file {};
  struct stat other {};
  return ::fstat(fd_, &open_file) == 0 && ::fstat(fd, &other) == 0 && open_file.st_dev == other.st_dev &&
         open_file.st_ino == other.st_ino;
}

std::uint64_t GWinFile::GetLength() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw Exception();
  return static_cast<std::uint64_t>(info.st_size);
}

void GWinFile::SetLength(std::uint64_t length) {
  // Position first: should the cut then fail, the next write still lands at the recorded end.
  if (::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) throw Exception();
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) throw Exception();
}

void GWinFile::Flush() {
  if (::fdatasync(fd_) != 0) throw Exception();
}

void GWinFile::StartWriteBack() { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

dev_t GWinFile::GetDevice() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw Exception();
  return info.st_dev;
}

bool GWinFile::IsUnbuffered() const {
  const int flags = ::fcntl(fd_, F_GETFL);
  return flags >= 0 && (flags & O_DIRECT) != 0;
}

void GWinFile::SetBuffered() {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) throw Exception();
}

std::size_t GWinFile::Write(std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  const auto write_piece = [&](std::span<const std::uint8_t> piece) {
    if (!WriteAll(fd_, piece)) throw Exception();
    written += piece.size();
  };
  const std::size_t whole = data.size() / kPieceSize;
  for (std::size_t i = 0; i < whole; ++i) write_piece(data.subspan(i * kPieceSize, kPieceSize));
  write_piece(data.subspan(whole * kPieceSize));
  return written;
}

std::size_t GWinFile::WriteGathered(std::span<const std::span<const std::uint8_t>> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (const std::span<const std::uint8_t> piece : pieces) {
    if (!piece.empty()) vectors.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
  }
  std::span<iovec> left(vectors);
  std::size_t written = 0;
  while (!left.empty()) {
    const ssize_t n = ::writev(fd_, left.data(), static_cast<int>(std::min<std::size_t>(left.size(), IOV_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception();
    }
    if (n == 0) throw Exception(EIO);  // no progress would loop forever
    written += static_cast<std::size_t>(n);
    // A short write ends inside some piece: go on from there.
    for (std::size_t done = static_cast<std::size_t>(n); done > 0;) {
      if (done < left.front().iov_len) {
        left.front().iov_base = static_cast<std::uint8_t*>(left.front().iov_base) + done;
        left.front().iov_len -= done;
        break;
      }
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
  }
  return written;
}

void GWinFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kd
