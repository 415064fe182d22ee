#include "platform/drives/path_changer.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <system_error>
#include <vector>

#include "platform/fd/make_folders.h"

namespace kd {

namespace {

constexpr int kMostLinks = 40;  // the system's own limit on links in one path

bool TrustedOwner(uid_t owner, uid_t self) { return owner == self || owner == 0; }

// The names of `path` in front of those still to walk.
void PutInFront(const std::filesystem::path& path, std::deque<std::string>& names) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& name : path.relative_path()) parts.push_back(name.string());
  names.insert(names.begin(), parts.begin(), parts.end());
}

}  // namespace

std::optional<PathChanger> FindPathChanger(const std::filesystem::path& folder, uid_t self) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return std::nullopt;
  std::deque<std::string> names;
  PutInFront(absolute, names);
  // `at` is always a real folder reached without a link, so ".." is its lexical parent.
  std::filesystem::path at = "/";
  struct stat at_info {};
  if (::lstat(at.c_str(), &at_info) != 0) return std::nullopt;
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      if (::lstat(at.c_str(), &at_info) != 0) return std::nullopt;
      continue;
    }
    if (!TrustedOwner(at_info.st_uid, self)) return PathChanger{at, at_info.st_uid, true};
    if ((at_info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return PathChanger{at, at_info.st_uid, false};
    const std::filesystem::path next = at / name;
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
      if (!TrustedOwner(info.st_uid, self)) return PathChanger{next, info.st_uid, true};
      if (++links > kMostLinks) return std::nullopt;
      char target[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
      const std::filesystem::path leads(std::string(target, static_cast<std::size_t>(length)));
      PutInFront(leads, names);
      if (leads.is_absolute()) {
        at = "/";
        if (::lstat(at.c_str(), &at_info) != 0) return std::nullopt;
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    at = next;
    at_info = info;
  }
  return std::nullopt;
}

std::string PathChangerText(const PathChanger& changer) {
  if (changer.owned) return changer.place.string() + " belongs to " + OwnerText(changer.owner);
  return "accounts other than this one and root may write " + changer.place.string();
}

}  // namespace kd
