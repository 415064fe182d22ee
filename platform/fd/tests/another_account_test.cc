#include "platform/fd/another_account.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd/unique_fd.h"
#include "testing/account_groups.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kAccount = 4300;   // the non-root caller; its own private group has the same number
constexpr uid_t kOtherUid = 4242;  // any other account

enum class Group { kCallers, kRoots, kListingAnotherAccount, kWithAnotherAccount, kOfNoAccount };

std::optional<gid_t> GroupFor(Group group, uid_t self) {
  switch (group) {
    case Group::kCallers:
      return self;
    case Group::kRoots:
      return 0;
    case Group::kListingAnotherAccount:
      return GroupListingAnotherAccount();
    case Group::kWithAnotherAccount:
      return GroupWithAnotherAccount();
    case Group::kOfNoAccount:
      return GroupOfNoAccount();
  }
  return std::nullopt;
}

// An access ACL entry: a named account (kUser) or group (kGroup); the self or root stand-ins take the
// caller's number or 0.
struct Named {
  enum Kind { kNone, kUser, kGroup } kind = kNone;
  enum Who { kOther, kSelf, kRoot } who = kOther;
  std::uint16_t permissions = 7;
};

// The on-disk access ACL (little-endian): version 2, then tag, permissions and id of each entry in order.
std::vector<std::uint8_t> AccessAcl(const Named& named, std::uint32_t id, std::uint16_t mask) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t permissions, std::uint32_t entry_id) {
    put(tag, 2);
    put(permissions, 2);
    put(entry_id, 4);
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  put(2, 4);
  entry(0x01, 7, kNoId);  // the owner
  if (named.kind == Named::kUser) entry(0x02, named.permissions, id);
  entry(0x04, 5, kNoId);  // the folder's group: read and enter
  if (named.kind == Named::kGroup) entry(0x08, named.permissions, id);
  entry(0x10, mask, kNoId);  // the mask, which the group bits then show
  entry(0x20, 5, kNoId);     // others
  return bytes;
}

// Who may write a folder besides the caller and root, for root and for an account of its own: the owner
// (the caller itself, or another), its group (root's own, the caller's private one, one whose members the
// group database lists, another account's primary group, a number no database knows), others, the sticky
// bit and a named ACL entry. Root counts every group but its own; an account counts every group that may
// write, since it cannot know who belongs to it.
TEST(AnotherAccountTest, WhoMayWriteAFolderForRootAndForAnAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners and groups";
  const struct {
    const char* name;
    bool own;  // the caller's own folder, else kOtherUid's
    Group group;
    mode_t mode;
    Named acl;
    std::uint16_t mask;  // the ACL's mask, when it has one
    bool for_root;
    bool for_account;
  } cases[] = {
      {"0700", true, Group::kCallers, 0700, {}, 0, false, false},
      {"0755", true, Group::kCallers, 0755, {}, 0, false, false},
      {"0775, the caller's own group", true, Group::kCallers, 0775, {}, 0, false, true},
      {"0775, root's group", true, Group::kRoots, 0775, {}, 0, false, true},
      {"02770, a group that lists another account", true, Group::kListingAnotherAccount, 02770, {}, 0, true, true},
      {"02770, another account's primary group", true, Group::kWithAnotherAccount, 02770, {}, 0, true, true},
      {"02770, a group no database knows", true, Group::kOfNoAccount, 02770, {}, 0, true, true},
      {"0750, a group with another account, without write",
       true,
       Group::kWithAnotherAccount,
       0750,
       {},
       0,
       false,
       false},
      {"0777", true, Group::kCallers, 0777, {}, 0, true, true},
      {"01777: new names are anyone's", true, Group::kCallers, 01777, {}, 0, true, true},
      {"01775, root's group", true, Group::kRoots, 01775, {}, 0, false, true},
      {"another owner's 0700", false, Group::kRoots, 0700, {}, 0, true, true},
      {"another owner's 0755", false, Group::kOfNoAccount, 0755, {}, 0, true, true},
      {"an ACL lets another account write", true, Group::kRoots, 0750, {Named::kUser}, 7, true, true},
      {"an ACL names another account, its mask without write",
       true,
       Group::kRoots,
       0750,
       {Named::kUser},
       5,
       false,
       false},
      {"an ACL lets the caller write", true, Group::kRoots, 0750, {Named::kUser, Named::kSelf}, 7, false, false},
      {"an ACL lets root's group write", true, Group::kRoots, 0750, {Named::kGroup, Named::kRoot}, 7, false, true},
      {"an ACL lets a group no database knows write", true, Group::kRoots, 0750, {Named::kGroup}, 7, true, true},
  };
  const TempFolder temp;
  for (const uid_t self : {uid_t{0}, kAccount}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (self == 0 ? ", for root" : ", for an account"));
      const std::optional<gid_t> group = GroupFor(c.group, self);
      if (!group) {
        std::cout << "no such group on this machine: \"" << c.name << "\" left out\n";
        continue;
      }
      const fs::path folder = temp / (std::to_string(self) + " " + c.name);
      fs::create_directory(folder);
      ASSERT_EQ(::chown(folder.c_str(), c.own ? self : kOtherUid, *group), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      if (c.acl.kind != Named::kNone) {
        const std::uint32_t id = c.acl.who == Named::kSelf    ? self
                                 : c.acl.who == Named::kRoot  ? 0
                                 : c.acl.kind == Named::kUser ? kOtherUid
                                                              : GroupOfNoAccount();
        const std::vector<std::uint8_t> acl = AccessAcl(c.acl, id, c.mask);
        if (::setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
          if (errno == EOPNOTSUPP) {
            std::cout << "the temporary folder's file system keeps no ACLs: \"" << c.name << "\" left out\n";
            continue;
          }
          FAIL() << "setxattr: " << std::strerror(errno);
        }
      }
      const UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_GE(open.get(), 0);
      EXPECT_EQ(AnotherAccountMayWrite(open.get(), self), self == 0 ? c.for_root : c.for_account);
      // A walk holds only a path descriptor: its ACL is read all the same.
      const UniqueFd path(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      EXPECT_EQ(AnotherAccountMayWrite(path.get(), self), self == 0 ? c.for_root : c.for_account) << "O_PATH";
    }
  }
}

// The writer found names the account or group that the one line names.
TEST(AnotherAccountTest, TheWriterFoundIsTheOwnerElseOthersElseTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other owners and groups";
  const TempFolder temp;
  const gid_t group = GroupOfNoAccount();
  const struct {
    uid_t owner;
    mode_t mode;
    OtherWriter::Kind kind;
    unsigned id;
  } cases[] = {
      {kOtherUid, 0777, OtherWriter::Kind::kOwner, kOtherUid},
      {0, 0777, OtherWriter::Kind::kOthers, 0},
      {0, 0770, OtherWriter::Kind::kGroup, group},
  };
  for (const auto& c : cases) {
    const fs::path folder = temp / std::to_string(c.mode + c.owner);
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<OtherWriter> who = AnotherAccountWriting(open.get(), 0);
    ASSERT_TRUE(who.has_value()) << folder;
    EXPECT_EQ(who->kind, c.kind) << folder;
    EXPECT_EQ(who->id, c.id) << folder;
  }
  EXPECT_EQ(GroupText(group), "gid " + std::to_string(group));
  EXPECT_EQ(GroupText(0), "gid 0 (root)");
}

}  // namespace
}  // namespace kd
