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

constexpr uid_t kOtherUid = 4242;

enum class Group { kOwn, kWithAnotherAccount, kListingAnotherAccount, kOfNoAccount };

std::optional<gid_t> GroupFor(Group group) {
  switch (group) {
    case Group::kOwn:
      return ::getegid();
    case Group::kWithAnotherAccount:
      return GroupWithAnotherAccount();
    case Group::kListingAnotherAccount:
      return GroupListingAnotherAccount();
    case Group::kOfNoAccount:
      return GroupOfNoAccount();
  }
  return std::nullopt;
}

bool MayWrite(const fs::path& folder) {
  const UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_GE(open.get(), 0) << folder;
  return AnotherAccountMayWrite(open.get(), ::geteuid());
}

TEST(AnotherAccountTest, OwnerModeAndGroupMembersDecide) {
  const struct {
    const char* name;
    bool own;
    mode_t mode;
    Group group;
    bool expected;
  } cases[] = {
      {"its own, 0700", true, 0700, Group::kOwn, false},
      {"its own, 0755", true, 0755, Group::kOwn, false},
      {"its own, 0750, of a group with another account", true, 0750, Group::kWithAnotherAccount, false},
      {"its own, 02770, of a group of no account", true, 02770, Group::kOfNoAccount, false},
      {"its own, 0777", true, 0777, Group::kOwn, true},
      {"its own, 01777: new names are anyone's", true, 01777, Group::kOwn, true},
      {"its own, 02770, of a group with another account", true, 02770, Group::kWithAnotherAccount, true},
      {"its own, 0770, of a group listing another account", true, 0770, Group::kListingAnotherAccount, true},
      {"another account's, 0700", false, 0700, Group::kOwn, true},
      {"another account's, 0755", false, 0755, Group::kOfNoAccount, true},
  };
  const TempFolder temp;
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<gid_t> group = GroupFor(c.group);
    if (!group) {
      std::cout << "no such group on this machine: \"" << c.name << "\" left out\n";
      continue;
    }
    if (!root && (!c.own || *group != ::getegid())) {
      std::cout << "not root, so no folder of another owner or group: \"" << c.name << "\" left out\n";
      continue;
    }
    const fs::path folder = temp / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.own ? ::geteuid() : kOtherUid, *group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(MayWrite(folder), c.expected);
  }
}

// The on-disk access ACL (little-endian): version 2, then tag, permissions and id of each entry in order.
std::vector<std::uint8_t> AccessAcl(uid_t named_user, std::uint16_t mask) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  put(2, 4);
  entry(0x01, 7, kNoId);       // the owner
  entry(0x02, 7, named_user);  // a named account: read, write, enter
  entry(0x04, 5, kNoId);       // the folder's group
  entry(0x10, mask, kNoId);    // the mask, which the group bits then show
  entry(0x20, 5, kNoId);       // others
  return bytes;
}

// Rights given by name do not show in the owner's, group's or others' bits: the mask is what counts.
TEST(AnotherAccountTest, AnAclThatLetsANamedAccountWriteCounts) {
  const TempFolder temp;
  const struct {
    const char* name;
    std::uint16_t mask;
    bool expected;
  } cases[] = {
      {"a mask with write", 7, true},
      {"a mask without write", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = temp / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
    const std::vector<std::uint8_t> acl = AccessAcl(kOtherUid, c.mask);
    if (::setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      if (errno == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
      FAIL() << "setxattr: " << std::strerror(errno);
    }
    EXPECT_EQ(MayWrite(folder), c.expected);
  }
}

}  // namespace
}  // namespace kd
