/*
 * Holds processes through pidfds, which keep naming the same process even after its id has been
 * reused, and reads process facts from /proc. Start and StartOnChannel spawn a child and pass it
 * to HoldChild, whereas Open takes a process that this one need not have started. Both ways allow
 * signalling and polling for the end, but only a handle made by HoldChild can reap, and only once.
 */
#include "platform/process/process_handle.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process/process.h"

namespace kd {

std::variant<ProcessHandle, int> ProcessHandle::HoldChild(pid_t pid) {
  // An unreaped child keeps its id, so this opens the process just started.
  UniqueFd fd(::pidfd_open(pid, 0));
  if (fd.get() < 0) {
    // Saved first, because kill and waitpid can overwrite errno. The child is then ended and
    // reaped, since the caller gets no handle to do so.
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  return ProcessHandle(std::move(fd), pid, true);
}

std::variant<ProcessHandle, int> ProcessHandle::Start(const std::filesystem::path& program,
                                                      const std::filesystem::path& working_folder) {
  int error = 0;
  const std::optional<pid_t> started = Spawn(program, working_folder, {}, &error);
  if (!started) return error;
  return HoldChild(*started);
}

std::variant<ProcessHandle, int> ProcessHandle::StartOnChannel(const std::filesystem::path& program, int channel) {
  int error = 0;
  const std::optional<pid_t> started = SpawnOnChannel(program, channel, &error);
  if (!started) return error;
  return HoldChild(*started);
}

std::optional<ProcessHandle> ProcessHandle::Open(pid_t pid) {
  UniqueFd fd(::pidfd_open(pid, 0));
  if (fd.get() < 0) return std::nullopt;
  // Marked as no child, so Reap answers nothing for it.
  return ProcessHandle(std::move(fd), pid, false);
}

ProcessHandle::SignalResult ProcessHandle::Signal(int signal, int* error) const {
  if (::pidfd_send_signal(fd_.get(), signal, nullptr, 0) == 0) return SignalResult::kSent;
  // The process is gone, which callers can tell apart from a refusal such as missing permission.
  if (errno == ESRCH) return SignalResult::kEnded;
  if (error != nullptr) *error = errno;
  return SignalResult::kRefused;
}

bool ProcessHandle::HasEnded() const {
  // A pidfd becomes readable when its process ends, even before it is reaped. The zero timeout
  // makes this a check that does not block.
  pollfd entry{fd_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::optional<int> ProcessHandle::Reap() {
  if (!child_) return std::nullopt;
  siginfo_t info{};
  // Blocks until the child ends; only an interruption by a signal is retried.
  while (::waitid(P_PIDFD, static_cast<id_t>(fd_.get()), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  child_ = false;
  // An exit with 3 gives 3, while a death by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

std::vector<pid_t> ListProcesses() {
  std::vector<pid_t> ids;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return ids;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    // Process folders in /proc have purely numeric names; entries such as "self" or "meminfo" are
    // skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    ids.push_back(static_cast<pid_t>(std::stol(std::string(name))));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat status {};
  // stat follows symbolic links, so two paths to one file give the same device and inode.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> ExecutableOf(pid_t pid) {
  struct stat status {};
  // The exe link still leads to the program's file after that was deleted or replaced. A link
  // count of 0 shows this, and the identity is then withheld.
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &status) != 0 || status.st_nlink == 0) {
    return std::nullopt;
  }
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace kd
