#include "platform/namedmutex/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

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
  // Every account of the root's group takes its mutexes in the one folder: it has the root's group access.
  const UniqueFd system_root = OpenFolder(root.Folder());
  const UniqueFd folder = system_root.get() < 0 ? UniqueFd() : MakeGroupFolder(system_root.get(), "run");
  struct stat shared {};
  if (folder.get() < 0 || ::fstat(folder.get(), &shared) != 0) {
    ThrowErrno(errno, "named mutex: cannot make the folder " + root.RunFolder().string());
  }
  const std::string file = FileName(name);
  const std::string path = (root.RunFolder() / file).string();
  // Read and write for each account that may make files in the folder, whatever the umask: a lock file
  // stays, and the next account of the group takes the mutex in it.
  constexpr mode_t kGroupMakes = S_IWGRP | S_IXGRP;
  const mode_t mode = S_IRUSR | S_IWUSR | ((shared.st_mode & kGroupMakes) == kGroupMakes ? S_IRGRP | S_IWGRP : 0);
  const int fd = ::openat(folder.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) ThrowErrno(errno, "named mutex: cannot open " + path);
  NamedMutex mutex(fd);  // closes the descriptor on every early return
  struct stat own {};
  if (::fstat(fd, &own) != 0) ThrowErrno(errno, "named mutex: cannot open " + path);
  if (own.st_uid == ::geteuid() && (own.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    ThrowErrno(errno, "named mutex: cannot open " + path);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) ThrowErrno(errno, "named mutex: cannot lock " + path);
  }
  struct flock marker = MarkerRange(F_WRLCK);
  while (::fcntl(fd, F_OFD_SETLK, &marker) != 0) {
    if (errno != EINTR) ThrowErrno(errno, "named mutex: cannot mark " + path);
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
