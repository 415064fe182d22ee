#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace kd::testing {

// A process of another account that holds advisory locks (flock) on files until it is let go, as `flock -s`
// run by any account that may read them would. The files are opened before the process takes the account's
// ids, so folders that account may not search do not matter; the locks are taken as that account. It keeps no
// other file of the test open. Root only.
class OutsideLocks {
 public:
  static constexpr uid_t kAccount = 4244;

  // Starts the process and waits (20 s at most) until it holds every lock, shared or exclusive (LOCK_SH,
  // LOCK_EX).
  OutsideLocks(const std::vector<std::filesystem::path>& files, int operation);
  // Lets go.
  ~OutsideLocks();
  OutsideLocks(const OutsideLocks&) = delete;
  OutsideLocks& operator=(const OutsideLocks&) = delete;

  // The process holds every lock.
  bool Held() const { return held_; }
  // Ends the process, which closes its files, and waits for it: its locks and its open files are gone.
  // False when it did not end within 20 s or not as expected.
  bool LetGo();

 private:
  pid_t child_ = -1;
  int release_ = -1;  // closing it lets the process go
  bool held_ = false;
};

}  // namespace kd::testing
