#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace kd {

// Who, besides `self` and root, may make, rename or remove names in a folder, so that what `self` opens
// there by name may be that account's choice.
struct OtherWriter {
  enum class Kind {
    kOwner,      // its owner, `id` (who may also change its mode)
    kGroup,      // the accounts of its group `id`
    kOthers,     // every account
    kAclUser,    // the account `id`, given the right by the folder's ACL
    kAclGroup,   // the accounts of the group `id`, given the right by the folder's ACL
    kUnreadAcl,  // an ACL that cannot be read, which may give anyone the right
  };
  Kind kind = Kind::kOwner;
  unsigned id = 0;
};

// The first account, group or class other than `self` and root that may write the folder whose status is
// `info` (`folder` open, for its ACL): another owner; others' write bit, sticky or not (new names are theirs);
// the group's write bit; an access ACL entry that, within its mask, lets an account or group write. For root
// (`self` 0) the group that may write counts unless it is root's own (gid 0), whoever the group database
// lists; for any other account every group counts, since membership can come from where no database lookup
// sees it (a directory service that lists no members, pam_group, a group password), and the cost of
// counting it is only that such a path is walked and held rather than followed. Nothing when only `self`
// and root may write it.
std::optional<OtherWriter> AnotherAccountWriting(const struct stat& info, int folder, uid_t self);
// The same for an open folder; one that cannot be looked at counts as written by others.
std::optional<OtherWriter> AnotherAccountWriting(int folder, uid_t self);
bool AnotherAccountMayWrite(int folder, uid_t self);

// "uid 1000 (u)", "the group 4300 (operators)", "every account", "uid 1000 (u) by the folder's ACL".
std::string OtherWriterText(const OtherWriter& who);

// A group for a log line: "gid 4300 (operators)", or "gid 4300" when no group has that number here.
std::string GroupText(gid_t group);

}  // namespace kd
