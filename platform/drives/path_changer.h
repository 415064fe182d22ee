#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kd {

// What lets an account other than this one and root change where a folder's path leads: a folder on the
// way that such an account owns or may write (it could rename what lies in it and put a link or another
// folder in its place), or a link on the way that such an account owns.
struct PathChanger {
  std::filesystem::path place;  // the folder or link
  uid_t owner = 0;              // its owner
  bool owned = false;           // true: `owner` is such an account; false: such accounts may write the folder
};

// The first place on the way to `folder` (the folders above it and the links that lead there, followed as
// the system follows them, at most 40) that lets an account other than `self` and root change the path.
// Conservative: a folder that its group or others may write counts, with or without the sticky bit, since
// group members and ACL entries are not looked at. The folder itself is not judged: what lies below it is
// its readers' and writers' to judge. Nothing when only `self` and root can change the path, or when it
// cannot be followed (a missing name there, which only they could make, or too many links).
std::optional<PathChanger> FindPathChanger(const std::filesystem::path& folder, uid_t self);

// "/home/u belongs to uid 1000 (u)", "accounts other than this one and root may write /tmp".
std::string PathChangerText(const PathChanger& changer);

}  // namespace kd
