/*
 * Searches the system's account and group databases for group numbers with a given relation to
 * accounts other than root. Each search starts from the set of those accounts' primary groups. The
 * walks use libc's process-wide cursors, so they must not overlap.
 */
#include "testing/account_groups.h"

#include <grp.h>
#include <pwd.h>

#include <set>
#include <string>

namespace kd {

namespace {

// The primary groups of every account but root. The tests walk the databases on one thread.
std::set<gid_t> PrimaryGroupsOfOthers() {
  std::set<gid_t> groups;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_uid != 0) groups.insert(entry->pw_gid);
  }
  ::endpwent();
  return groups;
}

bool IsAnotherAccount(const char* name) {
  const passwd* entry = ::getpwnam(name);
  return entry != nullptr && entry->pw_uid != 0;
}

}  // namespace

std::optional<gid_t> GroupWithAnotherAccount() {
  for (const gid_t group : PrimaryGroupsOfOthers()) {
    if (group != 0) return group;
  }
  return std::nullopt;
}

std::optional<gid_t> GroupListingAnotherAccount() {
  const std::set<gid_t> primary = PrimaryGroupsOfOthers();
  std::optional<gid_t> found;
  ::setgrent();
  // The walk ends by break, not return, so that endgrent still runs.
  while (const group* entry = ::getgrent()) {
    if (entry->gr_gid == 0 || primary.count(entry->gr_gid) != 0) continue;
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
      // A listed member without an account does not count.
      if (IsAnotherAccount(*member)) found = entry->gr_gid;
    }
    if (found) break;
  }
  ::endgrent();
  return found;
}

gid_t GroupOfNoAccount() {
  const std::set<gid_t> primary = PrimaryGroupsOfOthers();
  // An arbitrary start: if 4242 is taken, 4243 is tried, and so on.
  gid_t group = 4242;
  while (::getgrgid(group) != nullptr || primary.count(group) != 0) ++group;
  return group;
}

}  // namespace kd
