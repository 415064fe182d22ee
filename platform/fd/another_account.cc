#include "platform/fd/another_account.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
// The kernel's bound on one extended attribute.
constexpr std::size_t kLargestAcl = 65536;

// The on-disk access ACL: a version, then entries of a tag, permissions and an id, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObject = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclWrite = 0x02;

struct AclEntry {
  std::uint16_t tag = 0;
  std::uint16_t permissions = 0;
  std::uint32_t id = 0;
};

std::uint32_t Little(const std::uint8_t* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The folder's access ACL as it lies on disk: empty with ENODATA when it has none; an fd opened with O_PATH
// (a walk's) is read through a descriptor of its own, or through /proc.
std::vector<std::uint8_t> ReadAccessAcl(int folder, int& error) {
  std::vector<std::uint8_t> bytes(kLargestAcl);
  ssize_t size = ::fgetxattr(folder, kAccessAcl, bytes.data(), bytes.size());
  error = size < 0 ? errno : 0;
  if (error == EBADF) {
    const UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() >= 0) {
      size = ::fgetxattr(readable.get(), kAccessAcl, bytes.data(), bytes.size());
    } else {
      const std::string proc = "/proc/self/fd/" + std::to_string(folder);
      size = ::getxattr(proc.c_str(), kAccessAcl, bytes.data(), bytes.size());
    }
    error = size < 0 ? errno : 0;
  }
  bytes.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return bytes;
}

// The entries; false for bytes that are no access ACL.
bool ParseAcl(const std::vector<std::uint8_t>& bytes, std::vector<AclEntry>& entries) {
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || Little(bytes.data(), 4) != kAclVersion) return false;
  for (std::size_t at = 4; at < bytes.size(); at += 8) {
    entries.push_back({static_cast<std::uint16_t>(Little(&bytes[at], 2)),
                       static_cast<std::uint16_t>(Little(&bytes[at + 2], 2)), Little(&bytes[at + 4], 4)});
  }
  return true;
}

// Whether root counts the group `group` as others: every group but root's own.
bool OtherGroup(gid_t group, uid_t self) { return self != 0 || group != 0; }

// Who writes by the group bits, which an ACL turns into the mask over its named entries and its group entry.
std::optional<OtherWriter> GroupWriter(const struct stat& info, int folder, uid_t self) {
  int error = 0;
  const std::vector<std::uint8_t> bytes = ReadAccessAcl(folder, error);
  if (error == ENODATA || error == EOPNOTSUPP) {
    if (!OtherGroup(info.st_gid, self)) return std::nullopt;
    return OtherWriter{OtherWriter::Kind::kGroup, info.st_gid};
  }
  std::vector<AclEntry> entries;
  if (error != 0 || !ParseAcl(bytes, entries)) return OtherWriter{OtherWriter::Kind::kUnreadAcl, 0};
  std::uint16_t mask = 07;
  for (const AclEntry& entry : entries) {
    if (entry.tag == kAclMask) mask = entry.permissions;
  }
  for (const AclEntry& entry : entries) {
    if ((entry.permissions & mask & kAclWrite) == 0) continue;
    if (entry.tag == kAclUser && entry.id != self && entry.id != 0) {
      return OtherWriter{OtherWriter::Kind::kAclUser, entry.id};
    }
    if (entry.tag == kAclGroupObject && OtherGroup(info.st_gid, self)) {
      return OtherWriter{OtherWriter::Kind::kGroup, info.st_gid};
    }
    if (entry.tag == kAclGroup && OtherGroup(entry.id, self))
      return OtherWriter{OtherWriter::Kind::kAclGroup, entry.id};
  }
  return std::nullopt;
}

}  // namespace

std::optional<OtherWriter> AnotherAccountWriting(const struct stat& info, int folder, uid_t self) {
  if (info.st_uid != self && info.st_uid != 0) return OtherWriter{OtherWriter::Kind::kOwner, info.st_uid};
  if ((info.st_mode & S_IWOTH) != 0) return OtherWriter{OtherWriter::Kind::kOthers, 0};
  // Without the group's write bit (an ACL's mask) no entry but the owner's may write.
  if ((info.st_mode & S_IWGRP) == 0) return std::nullopt;
  return GroupWriter(info, folder, self);
}

std::optional<OtherWriter> AnotherAccountWriting(int folder, uid_t self) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return OtherWriter{OtherWriter::Kind::kOthers, 0};
  return AnotherAccountWriting(info, folder, self);
}

bool AnotherAccountMayWrite(int folder, uid_t self) { return AnotherAccountWriting(folder, self).has_value(); }

std::string GroupText(gid_t group) {
  std::string text = "gid " + std::to_string(group);
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->gr_name != nullptr && found->gr_name[0] != '\0') {
    text += " (" + std::string(found->gr_name) + ")";
  }
  return text;
}

std::string OtherWriterText(const OtherWriter& who) {
  switch (who.kind) {
    case OtherWriter::Kind::kOwner:
      return OwnerText(who.id);
    case OtherWriter::Kind::kGroup:
      return "the group " + GroupText(who.id);
    case OtherWriter::Kind::kOthers:
      return "every account";
    case OtherWriter::Kind::kAclUser:
      return OwnerText(who.id) + " by the folder's ACL";
    case OtherWriter::Kind::kAclGroup:
      return "the group " + GroupText(who.id) + " by the folder's ACL";
    case OtherWriter::Kind::kUnreadAcl:
      return "whoever its unreadable ACL names";
  }
  return {};
}

}  // namespace kd
