#pragma once

#include <sys/types.h>

#include <optional>

namespace kd {

// Groups of this machine's account databases for the tests of who may write a folder; root counts as no
// other account.
// The primary group (not root's) of an account other than root: daemon's on a fresh Debian.
std::optional<gid_t> GroupWithAnotherAccount();
// A group that lists an account other than root as a member and is no account's primary group; none on many
// machines.
std::optional<gid_t> GroupListingAnotherAccount();
// A group number that no group entry has and no account has as its primary group.
gid_t GroupOfNoAccount();

}  // namespace kd
