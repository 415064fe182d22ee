#include "platform/fd/make_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fd/folder_primitives.h"

namespace kd {

namespace {

// The mode of a folder the programs make in a folder shared with its group.
constexpr mode_t kSharedFolderMode = S_ISGID | S_IRWXU | S_IRWXG;

bool Sticky(const struct stat& folder) { return (folder.st_mode & S_ISVTX) != 0; }

// Whether the folder's group may replace what lies in it.
bool OpenToGroup(const struct stat& folder) { return (folder.st_mode & S_IWGRP) != 0 && !Sticky(folder); }

mode_t NewFolderMode(int parent, mode_t mode) {
  struct stat info {};
  if (::fstat(parent, &info) == 0 && SharedWithGroup(info)) return kSharedFolderMode;
  return mode & kWidestFolderMode;
}

// Sets the open folder's mode (an O_PATH descriptor as well), as SetFileMode does.
bool SetFolderMode(int folder, mode_t mode) {
  const UniqueFd opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened.get() >= 0 && SetFileMode(opened.get(), mode);
}

std::atomic<FolderMadeHook> folder_made_hook{nullptr};

// Whether the folder just made in `parent` is one this account may take as its own: its own, or on a file
// system that shows every name with one owner and group (its parent's) the file system's.
bool MadeHere(int parent, const struct stat& made) {
  if (made.st_uid == ::geteuid()) return true;
  struct stat above {};
  return ::fstat(parent, &above) == 0 && made.st_uid == above.st_uid && made.st_gid == above.st_gid;
}

// The bits by which a folder is more open than its anchor allows: JudgeFolder takes them off a folder of this
// account and refuses another account's. The sticky bit counts as others' access, since it keeps no one from
// making new names there.
mode_t TooOpen(const struct stat& anchor, const struct stat& folder) {
  if (OpenToAll(anchor)) return 0;
  mode_t bits = folder.st_mode & (S_IWOTH | S_ISVTX);
  const bool group_may_replace = OpenToGroup(anchor) && folder.st_gid == anchor.st_gid;
  if (!group_may_replace) bits |= folder.st_mode & S_IWGRP;
  return bits;
}

// What to do with each folder of a walk below an anchor.
enum class Walk { kMake, kTake, kRead };

// Opens (and for kMake makes) every folder of `relative` below `anchor`, each one taken or checked against
// the anchor, and returns the last; -1 with errno set otherwise.
UniqueFd WalkBeneath(int anchor, std::string_view relative, mode_t mode, Walk walk, FolderRefusal* refusal,
                     std::vector<UniqueFd>* made_in = nullptr) {
  UniqueFd at;
  int parent = anchor;
  std::size_t start = 0;
  std::string below;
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
    below += below.empty() ? name : "/" + name;
    // A name already there is whatever it is: the open below takes only a real folder, and the check after
    // it only one fit to write into, made now or before.
    UniqueFd next;
    if (walk == Walk::kMake) {
      next = MakeFolderIn(parent, name, NewFolderMode(parent, mode));
      if (next.get() < 0 && errno != EEXIST) {
        const int error = errno;
        struct stat info {};
        if (refusal != nullptr && error == EPERM && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
          *refusal = {below, info.st_uid};
        }
        errno = error;
        return UniqueFd();
      }
      if (next.get() >= 0 && made_in != nullptr) {
        UniqueFd holder(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
        if (holder.get() < 0) return UniqueFd();
        made_in->push_back(std::move(holder));
      }
    }
    if (next.get() < 0) next = OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY);
    if (next.get() < 0) return UniqueFd();
    const int error =
        walk == Walk::kRead ? (FolderFitToRead(anchor, next.get()) ? 0 : errno) : TakeFolder(anchor, next.get());
    if (error != 0) {
      struct stat info {};
      if (refusal != nullptr && error == EPERM && ::fstat(next.get(), &info) == 0) *refusal = {below, info.st_uid};
      errno = error;
      return UniqueFd();
    }
    at = std::move(next);
    parent = at.get();
  }
  if (at.get() < 0) return OpenBeneath(anchor, ".", O_RDONLY | O_DIRECTORY);
  return at;
}

// `folder` below `anchor` as a relative path of names, when it is below it lexically.
bool Below(const std::filesystem::path& anchor, const std::filesystem::path& folder, std::string& relative) {
  if (anchor.empty()) return false;
  const std::filesystem::path rest = folder.lexically_normal().lexically_relative(anchor.lexically_normal());
  if (rest.empty() || *rest.begin() == "..") return false;
  relative = rest == "." ? std::string() : rest.generic_string();
  return true;
}

std::system_error FolderError(int error, const std::filesystem::path& folder) {
  return std::system_error(error, std::generic_category(), "cannot make the folder " + folder.string());
}

}  // namespace

UniqueFd MakeFolderIn(int parent, const std::string& name, mode_t mode) {
  if (::mkdirat(parent, name.c_str(), mode) != 0) return UniqueFd();
  struct stat made {};
  const bool seen = ::fstatat(parent, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
  if (const FolderMadeHook hook = folder_made_hook.load()) hook(parent, name.c_str());
  // Whoever may write the parent may have put something else in the name's place since: never a link's
  // target, and only the folder seen right after the mkdirat.
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) return UniqueFd();
  if (!seen || !S_ISDIR(made.st_mode) || info.st_dev != made.st_dev || info.st_ino != made.st_ino ||
      !MadeHere(parent, info)) {
    errno = EPERM;
    return UniqueFd();
  }
  return folder;
}

void SetFolderMadeHookForTesting(FolderMadeHook hook) { folder_made_hook = hook; }

bool OpenToAll(const struct stat& folder) { return (folder.st_mode & S_IWOTH) != 0 && !Sticky(folder); }

bool ShareFileIn(const struct stat& folder, int file, mode_t mode) {
  if (!SharedWithGroup(folder)) return true;
  struct stat info {};
  if (::fstat(file, &info) != 0) return false;
  const mode_t wanted = FileModeIn(folder, mode);
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) == wanted) return true;
  return SetFileMode(file, wanted);
}

bool ShareFileIn(int folder, int file, mode_t mode) {
  struct stat info {};
  return ::fstat(folder, &info) != 0 || ShareFileIn(info, file, mode);
}

FolderJudgement JudgeFolder(const struct stat& anchor, const struct stat& folder, uid_t self) {
  const mode_t mode = folder.st_mode & 07777;
  const bool own = folder.st_uid == self;
  const bool trusted_owner = own || folder.st_uid == 0 || folder.st_uid == anchor.st_uid;
  const bool group_member = OpenToGroup(anchor) && folder.st_gid == anchor.st_gid;
  if (!trusted_owner && !group_member && !OpenToAll(anchor)) return {};
  const mode_t too_open = TooOpen(anchor, folder);
  if (!own) {
    // Another account's folder is taken as it is while no one but those who may replace it through the
    // anchor may write in it.
    if (too_open != 0) return {};
    return {true, mode};
  }
  mode_t wanted = mode & ~too_open;
  if (SharedWithGroup(anchor) && folder.st_gid == anchor.st_gid) wanted |= kSharedFolderMode & 07070;
  return {true, wanted};
}

bool FitToRead(const struct stat& anchor, const struct stat& folder, uid_t self) {
  return JudgeFolder(anchor, folder, self).taken && TooOpen(anchor, folder) == 0;
}

int TakeFolder(int anchor, int folder) {
  struct stat above {};
  struct stat info {};
  if (::fstat(anchor, &above) != 0 || ::fstat(folder, &info) != 0) return errno;
  const FolderJudgement judged = JudgeFolder(above, info, ::geteuid());
  if (!judged.taken) return EPERM;
  if (judged.mode == (info.st_mode & 07777)) return 0;
  if (!SetFolderMode(folder, judged.mode)) return errno;
  // A file system with fixed modes may refuse the change or take it without an error and keep none: a mode
  // it keeps is no reason to refuse unless it stays more open than the anchor.
  if (::fstat(folder, &info) != 0) return errno;
  return TooOpen(above, info) == 0 ? 0 : EPERM;
}

bool FolderFitToRead(int anchor, int folder) {
  struct stat above {};
  struct stat info {};
  if (::fstat(anchor, &above) != 0 || ::fstat(folder, &info) != 0) return false;
  if (FitToRead(above, info, ::geteuid())) return true;
  errno = EPERM;
  return false;
}

UniqueFd MakeFoldersBeneath(int anchor, std::string_view relative, mode_t mode, FolderRefusal* refusal,
                            std::vector<UniqueFd>* made_in) {
  return WalkBeneath(anchor, relative, mode, Walk::kMake, refusal, made_in);
}

UniqueFd OpenFoldersToRead(int anchor, std::string_view relative, FolderRefusal* refusal) {
  return WalkBeneath(anchor, relative, 0, Walk::kRead, refusal);
}

namespace {

// MakeFolders with new folders either as their parent's sharing gives them or this account's alone. The walk
// holds each folder by a descriptor (O_PATH: a folder on the way may be one this account can only enter), so
// every folder is made and re-moded through its parent, never by its path.
void MakeFoldersOnPath(const std::filesystem::path& folder, mode_t mode, bool own) {
  std::filesystem::path target = folder.lexically_normal();
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  std::filesystem::path made;
  UniqueFd parent(::open(target.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) throw FolderError(errno, target.is_absolute() ? "/" : ".");
  for (const std::filesystem::path& name : target) {
    made /= name;
    if (name.empty() || made == made.root_path()) continue;
    const mode_t new_mode = own ? mode & kWidestFolderMode : NewFolderMode(parent.get(), mode);
    UniqueFd next = MakeFolderIn(parent.get(), name.native(), new_mode);
    if (next.get() >= 0) {
      // The umask may narrow away the group's access that a shared folder gives; a folder of this account's
      // own drops the setgid bit and group that a setgid parent hands down.
      struct stat info {};
      if (((new_mode & S_ISGID) != 0 || own) && ::fstat(next.get(), &info) == 0 && info.st_uid == ::geteuid() &&
          !SetFileMode(next.get(), new_mode)) {
        throw FolderError(errno, made);
      }
      parent = std::move(next);
      continue;
    }
    int error = errno;
    if (error == EEXIST) {
      next = UniqueFd(::openat(parent.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (next.get() >= 0) {
        parent = std::move(next);
        continue;
      }
      // A file, or a link that leads to none or to no folder.
      error = errno == ENOENT || errno == ELOOP ? ENOTDIR : errno;
    }
    throw FolderError(error, made);
  }
}

}  // namespace

void MakeFolders(const std::filesystem::path& folder, mode_t mode) { MakeFoldersOnPath(folder, mode, false); }

void MakeOwnFolders(const std::filesystem::path& folder, mode_t mode) { MakeFoldersOnPath(folder, mode, true); }

bool LiesBelow(const std::filesystem::path& anchor, const std::filesystem::path& folder) {
  std::string relative;
  return Below(anchor, folder, relative);
}

UniqueFd MakeFoldersBelow(const std::filesystem::path& anchor, const std::filesystem::path& folder, mode_t mode,
                          FolderRefusal* refusal) {
  std::string relative;
  if (!Below(anchor, folder, relative)) {
    MakeFolders(folder, mode);
    UniqueFd opened = OpenFolder(folder);
    if (opened.get() < 0) throw FolderError(errno, folder);
    return opened;
  }
  MakeFolders(anchor, mode);
  const UniqueFd top = OpenFolder(anchor);
  if (top.get() < 0) throw FolderError(errno, anchor);
  FolderRefusal refused;
  UniqueFd made = MakeFoldersBeneath(top.get(), relative, mode, &refused);
  if (made.get() < 0) {
    const int error = errno;
    if (error == EPERM && refusal != nullptr) *refusal = refused;
    throw FolderError(error, error == EPERM ? anchor / refused.folder : folder);
  }
  return made;
}

UniqueFd MakeGroupFolder(int parent, std::string_view name) {
  struct stat above {};
  if (::fstat(parent, &above) != 0) return UniqueFd();
  const std::string own(name);
  UniqueFd folder = MakeFolderIn(parent, own, S_IRWXU);
  if (folder.get() < 0 && errno != EEXIST) return UniqueFd();
  if (folder.get() < 0) folder = OpenBeneath(parent, own, O_RDONLY | O_DIRECTORY);
  struct stat info {};
  if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0) return UniqueFd();
  if (info.st_uid != ::geteuid()) return folder;
  const mode_t wanted = S_IRWXU | S_ISVTX | (above.st_mode & (S_IRWXG | S_ISGID));
  if ((info.st_mode & 07777) != wanted && !SetFileMode(folder.get(), wanted)) return UniqueFd();
  return folder;
}

UniqueFd OpenFolderToWrite(const std::filesystem::path& anchor, const std::filesystem::path& folder,
                           FolderRefusal* refusal) {
  std::string relative;
  if (!Below(anchor, folder, relative)) return OpenFolder(folder);
  const UniqueFd top = OpenFolder(anchor);
  if (top.get() < 0) return UniqueFd();
  return WalkBeneath(top.get(), relative, 0, Walk::kTake, refusal);
}

}  // namespace kd
