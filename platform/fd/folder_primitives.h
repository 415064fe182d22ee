#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd/unique_fd.h"

// What making folders (make_folders.h) and opening files in them (open_beneath.h) both stand on: the open of
// a name below a folder, the mode rules of a file in a folder, and the refusal of a folder.

namespace kd {

// Opens `relative` ("a/b/c", names separated by '/') below the open folder `folder` with `flags`, never
// through a symbolic link and never outside the folder: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// where the kernel has it, else one openat with O_NOFOLLOW per name. The name is looked up once, so a name
// that changes between a check and the open cannot lead elsewhere; callers check the open descriptor
// (fstat), never the name. Empty names and "." are passed over; "..", an absolute path or an empty path
// give -1 with errno EXDEV (ENOENT for empty), a link -1 with ELOOP or ENOTDIR. O_CLOEXEC is always added.
// With O_CREAT a new file gets `mode` (narrowed by the umask); a link in the name's place is never followed
// to make its target.
UniqueFd OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode = 0);

// Makes OpenBeneath take its openat path as on a kernel without openat2 (true) or choose by the kernel.
void UseOpenBeneathFallbackForTesting(bool fallback);

// Opens a folder by its path for *at calls and OpenBeneath; links on the path are followed. -1 with errno.
UniqueFd OpenFolder(const std::filesystem::path& folder);

// Whether a folder gives its group write access with the setgid bit and no sticky bit, as a root that the
// accounts of one group share does (02770): what the programs make or replace in it keeps that group's
// access, whatever the umask. A sticky folder (03770) is no such root: its accounts may not replace each
// other's files.
bool SharedWithGroup(const struct stat& folder);

// The permission bits of a file made or replaced in `folder`: `mode` itself, or in a folder shared with its
// group the owner's bits of `mode` given to the group too and none to others (0600 and 0644 give 0660).
mode_t FileModeIn(const struct stat& folder, mode_t mode);
// The same for an open folder; `mode` when the folder cannot be looked at.
mode_t FileModeIn(int folder, mode_t mode);

// Whether `error`, from a change of a file's mode or owner, is its file system's refusal to keep modes or
// owners (FAT, exFAT, NTFS, CIFS, FUSE: EPERM, ENOTSUP, EOPNOTSUPP) rather than a failure: the file is then
// kept as the file system shows it, and the folder rule judges what it sees.
bool ModeChangeRefused(int error);

// fchmod of the open file or folder `fd` that takes a refusal of ModeChangeRefused as done. False with errno
// set on any other failure.
bool SetFileMode(int fd, mode_t mode);

// A folder refused below its anchor: its name below the anchor ("a/b") and its owner, for the one log line.
struct FolderRefusal {
  std::string folder;
  uid_t owner = 0;
};

// An owner for a log line: "uid 65534 (nobody)", or "uid 4244" when the account has no name here.
std::string OwnerText(uid_t owner);
// Names for a command line: the account's or group's name, the number where the databases give none.
std::string AccountName(uid_t account);
std::string GroupName(gid_t group);
// Permission bits as chmod takes them: "0700".
std::string ModeText(mode_t mode);
// A folder's owner, group and mode for a log line: "uid 0 (root), group root, mode 0700".
std::string OwnerGroupModeText(const struct stat& info);

}  // namespace kd
