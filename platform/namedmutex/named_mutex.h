#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd/file_lock.h"
#include "platform/fd/lock_holder.h"
#include "platform/fd/unique_fd.h"
#include "platform/root/system_root.h"

namespace kd {

// A mutex that every program on one system root sees, whichever account of the root's group runs it: a read
// lock (an open-file-description lock) on one byte of the root folder itself, at Offset(name). Only the
// root's owner can rename, remove or re-mode that folder, and nothing of the mutex lies in it for another
// account to change or to plant. The kernel drops it when the holding process ends, however it ends; the
// descriptor is close-on-exec, so a program this one starts never holds it.
// The same lock on any other folder (a client's data folder, a drive's folder) guards that folder for every
// program that takes it there, whichever root names the folder: the `folder` forms, whose texts name the
// folder by `what` ("the data folder") where the root's say "the system root".
class NamedMutex {
 public:
  // How long a taker waits for the root folder's short exclusive flock, which orders two takers: held past
  // this by anyone, it is not a taker's.
  static constexpr std::chrono::milliseconds kOrderWait = kLockWait;

  // Who holds a mutex that TryCreate found held, for the refusal.
  struct Held {
    LockHolder holder;
    // The holder runs this very program, or a program of the suite from this program's folder: it is known to
    // be another copy or a program that excludes this one, so the programs' own "already started" words fit.
    bool by_suite_program = false;
    // "named mutex NAME: the system root ROOT is locked by pid 1234 (uid 4301 (alice), /usr/bin/flock)", or
    // "... by another process" where the system does not tell.
    std::string text;
  };

  // The owning handle, or nothing while any process (this one included, by another handle) holds the mutex.
  // Throws std::system_error naming the mutex, the root folder and the reason when the folder cannot be opened
  // or locked (a file system without locks says ENOLCK), and LockWaitExpired naming the holder when its flock
  // stays taken `order_wait`.
  static std::optional<NamedMutex> TryCreate(const SystemRoot& root, std::string_view name,
                                             std::chrono::milliseconds order_wait = kOrderWait);
  // The mutex `name` on `folder` (links on its path followed), `what` naming the folder in every text; the
  // errors and the refusal say "named mutex NAME: WHAT FOLDER ...".
  static std::optional<NamedMutex> TryCreate(const std::filesystem::path& folder, std::string_view what,
                                             std::string_view name, std::chrono::milliseconds order_wait = kOrderWait);
  // The same on a folder open already (any descriptor of it, O_PATH too): the handle opens the folder again
  // for a description of its own, so the caller's descriptor neither carries the lock nor loses it; `path`
  // names it in texts.
  static std::optional<NamedMutex> TryCreate(int folder, const std::filesystem::path& path, std::string_view what,
                                             std::string_view name, std::chrono::milliseconds order_wait = kOrderWait);
  // The writers' form, for a folder that only the accounts that may write it guard (a drive's folder): a
  // write lock (an open-file-description lock) on the byte Offset(name) of the file WritersFile(name) in the
  // open `folder`, opened for writing: made (0660) where it is missing, never through a link, and taken only as a
  // regular file. A file of a second link (a copy made with cp -al) guards two folders: while another holds it
  // the folder counts as held, else the folder gets a file of its own, locked before it takes the name. An account that
  // may only read the folder can neither make nor open it so, and without the group's write it cannot even open it to
  // read. A write lock is had or refused at once: no order lock, no wait. Nothing while another description (this
  // process's too) holds or reads the byte, `held` then naming the holder. Throws std::system_error naming the mutex,
  // the folder and the file when the file cannot be opened for writing, is not a regular file, or cannot be locked.
  static std::optional<NamedMutex> TryCreateForWriters(int folder, const std::filesystem::path& path,
                                                       std::string_view what, std::string_view name,
                                                       Held* held = nullptr);
  // A writers' form judged again (JudgeAgainForWriters).
  enum class Judgement {
    kHeld,     // its name still names the file locked, of one link
    kPutBack,  // it did not (a member removed, replaced or linked it): a file of its own is locked at the name now
    kTaken,    // it did not, and another holds the file at the name now: `held` names it; this handle holds nothing
  };
  // For a handle of TryCreateForWriters: whether the file's name in the folder, opened without following a link,
  // is still the file this handle locks (device and inode) with one link. Where it is not, the guard is taken again
  // as TryCreateForWriters takes it, the old lock kept meanwhile unless the name still shows its file (then under a
  // second link); throws as TryCreateForWriters does for what a writer planted at the name.
  Judgement JudgeAgainForWriters(Held* held = nullptr);
  // Whether some process holds the writers' form of `name` on `folder`; false where its file is not there.
  static bool ExistsForWriters(const std::filesystem::path& folder, std::string_view name);
  // The name of the writers' form's file: ".Kaleidan_drive.lock" for "Global\\Kaleidan_drive".
  static std::string WritersFile(std::string_view name);
  // Whether some process holds it; asking takes nothing, so it never makes a concurrent TryCreate fail.
  static bool Exists(const SystemRoot& root, std::string_view name);
  static bool Exists(const std::filesystem::path& folder, std::string_view name);
  // Who holds it now (FindLockHolder); "another process" when it has just been let go.
  static Held WhoHolds(const SystemRoot& root, std::string_view name);
  static Held WhoHolds(const std::filesystem::path& folder, std::string_view what, std::string_view name);
  // Whether process `pid` runs this very program or a program of the suite (by name) in `folder`, comparing
  // program files by device and inode. A process of another account runs what this one cannot see (except
  // for root): not known.
  static bool RunsSuiteProgram(pid_t pid, const std::filesystem::path& folder);
  // The byte of the root folder that stands for `name`: 62 bits of its 64-bit FNV-1a hash. The run scripts
  // look for the client's in the kernel's lock table.
  static off_t Offset(std::string_view name);

  // One line when the folder lies on a network or FUSE file system (NFS, CIFS, FUSE), whose locks the kernel
  // of another host that shares it does not see: the mutex holds on this host only.
  std::optional<std::string> HostOnlyNotice() const;

  // The folder the mutex is held on, as it was named.
  const std::filesystem::path& Folder() const { return path_; }

 private:
  NamedMutex(UniqueFd folder, std::filesystem::path path, std::string what)
      : folder_(std::move(folder)), path_(std::move(path)), what_(std::move(what)) {}

  static std::optional<NamedMutex> Take(UniqueFd folder, const std::filesystem::path& path, std::string_view what,
                                        std::string_view name, std::chrono::milliseconds order_wait);

  UniqueFd folder_;  // the writers' form: its file
  std::filesystem::path path_;
  std::string what_;
  // The writers' form: its folder (O_PATH) and the mutex's name, to judge it again.
  UniqueFd writers_folder_;
  std::string name_;
};

}  // namespace kd
