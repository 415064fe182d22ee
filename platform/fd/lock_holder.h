#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kd {

// A process that holds a lock on a file, as far as the system tells this account.
struct LockHolder {
  pid_t pid = 0;  // 0: not found
  std::optional<uid_t> account;
  // The program file's path where this account may follow the process's "exe" link (its own processes, or
  // every one for root); else the name the process gives itself, which any process may choose.
  std::string program;
  bool program_is_path = false;

  // "pid 1234 (uid 4301 (alice), /usr/bin/flock)", "pid 1234 (uid 4301 (alice), calling itself flock)", or
  // "another process" when no holder was found.
  std::string Text() const;
  // What Text() says in brackets after the pid: "uid 4301 (alice), /usr/bin/flock"; empty where nothing is known.
  std::string Details() const;
};

// What is wanted of an open file: an flock (LOCK_EX, or LOCK_SH when not `exclusive`), or a record lock on the
// bytes [start, start + length) (length 0: to the end). Locks that would stand in its way are looked for.
struct LockWanted {
  enum class Kind { kFlock, kRecord };
  Kind kind = Kind::kFlock;
  bool exclusive = true;
  off_t start = 0;
  off_t length = 0;
};

// The bounds of the search: another account may make many processes, descriptors and locks.
inline constexpr std::size_t kMostLockTableBytes = 8 * 1024 * 1024;
inline constexpr int kMostProcesses = 32768;
inline constexpr int kMostDescriptors = 131072;
inline constexpr std::chrono::milliseconds kMostWalk{2000};

// The holder of a lock on `fd`'s file that stands in the way of `wanted`, named only while it holds the lock
// and never this process. /proc/locks names the taker of an flock, which may have ended and left the lock to
// another process (and its pid to any process since), and the process of a record lock: either is taken as
// far as the lock shows in the "lock:" lines of its /proc/PID/fdinfo, which this account may read for its own
// processes (every one for root). Where it may not, a process's record lock, which goes with its process, is
// taken when the table read again after the process was described still shows it by that pid and the process
// still runs. Otherwise, and for an open-file-description lock (pid -1 in the table), the holder is looked for
// through the fdinfo of every process this account may read. The lock lines name the file by its file system's
// device as /proc/self/mountinfo shows it (on btrfs not stat's), and a descriptor found is compared with the
// file by stat. At most kMostLockTableBytes of the table are read, and at most kMostProcesses processes and
// kMostDescriptors descriptors are looked at, for at most kMostWalk. A holder not found so (or that has just
// let go) is "another process".
LockHolder FindLockHolder(int fd, const LockWanted& wanted);

// Whether the system's lock table shows a lock on `fd`'s file (any descriptor of it, O_PATH too) that stands in the
// way of `wanted`, whoever holds it (this process too): for a file this account may not open, whose holder it
// need not name. At most kMostLockTableBytes of the table are read.
bool LockTableShows(int fd, const LockWanted& wanted);

// What the system tells of process `pid`: its account and its program; nothing (pid 0) once it has ended.
LockHolder DescribeProcess(pid_t pid);

}  // namespace kd
