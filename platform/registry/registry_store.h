#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd/file_lock.h"
#include "platform/registry/registry_tree.h"

namespace kd {

// The registry of the system root: one text file shared by every program on that root.
// A lock file beside it ("<file>.lock") is held with flock, shared to read and exclusive to change;
// each call reloads the file when another program changed it since this object last read it, so one
// program's change is seen by the next call of another. Every change replaces the file whole through
// ReplaceFileAtomically (a new file gets mode 0600, 0660 in a folder shared with its group, as the lock
// does): a crash at any step leaves either the old file or the new one, never a mixture.
// The file and its lock are opened through the one door in the folder that holds them (the system root, its
// own anchor): a regular file of one link, a symbolic link followed only where no account but this one and
// root may write the root; anything else is refused with FileRefusalText's words.
// A file that is missing reads as an empty registry. Failures (the folder cannot be reached, a write
// fails, the file is refused, larger than kLargestFile or not in the registry's form) throw
// std::system_error; a lock that another program holds past kLockWait throws LockWaitExpired, whose line names
// the lock file and its holder. A failed change leaves the old file as it was. One object may be shared by the threads
// of a process; it serialises their calls.
class RegistryStore {
 public:
  // The most bytes of the file read: far above any registry in use, and above the 34 MB that the deepest key of
  // the longest names RegistryTree takes writes. A larger file is refused whole, never read.
  static constexpr std::size_t kLargestFile = 64 * 1024 * 1024;

  explicit RegistryStore(std::filesystem::path file);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  const std::filesystem::path& File() const { return file_; }

  // True when the key exists afterwards; with `create`, it and every missing key on its way are made (not
  // when the path is deeper or a name longer than RegistryTree allows).
  bool OpenKey(RegistryRoot root, std::string_view path, bool create);
  bool KeyExists(RegistryRoot root, std::string_view path);
  bool ValueExists(RegistryRoot root, std::string_view path, std::string_view name);
  std::optional<RegistryValue> ReadValue(RegistryRoot root, std::string_view path, std::string_view name);
  // Nothing when the value is missing or holds an integer.
  std::optional<std::string> ReadString(RegistryRoot root, std::string_view path, std::string_view name);
  // Nothing when the value is missing or holds a text.
  std::optional<std::int32_t> ReadInteger(RegistryRoot root, std::string_view path, std::string_view name);
  // False when the key does not exist.
  bool WriteString(RegistryRoot root, std::string_view path, std::string_view name, std::string_view value);
  bool WriteInteger(RegistryRoot root, std::string_view path, std::string_view name, std::int32_t value);
  // Writes every value in one change (one file rewrite), so a reader sees all of them or none; with
  // `create` the key and every missing key on its way are made in the same change. False (and nothing
  // written) when the key does not exist and `create` is off, or the path breaks RegistryTree's limits.
  bool WriteValues(RegistryRoot root, std::string_view path,
                   const std::vector<std::pair<std::string, RegistryValue>>& values, bool create);
  std::vector<std::string> SubKeyNames(RegistryRoot root, std::string_view path);
  std::vector<std::string> ValueNames(RegistryRoot root, std::string_view path);
  // Removes the key with all its subkeys; false when it does not exist.
  bool DeleteKey(RegistryRoot root, std::string_view path);
  bool DeleteValue(RegistryRoot root, std::string_view path, std::string_view name);

  // A read that never waits, for the threads that must not stall (a recorder): `kLocked` while another program
  // holds the lock exclusively, `kBusy` while another caller of this process is at the store; nothing is read
  // then. With `name_holder`, `holder` names a holder found (FindLockHolder: "pid 1234 (uid ..., PROGRAM)").
  // Other failures throw as every call does.
  struct UnwaitedRead {
    enum class State { kRead, kLocked, kBusy };
    State state = State::kRead;
    std::optional<std::string> text;  // kRead: the value, nothing when missing or an integer
    std::string holder;
  };
  UnwaitedRead ReadStringUnwaited(RegistryRoot root, std::string_view path, std::string_view name, bool name_holder);

  const std::filesystem::path& LockFile() const { return lock_file_; }
  // How long a call waits for the lock file, held by another program (kLockWait). Set before other threads use
  // the store.
  std::chrono::milliseconds LockWait() const { return lock_wait_; }
  void SetLockWaitForTesting(std::chrono::milliseconds wait) { lock_wait_ = wait; }

  // When the file does not exist yet, lets `fill` preset an empty tree and writes it, all under the
  // exclusive lock, and returns true; an existing file is left untouched (false).
  bool CreateIfMissing(const std::function<void(RegistryTree&)>& fill);

 private:
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& other) const;
  };

  int LockDescriptor();
  // The lock file's flock, within lock_wait_; LockWaitExpired names the holder after it.
  FileLockGuard Lock(int operation);
  // Brings `tree_` up to the file's content; `force` reads even when the file looks unchanged.
  void Load(bool force);
  void Save(const RegistryTree& tree);
  template <typename Read>
  auto Query(Read read);
  // Runs `change` on a fresh copy of the file's tree under the exclusive lock; saves when it returns true.
  bool Change(const std::function<bool(RegistryTree&)>& change);

  const std::filesystem::path file_;
  const std::filesystem::path lock_file_;
  // The root the store lies in: its own anchor, so the file and its lock pass the one door there.
  const std::filesystem::path anchor_;
  std::chrono::milliseconds lock_wait_ = kLockWait;
  std::mutex mutex_;  // serialises this process's callers; flock only orders processes
  int lock_fd_ = -1;
  pid_t lock_owner_ = 0;  // a forked child must open its own lock file description
  std::optional<FileStamp> loaded_;
  RegistryTree tree_;
};

}  // namespace kd
