#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// The kernel's texts that the search for a lock's holder reads: the lock table (/proc/locks), the "lock:"
// lines of /proc/PID/fdinfo/N, the "Uid:" line of /proc/PID/status and /proc/self/mountinfo. Every number is
// taken only when it fits its field; a line of another form is nothing.

// A file as the lock lines name it: its file system's device (the superblock's, as mountinfo shows it) and inode.
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
  bool operator==(const LockedFile&) const = default;
};

// One held lock: "1: FLOCK  ADVISORY  WRITE 31640 fe:00:10954114 0 EOF".
struct LockLine {
  std::string type;  // FLOCK, POSIX, OFDLCK, LEASE, ...
  bool write = false;
  long long pid = 0;  // -1 for an open-file-description lock
  LockedFile file;
  long long start = 0;
  long long end = -1;  // -1: to the end of the file
  bool operator==(const LockLine&) const = default;
};

// A held lock's line; nothing for a waiter's ("->") or a line of another form.
std::optional<LockLine> ParseLockLine(std::string_view line);

// The held locks of one descriptor's fdinfo text: its "lock:" lines.
std::vector<LockLine> FdinfoLockLines(std::string_view fdinfo);

// The effective account of a process's status text ("Uid:\t1000\t1000\t1000\t1000").
std::optional<uid_t> EffectiveUidOf(std::string_view status);

// One line of /proc/PID/mountinfo: the mount's id and the device of its file system
// ("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue").
struct MountLine {
  long long id = 0;
  unsigned major = 0;
  unsigned minor = 0;
};
std::optional<MountLine> ParseMountInfoLine(std::string_view line);

// Calls `each` with every whole line of `text` until it returns true; a last line without its end (cut by a
// bound) is passed over.
template <typename Each>
bool AnyLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    if (each(text.substr(0, end))) return true;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace kd
