#include "platform/fd/open_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fd/folder_primitives.h"

namespace kd {

namespace {

// The flags of an open that KeepRegular finishes: never waiting on a FIFO or taking a terminal, and never
// emptying a file before it is known to be one the programs may write.
int RegularOpenFlags(int flags) { return (flags | O_NONBLOCK | O_NOCTTY) & ~O_TRUNC; }

// Whether a file with further links is taken: only where no one but this account and root could have made
// its name.
enum class Links { kOne, kAny };

// Keeps `file` when it is a regular file with one link (or any number for Links::kAny), emptied when `flags`
// ask for O_TRUNC, in blocking mode again unless `flags` asked otherwise.
UniqueFd KeepRegular(UniqueFd file, int flags, Links links = Links::kOne) {
  if (file.get() < 0) {
    // O_NONBLOCK makes a FIFO without a reader, a socket or a device without its driver answer ENXIO: each is
    // no regular file.
    if (errno == ENXIO) errno = EINVAL;
    return file;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return UniqueFd();
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // A second name may lie anywhere on the file system, outside every folder the programs judge; 0 is a file
  // removed since it was opened.
  if (info.st_nlink > 1 && links == Links::kOne) {
    errno = EMLINK;
    return UniqueFd();
  }
  if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && info.st_size != 0 &&
      ::ftruncate(file.get(), 0) != 0) {
    return UniqueFd();
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return UniqueFd();
  }
  return file;
}

bool SingleName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

UniqueFd OpenRegularBeneath(int folder, std::string_view relative, int flags, mode_t mode) {
  return KeepRegular(OpenBeneath(folder, relative, RegularOpenFlags(flags), mode), flags);
}

UniqueFd OpenRegular(const std::filesystem::path& file, int flags, mode_t mode) {
  return KeepRegular(UniqueFd(::open(file.c_str(), RegularOpenFlags(flags) | O_NOFOLLOW | O_CLOEXEC, mode)), flags);
}

bool LinksFollowedIn(const struct stat& folder, uid_t self) {
  const bool owner_trusted = folder.st_uid == self || folder.st_uid == 0;
  return owner_trusted && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

UniqueFd OpenFileIn(int folder, std::string_view name, int flags, mode_t mode) {
  struct stat where {};
  if (::fstat(folder, &where) != 0) return UniqueFd();
  if (!SingleName(name)) {
    errno = EXDEV;
    return UniqueFd();
  }
  if (!LinksFollowedIn(where, ::geteuid())) return OpenRegularBeneath(folder, name, flags, mode);
  // Only this account and root could have made the name, a symbolic link or a second link (a root copied
  // with its files' links, cp -al): either is the user's own choice. A file a link leads to lies in another
  // folder, whose names this one does not vouch for.
  const std::string own(name);
  struct stat named {};
  const bool file_here = ::fstatat(folder, own.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode);
  return KeepRegular(UniqueFd(::openat(folder, own.c_str(), RegularOpenFlags(flags) | O_CLOEXEC, mode)), flags,
                     file_here ? Links::kAny : Links::kOne);
}

UniqueFd OpenToReadIn(int folder, std::string_view name) {
  struct stat where {};
  if (::fstat(folder, &where) != 0) return UniqueFd();
  if (!SingleName(name)) {
    errno = EXDEV;
    return UniqueFd();
  }
  const Links links = LinksFollowedIn(where, ::geteuid()) ? Links::kAny : Links::kOne;
  return KeepRegular(
      UniqueFd(::openat(folder, std::string(name).c_str(), RegularOpenFlags(O_RDONLY) | O_NOFOLLOW | O_CLOEXEC)),
      O_RDONLY, links);
}

UniqueFd OpenRegularFollowingLink(const std::filesystem::path& file, int flags, mode_t mode) {
  const UniqueFd folder = OpenFolder(file.has_parent_path() ? file.parent_path() : ".");
  if (folder.get() < 0) return UniqueFd();
  return OpenFileIn(folder.get(), file.filename().string(), flags, mode);
}

namespace {

// What made a second link and how to mend it, before the command that gives the file a copy of its own.
constexpr std::string_view kSecondLinkMend =
    "a hard-linked copy (made with cp -al) shares it, so what is written through either name changes both; "
    "remove that copy, or give this file a copy of its own (cp -p ";

}  // namespace

std::string FileRefusalReason(int error, const FolderRefusal* refusal) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link in a folder that other accounts may write";
    case EMLINK:
      return "it has more than one link: " + std::string(kSecondLinkMend) + "FILE FILE.own && mv FILE.own FILE)";
    case EINVAL:
      return "it is not a regular file";
    case EPERM:
      return refusal != nullptr && !refusal->folder.empty()
                 ? "its folder " + refusal->folder + " of " + OwnerText(refusal->owner) + " is refused"
                 : "its folder is refused";
    default:
      return std::generic_category().message(error);
  }
}

std::string FileRefusalText(const std::filesystem::path& file, int error, const FolderRefusal* refusal) {
  if (error == EMLINK) {
    // The mend for this very file, ready to run.
    const std::string own = ShellQuoted(file.string() + ".own");
    return "the file " + file.string() + " is refused: it has more than one link: " + std::string(kSecondLinkMend) +
           ShellQuoted(file.string()) + " " + own + " && mv " + own + " " + ShellQuoted(file.string()) + ")";
  }
  return "the file " + file.string() + " is refused: " + FileRefusalReason(error, refusal);
}

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string GiveBackCommand(const struct stat& info, const std::string& path, gid_t group) {
  // Giving it to this account gives back everything below: the programs set the modes they make themselves.
  return info.st_uid != ::geteuid()
             ? "chown -R " + AccountName(::geteuid()) + ":" + GroupName(group) + " " + ShellQuoted(path)
             : "chmod -R u+rwX " + ShellQuoted(path);
}

bool RefusedByTheDoor(int error) { return error == ELOOP || error == EMLINK || error == EINVAL || error == EPERM; }

UniqueFd CreateOrEmpty(const std::filesystem::path& file, mode_t mode) {
  constexpr mode_t kWidestNewFileMode = 0644;
  const std::filesystem::path folder_path = file.has_parent_path() ? file.parent_path() : ".";
  const UniqueFd folder = OpenFolder(folder_path);
  if (folder.get() < 0) return UniqueFd();
  struct stat where {};
  const bool shared = ::fstat(folder.get(), &where) == 0 && SharedWithGroup(where);
  mode = shared ? FileModeIn(where, mode) : mode & kWidestNewFileMode;
  const std::string name = file.filename().string();
  // Twice at most: once more after something that is no file of this name alone was taken out of its place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd opened = OpenRegularBeneath(folder.get(), name, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (opened.get() >= 0) {
      struct stat info {};
      if (::fstat(opened.get(), &info) != 0) return UniqueFd();
      // The umask narrows a new file; in a folder shared with its group the group keeps the owner's access.
      // A file system that keeps no modes may refuse: the file is kept as it shows it.
      const mode_t kept = info.st_mode & mode;
      if (!SetFileMode(opened.get(), shared ? FileModeIn(where, kept) : kept)) return UniqueFd();
      return opened;
    }
    const int error = errno;
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode) ||
        // A regular file with further links is only this name's to drop: the file itself stays as it is.
        (S_ISREG(info.st_mode) && error != EMLINK) || ::unlinkat(folder.get(), name.c_str(), 0) != 0) {
      errno = error;
      return UniqueFd();
    }
  }
  errno = EEXIST;  // something is put in the name's place again and again
  return UniqueFd();
}

}  // namespace kd
