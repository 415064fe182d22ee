#include "platform/fd/folder_primitives.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kd {

namespace {

// Cleared once the kernel answers that it has no openat2 (before 5.6, or a filter that refuses it).
std::atomic<bool> kernel_has_openat2{true};
std::atomic<bool> fallback_for_testing{false};

// The names of `relative`, without empty ones and "."; false when a name is "..".
bool SplitNames(std::string_view relative, std::vector<std::string>& names) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view name = relative.substr(start, end - start);
    if (name == "..") return false;
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = end + 1;
  }
  return true;
}

UniqueFd OpenByNames(int folder, std::string_view relative, const std::vector<std::string>& names, int flags,
                     mode_t mode) {
  // A trailing '/' asks for a folder, as the kernel's own lookup does.
  if (relative.back() == '/') flags |= O_DIRECTORY;
  if (names.empty()) return UniqueFd(::openat(folder, ".", flags | O_CLOEXEC));
  UniqueFd parent;
  int at = folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    parent = UniqueFd(::openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0) return UniqueFd();
    at = parent.get();
  }
  return UniqueFd(::openat(at, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace

void UseOpenBeneathFallbackForTesting(bool fallback) { fallback_for_testing = fallback; }

UniqueFd OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  std::vector<std::string> names;
  // openat2 would let "a/../b" through; neither way takes a "..".
  if (relative.front() == '/' || !SplitNames(relative, names)) {
    errno = EXDEV;
    return UniqueFd();
  }
  if (kernel_has_openat2 && !fallback_for_testing) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // The kernel refuses a mode without a file to make.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    const std::string path(relative);
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EPERM: a system call filter that does not know openat2 (or a real refusal, which the names meet too).
    if (errno != ENOSYS && errno != EPERM) return UniqueFd();
    if (errno == ENOSYS) kernel_has_openat2 = false;
  }
  return OpenByNames(folder, relative, names, flags, mode);
}

UniqueFd OpenFolder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool SharedWithGroup(const struct stat& folder) {
  return (folder.st_mode & S_ISGID) != 0 && (folder.st_mode & S_IWGRP) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

mode_t FileModeIn(const struct stat& folder, mode_t mode) {
  if (!SharedWithGroup(folder)) return mode;
  const mode_t owner = mode & S_IRWXU;
  return owner | (owner >> 3);
}

mode_t FileModeIn(int folder, mode_t mode) {
  struct stat info {};
  return ::fstat(folder, &info) == 0 ? FileModeIn(info, mode) : mode;
}

std::string OwnerText(uid_t owner) {
  std::string text = "uid " + std::to_string(owner);
  // Enough for any name the password database gives; a longer entry (ERANGE) leaves the number alone.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    text += " (" + std::string(found->pw_name) + ")";
  }
  return text;
}

std::string AccountName(uid_t account) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(account, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(account);
}

std::string GroupName(gid_t group) {
  std::vector<char> buffer(16384);
  ::group entry{};
  ::group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_name != nullptr && found->gr_name[0] != '\0') {
    return found->gr_name;
  }
  return std::to_string(group);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string OwnerGroupModeText(const struct stat& info) {
  return OwnerText(info.st_uid) + ", group " + GroupName(info.st_gid) + ", mode " + ModeText(info.st_mode);
}

bool ModeChangeRefused(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

bool SetFileMode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 || ModeChangeRefused(errno); }

}  // namespace kd
