#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "platform/fd/unique_fd.h"

namespace kd {

// One process held through a process file descriptor, so a signal or a wait can never reach another
// process that later got the same id.
class ProcessHandle {
 public:
  enum class SignalResult { kSent, kEnded, kRefused };

  // Starts `program` as Spawn does (no arguments, no shell, no PATH, the caller's environment, no
  // descriptor above 2 inherited) in `working_folder`; the errno of the failure otherwise.
  static std::variant<ProcessHandle, int> Start(const std::filesystem::path& program,
                                                const std::filesystem::path& working_folder);
  // Starts `program` as SpawnOnChannel does, `channel` its standard input and output.
  static std::variant<ProcessHandle, int> StartOnChannel(const std::filesystem::path& program, int channel);
  // A handle on a process this one did not start; nothing when it has gone or cannot be opened.
  static std::optional<ProcessHandle> Open(pid_t pid);

  ProcessHandle(ProcessHandle&&) noexcept = default;
  ProcessHandle& operator=(ProcessHandle&&) noexcept = default;

  pid_t Id() const { return pid_; }
  int Descriptor() const { return fd_.get(); }
  bool IsChild() const { return child_; }

  // kEnded when the process has already ended (ESRCH); kRefused with `error` set otherwise.
  SignalResult Signal(int signal, int* error = nullptr) const;
  bool HasEnded() const;
  // Collects an own child's exit status and returns its exit code (128 + signal when a signal ended it);
  // waits for the end. Nothing for an adopted process, whose parent reaps it.
  std::optional<int> Reap();

 private:
  ProcessHandle(UniqueFd fd, pid_t pid, bool child) : fd_(std::move(fd)), pid_(pid), child_(child) {}
  // The handle of a child just started, or the errno; a child that cannot be held is killed and reaped.
  static std::variant<ProcessHandle, int> HoldChild(pid_t pid);

  UniqueFd fd_;
  pid_t pid_;
  bool child_;
};

// A file as the kernel knows it: the same pair is the same file, whatever path reached it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` names, links followed; nothing when it cannot be reached.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);
// The ids of the proc file system's processes, ascending.
std::vector<pid_t> ListProcesses();
// The file a process runs, through its "exe" link (so also a file reached through another mount or another
// name); nothing when the link cannot be followed (another user's process, a zombie) or the file was
// deleted since.
std::optional<FileIdentity> ExecutableOf(pid_t pid);

}  // namespace kd
