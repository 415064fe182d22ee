#include "platform/fd/another_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace kd {

namespace {

// Bounds on what the account databases may give (a directory service may be large): past them the answer
// is "may write".
constexpr std::size_t kFirstBuffer = 16384;
constexpr std::size_t kLargestBuffer = std::size_t{1} << 20;
constexpr std::size_t kMostListedMembers = 65536;
constexpr std::size_t kMostAccounts = 1000000;

// Whether the listed member `name` is an account other than `self`; a name without an account may become one.
bool OtherAccount(const char* name, uid_t self) {
  std::vector<char> buffer(kFirstBuffer);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return true;
  return found->pw_uid != self;
}

// One walk through the password database: the walk's position is the C library's, so it is closed on every
// way out.
class AccountWalk {
 public:
  AccountWalk() { ::setpwent(); }
  ~AccountWalk() { ::endpwent(); }
  AccountWalk(const AccountWalk&) = delete;
  AccountWalk& operator=(const AccountWalk&) = delete;
};

enum class Answer { kYes, kNo, kUnknown };

Answer ListedMemberBesides(gid_t group, uid_t self) {
  std::vector<char> buffer(kFirstBuffer);
  struct group entry {};
  struct group* found = nullptr;
  int error = 0;
  while ((error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kLargestBuffer) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0) return Answer::kUnknown;
  if (found == nullptr || found->gr_mem == nullptr) return Answer::kNo;
  for (std::size_t i = 0; found->gr_mem[i] != nullptr; ++i) {
    if (i == kMostListedMembers) return Answer::kUnknown;
    if (OtherAccount(found->gr_mem[i], self)) return Answer::kYes;
  }
  return Answer::kNo;
}

Answer PrimaryMemberBesides(gid_t group, uid_t self) {
  const AccountWalk walk;
  std::vector<char> buffer(kFirstBuffer);
  for (std::size_t seen = 0; seen < kMostAccounts;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (error == ENOENT) return Answer::kNo;
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      // The entry is given again to a larger buffer.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return Answer::kUnknown;
    if (found->pw_gid == group && found->pw_uid != self) return Answer::kYes;
    ++seen;
  }
  return Answer::kUnknown;
}

// An access ACL on the folder: then its group bits are the mask, up to which named accounts and groups may
// have been given the right to write.
bool HasAccessAcl(int folder) { return ::fgetxattr(folder, "system.posix_acl_access", nullptr, 0) >= 0; }

}  // namespace

bool GroupHasMemberBesides(gid_t group, uid_t self) {
  const Answer listed = ListedMemberBesides(group, self);
  if (listed != Answer::kNo) return true;
  return PrimaryMemberBesides(group, self) != Answer::kNo;
}

bool AnotherAccountMayWrite(int folder, uid_t self) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return true;
  if (info.st_uid != self || (info.st_mode & S_IWOTH) != 0) return true;
  if ((info.st_mode & S_IWGRP) == 0) return false;
  return HasAccessAcl(folder) || GroupHasMemberBesides(info.st_gid, self);
}

}  // namespace kd
