#include "platform/fd/lock_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/fd/make_folders.h"
#include "platform/fd/proc_text.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

constexpr std::size_t kMostFdinfoBytes = 65536;
constexpr std::size_t kMostMountInfoBytes = 4 * 1024 * 1024;

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

// Reads at most `most` bytes of a proc file; what was read when a read fails midway.
std::string ReadProcFile(int folder, const char* name, std::size_t most) {
  const UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::string text;
  if (fd.get() < 0) return text;
  char buffer[16384];
  while (text.size() < most) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, most - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The file of `fd` as the lock lines name it. They give the device of the file system's superblock, which
// /proc/self/mountinfo shows for the mount that holds the descriptor; stat's device is another on btrfs (each
// subvolume has one of its own) and on overlayfs. Where the mount is not found, stat's.
LockedFile LockTableFile(int fd, const struct stat& info) {
  LockedFile file{::major(info.st_dev), ::minor(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
  struct statx mount {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) != 0 || (mount.stx_mask & STATX_MNT_ID) == 0) return file;
  const UniqueFd self(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (self.get() < 0) return file;
  AnyLine(ReadProcFile(self.get(), "mountinfo", kMostMountInfoBytes), [&](std::string_view text) {
    const std::optional<MountLine> line = ParseMountInfoLine(text);
    if (!line || line->id < 0 || static_cast<unsigned long long>(line->id) != mount.stx_mnt_id) return false;
    file.major = line->major;
    file.minor = line->minor;
    return true;
  });
  return file;
}

// Whether the lock of `line`, on the file of the descriptor it was read for, stands in the way of `wanted`.
bool StandsInTheWay(const LockLine& line, const LockWanted& wanted) {
  if (!wanted.exclusive && !line.write) return false;
  if (wanted.kind == LockWanted::Kind::kFlock) return line.type == "FLOCK";
  if (line.type != "POSIX" && line.type != "OFDLCK") return false;
  const long long first = wanted.start;
  const long long last = wanted.length == 0 ? std::numeric_limits<long long>::max() : wanted.start + wanted.length - 1;
  return line.start <= last && (line.end < 0 || line.end >= first);
}

// What the search looks for and how much it may still look at, shared by every process it looks into.
struct Search {
  struct stat file {};  // the locked file as stat gives it through a descriptor
  LockedFile table_file;
  LockWanted wanted;
  std::chrono::steady_clock::time_point until;
  int descriptors_left = kMostDescriptors;

  bool Spent() const { return descriptors_left <= 0 || std::chrono::steady_clock::now() > until; }
};

enum class Holds { kYes, kNo, kUnknown };

// Whether the process whose /proc folder is `process` holds a lock that stands in the way, through one of its
// descriptors: one whose fdinfo shows such a lock and which is the file itself (stat's device and inode, so
// the inodes of two btrfs subvolumes, alike in the lock lines, are told apart). Unknown where this account
// may not look into the process (another account's, to any account but root).
Holds HoldsLock(int process, Search& search) {
  const int info_fd = ::openat(process, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (info_fd < 0) return errno == EACCES || errno == EPERM ? Holds::kUnknown : Holds::kNo;
  const Folder descriptors(::fdopendir(info_fd), ::closedir);
  if (!descriptors) {
    ::close(info_fd);
    return Holds::kNo;
  }
  while (const dirent* descriptor = ::readdir(descriptors.get())) {
    if (descriptor->d_name[0] == '.') continue;
    if (--search.descriptors_left < 0) return Holds::kNo;
    const std::string text = ReadProcFile(::dirfd(descriptors.get()), descriptor->d_name, kMostFdinfoBytes);
    const std::vector<LockLine> locks = FdinfoLockLines(text);
    const bool stands = std::any_of(locks.begin(), locks.end(), [&](const LockLine& line) {
      return line.file.inode == search.table_file.inode && StandsInTheWay(line, search.wanted);
    });
    if (!stands) continue;
    struct stat info {};
    const std::string link = std::string("fd/") + descriptor->d_name;
    if (::fstatat(process, link.c_str(), &info, 0) == 0 && info.st_dev == search.file.st_dev &&
        info.st_ino == search.file.st_ino) {
      return Holds::kYes;
    }
  }
  return Holds::kNo;
}

// Whether the process of `process` still runs: its /proc folder reaches nothing once it has ended.
bool StillRuns(int process) { return !ReadProcFile(process, "stat", 4096).empty(); }

LockHolder Describe(int process, pid_t pid) {
  LockHolder holder;
  const std::string status = ReadProcFile(process, "status", 16384);
  if (status.empty()) return holder;  // it has ended
  holder.pid = pid;
  holder.account = EffectiveUidOf(status);
  char target[4096];
  const ssize_t length = ::readlinkat(process, "exe", target, sizeof target);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
    holder.program = std::string(target, static_cast<std::size_t>(length));
    holder.program_is_path = true;
  } else {
    std::string name = ReadProcFile(process, "comm", 64);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    holder.program = std::move(name);
  }
  for (char& c : holder.program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return holder;
}

UniqueFd OpenProcess(int proc, pid_t pid) {
  return UniqueFd(::openat(proc, std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The lock table's lines that stand in the way, at most kMostLockTableBytes of the table read; `cut` says
// whether the bound hid the rest.
std::vector<LockLine> LinesInTheWay(int proc, const Search& search, bool& cut) {
  const std::string table = ReadProcFile(proc, "locks", kMostLockTableBytes);
  cut = table.size() >= kMostLockTableBytes;
  std::vector<LockLine> lines;
  AnyLine(table, [&](std::string_view text) {
    std::optional<LockLine> line = ParseLockLine(text);
    if (line && line->file == search.table_file && StandsInTheWay(*line, search.wanted)) {
      lines.push_back(std::move(*line));
    }
    return false;
  });
  return lines;
}

// The process that the table's line names, while it holds the lock. The pid of an flock is the taker's, kept
// when the taker has ended and left the descriptor to another process, and then perhaps another process's
// since: it is taken only as far as the process's fdinfo shows the lock. A process's record lock goes with
// the process, so where the fdinfo may not be read, the table read again after the process was described
// still showing the lock by that pid, while the process described still runs, makes them one.
LockHolder Confirmed(int proc, const LockLine& line, Search& search) {
  const UniqueFd process = OpenProcess(proc, static_cast<pid_t>(line.pid));
  if (process.get() < 0) return {};
  const Holds holds = HoldsLock(process.get(), search);
  if (holds == Holds::kYes) return Describe(process.get(), static_cast<pid_t>(line.pid));
  if (holds == Holds::kNo || line.type != "POSIX") return {};
  LockHolder holder = Describe(process.get(), static_cast<pid_t>(line.pid));
  bool cut = false;
  const std::vector<LockLine> again = LinesInTheWay(proc, search, cut);
  if (std::find(again.begin(), again.end(), line) == again.end() || !StillRuns(process.get())) return {};
  return holder;
}

// The process, not this one, whose descriptor holds a lock in the way, walked through /proc within the bounds.
LockHolder WalkDescriptors(int proc, Search& search) {
  const Folder processes(::fdopendir(::dup(proc)), ::closedir);
  if (!processes) return {};
  const pid_t self = ::getpid();
  int process_count = 0;
  while (const dirent* entry = ::readdir(processes.get())) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self) continue;
    if (++process_count > kMostProcesses || search.Spent()) return {};
    const UniqueFd process = OpenProcess(proc, pid);
    if (process.get() < 0) continue;  // it has ended
    if (HoldsLock(process.get(), search) == Holds::kYes) {
      LockHolder holder = Describe(process.get(), pid);
      if (holder.pid > 0) return holder;
    }
  }
  return {};
}

}  // namespace

std::string LockHolder::Details() const {
  std::string details;
  if (account) details = OwnerText(*account);
  if (!program.empty()) {
    if (!details.empty()) details += ", ";
    details += program_is_path ? program : "calling itself " + program;
  }
  return details;
}

std::string LockHolder::Text() const {
  if (pid <= 0) return "another process";
  const std::string details = Details();
  return "pid " + std::to_string(pid) + (details.empty() ? "" : " (" + details + ")");
}

LockHolder DescribeProcess(pid_t pid) {
  if (pid <= 0) return {};
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return {};
  const UniqueFd process = OpenProcess(proc.get(), pid);
  if (process.get() < 0) return {};  // it has ended
  return Describe(process.get(), pid);
}

bool LockTableShows(int fd, const LockWanted& wanted) {
  Search search;
  if (::fstat(fd, &search.file) != 0) return false;
  search.table_file = LockTableFile(fd, search.file);
  search.wanted = wanted;
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return false;
  bool cut = false;
  return !LinesInTheWay(proc.get(), search, cut).empty();
}

LockHolder FindLockHolder(int fd, const LockWanted& wanted) {
  Search search;
  if (::fstat(fd, &search.file) != 0) return {};
  search.table_file = LockTableFile(fd, search.file);
  search.wanted = wanted;
  search.until = std::chrono::steady_clock::now() + kMostWalk;
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return {};
  bool cut = false;
  const std::vector<LockLine> lines = LinesInTheWay(proc.get(), search, cut);
  const pid_t self = ::getpid();
  for (const LockLine& line : lines) {
    // Never this process: a lock of its own in the way is another descriptor's, or the pid is a taker's that
    // ended and was given to this process since.
    if (line.pid <= 0 || line.pid == self || search.Spent()) continue;
    LockHolder holder = Confirmed(proc.get(), line, search);
    if (holder.pid > 0) return holder;
  }
  // An open-file-description lock names no process, an flock's taker may have left it to another, and a table
  // cut at the bound may hide the line.
  if (lines.empty() && !cut) return {};
  return WalkDescriptors(proc.get(), search);
}

}  // namespace kd
