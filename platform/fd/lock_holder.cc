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
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// The file a lock is looked for on, as the kernel's lock lines name it.
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
};

// One line of the kernel's lock table ("1: FLOCK  ADVISORY  WRITE 31640 fe:00:10954114 0 EOF"), or of an
// fdinfo's "lock:" lines, which read the same.
struct LockLine {
  std::string_view type;  // FLOCK, POSIX, OFDLCK, LEASE, ...
  bool write = false;
  long long pid = 0;  // -1 for an open-file-description lock
  LockedFile file;
  long long start = 0;
  long long end = -1;  // -1: to the end of the file
};

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// A held lock's line; nothing for a waiter's ("->") or a line of another form.
std::optional<LockLine> ParseLockLine(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  // "N:" TYPE CLASS ACCESS PID MAJ:MIN:INO START END
  if (words.size() != 8) return std::nullopt;
  LockLine line;
  line.type = words[1];
  line.write = words[3] == "WRITE";
  if (!ParseNumber(words[4], line.pid)) return std::nullopt;
  const std::string_view device = words[5];
  const auto first = device.find(':');
  const auto second = device.find(':', first == std::string_view::npos ? 0 : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      !ParseNumber(device.substr(0, first), line.file.major, 16) ||
      !ParseNumber(device.substr(first + 1, second - first - 1), line.file.minor, 16) ||
      !ParseNumber(device.substr(second + 1), line.file.inode)) {
    return std::nullopt;
  }
  if (!ParseNumber(words[6], line.start)) return std::nullopt;
  if (words[7] != "EOF" && !ParseNumber(words[7], line.end)) return std::nullopt;
  return line;
}

// Whether the line's lock stands in the way of `wanted` on `file`.
bool Conflicts(const LockLine& line, const LockedFile& file, const LockWanted& wanted) {
  if (line.file.inode != file.inode || line.file.major != file.major || line.file.minor != file.minor) return false;
  if (!wanted.exclusive && !line.write) return false;
  if (wanted.kind == LockWanted::Kind::kFlock) return line.type == "FLOCK";
  if (line.type != "POSIX" && line.type != "OFDLCK") return false;
  const long long first = wanted.start;
  const long long last = wanted.length == 0 ? std::numeric_limits<long long>::max() : wanted.start + wanted.length - 1;
  return line.start <= last && (line.end < 0 || line.end >= first);
}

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

// Calls `each` with every complete line of `text` until it returns true.
template <typename Each>
bool AnyLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;  // a line cut off by the bound
    if (each(text.substr(0, end))) return true;
    text.remove_prefix(end + 1);
  }
  return false;
}

// The process whose descriptor holds a conflicting lock, walked through /proc/PID/fdinfo within the bounds.
pid_t WalkDescriptors(const LockedFile& file, const LockWanted& wanted) {
  const auto until = std::chrono::steady_clock::now() + kMostWalk;
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return 0;
  const std::unique_ptr<DIR, int (*)(DIR*)> processes(::fdopendir(::dup(proc.get())), ::closedir);
  if (!processes) return 0;
  int process_count = 0;
  int descriptor_count = 0;
  constexpr std::size_t kMostFdinfoBytes = 65536;
  while (const dirent* process = ::readdir(processes.get())) {
    pid_t pid = 0;
    if (!ParseNumber(std::string_view(process->d_name), pid) || pid <= 0) continue;
    if (++process_count > kMostProcesses || std::chrono::steady_clock::now() > until) return 0;
    const std::string fdinfo = std::string(process->d_name) + "/fdinfo";
    const int info_fd = ::openat(proc.get(), fdinfo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (info_fd < 0) continue;  // another account's process, or one that has ended
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::fdopendir(info_fd), ::closedir);
    if (!descriptors) {
      ::close(info_fd);
      continue;
    }
    while (const dirent* descriptor = ::readdir(descriptors.get())) {
      if (descriptor->d_name[0] == '.') continue;
      if (++descriptor_count > kMostDescriptors) return 0;
      const std::string text = ReadProcFile(::dirfd(descriptors.get()), descriptor->d_name, kMostFdinfoBytes);
      const bool holds = AnyLine(text, [&](std::string_view line) {
        constexpr std::string_view kLock = "lock:";
        if (!line.starts_with(kLock)) return false;
        const std::optional<LockLine> lock = ParseLockLine(line.substr(kLock.size()));
        return lock && Conflicts(*lock, file, wanted);
      });
      if (holds) return pid;
    }
  }
  return 0;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

std::string LockHolder::Text() const {
  if (pid <= 0) return "another process";
  std::string text = "pid " + std::to_string(pid);
  std::string details;
  if (account) details = OwnerText(*account);
  if (!program.empty()) {
    if (!details.empty()) details += ", ";
    details += program_is_path ? program : "calling itself " + program;
  }
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

LockHolder DescribeProcess(pid_t pid) {
  LockHolder holder;
  if (pid <= 0) return holder;
  const UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return holder;  // it has ended
  holder.pid = pid;
  AnyLine(ReadProcFile(folder.get(), "status", 16384), [&](std::string_view line) {
    if (!line.starts_with("Uid:")) return false;
    // Real, effective, saved and file-system ids: files and locks are the effective one's.
    const std::vector<std::string_view> ids = Words(line.substr(4));
    uid_t effective = 0;
    if (ids.size() >= 2 && ParseNumber(ids[1], effective)) holder.account = effective;
    return true;
  });
  char target[4096];
  const ssize_t length = ::readlinkat(folder.get(), "exe", target, sizeof target);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
    holder.program = Printable(std::string(target, static_cast<std::size_t>(length)));
    holder.program_is_path = true;
  } else {
    std::string name = ReadProcFile(folder.get(), "comm", 64);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    holder.program = Printable(std::move(name));
  }
  return holder;
}

LockHolder FindLockHolder(int fd, const LockWanted& wanted) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  const LockedFile file{::major(info.st_dev), ::minor(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return {};
  long long named = 0;
  bool found = false;
  const std::string table = ReadProcFile(proc.get(), "locks", kMostLockTableBytes);
  AnyLine(table, [&](std::string_view text) {
    const std::optional<LockLine> line = ParseLockLine(text);
    if (!line || !Conflicts(*line, file, wanted)) return false;
    found = true;
    named = line->pid;
    return named > 0;
  });
  if (named > 0) {
    LockHolder holder = DescribeProcess(static_cast<pid_t>(named));
    // An flock names the process that took it, which may have ended since and left it to a child.
    if (holder.pid > 0) return holder;
  }
  // An open-file-description lock names no process; and a table cut at the bound may hide the line.
  if (found || table.size() >= kMostLockTableBytes) return DescribeProcess(WalkDescriptors(file, wanted));
  return {};
}

}  // namespace kd
