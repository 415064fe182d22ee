#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace kd::testing {

// Run-time folders (XDG_RUNTIME_DIR) for the programs a test runs as other accounts: one for each account, made
// at its first use, fresh, 0700 and that account's own, and removed with everything in it when this goes.
// Without one a window toolkit falls back on a folder named after the account in /tmp ("/tmp/runtime-" for a
// test account without a name), which that account shares with every other test, and which the first account
// to make it owns, so another account's program complains and finds no run-time folder of its own.
class RuntimeFolders {
 public:
  RuntimeFolders() = default;
  ~RuntimeFolders();
  RuntimeFolders(const RuntimeFolders&) = delete;
  RuntimeFolders& operator=(const RuntimeFolders&) = delete;

  // The account's folder; throws std::runtime_error when it cannot be made.
  const std::filesystem::path& For(uid_t uid, gid_t gid);
  // "XDG_RUNTIME_DIR=<the account's folder>", for a program's environment.
  std::string Variable(uid_t uid, gid_t gid) { return "XDG_RUNTIME_DIR=" + For(uid, gid).string(); }

 private:
  std::map<uid_t, std::filesystem::path> folders_;
};

}  // namespace kd::testing
