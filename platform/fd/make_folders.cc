#include "platform/fd/make_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fd/open_beneath.h"

namespace kd {

namespace {

constexpr mode_t FolderMode(mode_t mode) { return mode & kWidestFolderMode; }

// A folder on the way to one of the programs' own keeps the group's access it was given (a root shared with
// a group); one of their own beneath it is written by them alone.
constexpr mode_t kWidestFolderOnTheWay = 0775;

// How an existing folder is taken.
struct FolderRule {
  mode_t widest;         // of an own folder's permission bits: wider ones are taken off
  bool foreign_refused;  // another account's than root's is refused
};

// Sets the open folder's mode (an O_PATH descriptor as well).
bool SetFolderMode(int folder, mode_t mode) {
  const UniqueFd opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened.get() >= 0 && ::fchmod(opened.get(), mode) == 0;
}

// 0 when the open folder may be written into, after narrowing it when it is this account's; else the
// error, EPERM for a refused folder. Whoever may write in a folder without the sticky bit may rename or
// remove what lies in it, and its owner may at any time; root may anyway.
int TakeFolder(int folder, FolderRule rule) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return errno;
  const bool sticky = (info.st_mode & S_ISVTX) != 0;
  if (info.st_uid != ::geteuid()) {
    const bool written_by_all = (info.st_mode & S_IWOTH) != 0 && !sticky;
    return written_by_all || (rule.foreign_refused && info.st_uid != 0) ? EPERM : 0;
  }
  // The sticky bit keeps others' hands off what the owner puts there (a folder like /tmp).
  const mode_t wider = sticky ? 0 : info.st_mode & 0777 & ~rule.widest;
  if (wider == 0) return 0;
  if (!SetFolderMode(folder, info.st_mode & 07777 & ~wider)) return errno;
  // A file system without modes may take the change without an error and keep none.
  if (::fstat(folder, &info) != 0) return errno;
  return (info.st_mode & 0777 & ~rule.widest) == 0 ? 0 : EPERM;
}

}  // namespace

void MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path target = folder.lexically_normal();
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  std::filesystem::path made;
  for (const std::filesystem::path& name : target) {
    made /= name;
    if (name.empty() || made == made.root_path()) continue;
    if (::mkdir(made.c_str(), FolderMode(mode)) == 0) continue;
    int error = errno;
    if (error == EEXIST) {
      const UniqueFd existing(::open(made.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      error = existing.get() < 0 ? errno : TakeFolder(existing.get(), {kWidestFolderOnTheWay, made == target});
      if (error == 0) continue;
    }
    throw std::system_error(error, std::generic_category(), "cannot make the folder " + made.string());
  }
}

UniqueFd MakeFoldersBeneath(int folder, std::string_view relative, mode_t mode) {
  UniqueFd at;
  int parent = folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string name(relative.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    // A name already there is whatever it is: the open below takes only a real folder, and the check after
    // it only one fit to write into, made now or before.
    if (::mkdirat(parent, name.c_str(), FolderMode(mode)) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd next = OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY);
    if (next.get() < 0) return UniqueFd();
    if (const int error = TakeFolder(next.get(), {kWidestFolderMode, true}); error != 0) {
      errno = error;
      return UniqueFd();
    }
    at = std::move(next);
    parent = at.get();
  }
  if (at.get() < 0) return OpenBeneath(folder, ".", O_RDONLY | O_DIRECTORY);
  return at;
}

UniqueFd MakeGroupFolder(int parent, std::string_view name) {
  struct stat above {};
  if (::fstat(parent, &above) != 0) return UniqueFd();
  const std::string own(name);
  if (::mkdirat(parent, own.c_str(), S_IRWXU) != 0 && errno != EEXIST) return UniqueFd();
  UniqueFd folder = OpenBeneath(parent, own, O_RDONLY | O_DIRECTORY);
  struct stat info {};
  if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) return UniqueFd();
  if (info.st_uid != ::geteuid()) return folder;
  const mode_t wanted = S_IRWXU | (above.st_mode & (S_IRWXG | S_ISGID));
  if ((info.st_mode & 07777) != wanted && ::fchmod(folder.get(), wanted) != 0) return UniqueFd();
  return folder;
}

UniqueFd OpenFolder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenFolderToWrite(const std::filesystem::path& folder) {
  UniqueFd opened = OpenFolder(folder);
  if (opened.get() < 0) return opened;
  if (const int error = TakeFolder(opened.get(), {kWidestFolderOnTheWay, true}); error != 0) {
    errno = error;
    return UniqueFd();
  }
  return opened;
}

}  // namespace kd
