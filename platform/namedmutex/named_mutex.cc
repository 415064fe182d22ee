#include "platform/namedmutex/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fd/make_folders.h"

namespace kd {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// flock holders cannot be asked about without taking the lock, which would make a concurrent TryCreate
// fail. So the holder also sets an open-file-description write lock on byte 0, which F_OFD_GETLK can query
// without taking anything; the kernel drops both with the descriptor.
struct flock MarkerRange(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

}  // namespace

std::string NamedMutex::FileName(std::string_view name) {
  std::string file;
  file.reserve(name.size() + 5);
  for (const char c : name) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    file += plain ? c : '_';
  }
  return file + ".lock";
}

std::optional<NamedMutex> NamedMutex::TryCreate(const SystemRoot& root, std::string_view name) {
  const std::filesystem::path folder = root.RunFolder();
  if (::mkdir(folder.c_str(), kWidestFolderMode) != 0 && errno != EEXIST) {
    ThrowErrno(errno, "named mutex: cannot make the folder " + folder.string());
  }
  const std::filesystem::path file = folder / FileName(name);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) ThrowErrno(errno, "named mutex: cannot open " + file.string());
  NamedMutex mutex(fd);  // closes the descriptor on every early return
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) ThrowErrno(errno, "named mutex: cannot lock " + file.string());
  }
  struct flock marker = MarkerRange(F_WRLCK);
  while (::fcntl(fd, F_OFD_SETLK, &marker) != 0) {
    if (errno != EINTR) ThrowErrno(errno, "named mutex: cannot mark " + file.string());
  }
  return mutex;
}

bool NamedMutex::Exists(const SystemRoot& root, std::string_view name) {
  const std::filesystem::path file = root.RunFolder() / FileName(name);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query = MarkerRange(F_WRLCK);
  const bool asked = ::fcntl(fd, F_OFD_GETLK, &query) == 0;
  ::close(fd);
  return asked && query.l_type != F_UNLCK;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kd
