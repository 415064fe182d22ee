#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kd {

// Another program's lock on a file, held by a process of its own until this object goes: the process takes
// the ids of `account` (root's test uids, its group `group` alone) when given, opens the file (a folder too),
// locks it and runs `program` (a copy of sleep(1) or sleep itself, given "infinity") with the descriptor kept,
// so the holder's program is that file and its account the one given, as for any program another account
// starts. The process is killed and reaped at destruction.
class HeldLock {
 public:
  enum class Kind {
    kFlockShared,
    kFlockExclusive,
    kByteRead,         // an open-file-description read lock on the byte `offset`, as the programs' guards take
    kProcessByteRead,  // the same with a process's record lock (F_SETLK), which names its pid
  };

  struct Account {
    uid_t uid;
    gid_t group;
  };

  HeldLock(const std::filesystem::path& file, Kind kind, off_t offset = 0,
           std::optional<Account> account = std::nullopt, const std::filesystem::path& program = "/bin/sleep");
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Empty once the lock is held; else why not (the holder's step that failed and its error).
  const std::string& Failure() const { return failure_; }
  pid_t Pid() const { return pid_; }
  // Ends the holder, which lets the lock go.
  void Release();

 private:
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace kd
