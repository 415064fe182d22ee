#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd/another_account.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// What lets an account other than this one and root change where a folder's path leads: a folder on the
// way that such an account owns or may write (it could rename what lies in it and put a link or another
// folder in its place), a name in a sticky folder that such an account owns (only its owner may move it), or
// a link on the way that such an account owns. For a folder judged itself (RootRefusal), the folder.
struct PathChanger {
  std::filesystem::path place;  // the folder or link
  OtherWriter who;              // kOwner: such an account owns it; else who besides may write it
};

// A folder reached name by name from "/", each name opened in its parent's descriptor without following
// it: a link is followed (its target walked the same way) only while nothing on the way so far lets another
// account change the path; at or below the first place that does, a link refuses the walk, since the
// account could have laid it.
struct FolderWalk {
  UniqueFd folder;                     // the folder (O_RDONLY | O_DIRECTORY), or -1
  int error = 0;                       // why not: ENOENT (a missing name), ELOOP (a link refused, or over 40),
                                       // ENOTDIR, or the open's errno
  std::filesystem::path stop;          // the name the walk stopped at: the missing name, the link refused
  std::optional<PathChanger> changer;  // the first place on the way that lets another account change it
};

// Walks to `folder` (relative: from the current folder) as `self`, following links as the system does up to
// the first changer (at most 40 links), and judging every folder on the way with AnotherAccountWriting: a
// folder that another account owns or may write is a changer, save a sticky one (/tmp), where only a name
// another account owns there is. The folder itself is not judged. A missing name ends the walk with the
// changer found so far: only the accounts that may write its folder could make it.
FolderWalk WalkToFolder(const std::filesystem::path& folder, uid_t self);

// The first place on the way to `folder` that lets an account other than `self` and root change the path
// (WalkToFolder's changer).
std::optional<PathChanger> FindPathChanger(const std::filesystem::path& folder, uid_t self);

// "/home/u belongs to uid 1000 (u)", "every account may write /srv/x", "the group gid 4300 (ops) may write /srv".
std::string PathChangerText(const PathChanger& changer);

// Why a program run as root (`self` 0) refuses the folder `folder`, which the line calls `what` ("the system
// root", "drive D:"): another account may write it (AnotherAccountWriting) or change its path
// (FindPathChanger), so that root would follow the names and links that account lays there. The one line names
// the folder and the account and says what to run as instead. Nothing for a folder root may keep, for one not
// there yet whose path only root could change (it is root's own once made: judge it again then), and for any
// other `self`.
std::optional<std::string> RootRefusal(const std::filesystem::path& folder, std::string_view what,
                                       uid_t self = ::geteuid());
// The same from a walk to the folder made as root.
std::optional<std::string> RootRefusal(const FolderWalk& walk, const std::filesystem::path& folder,
                                       std::string_view what);

}  // namespace kd
