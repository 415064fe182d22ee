#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fd/folder_primitives.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// Writes every byte, going on after short writes and interrupted calls. False with errno set otherwise.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);
bool WriteAll(int fd, std::string_view bytes);

// Reads from the current position to the end of the file. Nothing, with errno set, when a read fails, and
// with EFBIG when there are more than `max_bytes` (at most that many plus one read's worth are read).
std::optional<std::string> ReadAll(int fd, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Whether ReplaceFileAtomically flushes the folder after the rename. Skipping it suits a writer that makes
// many files in one folder and flushes the folder once itself.
enum class FolderSync { kSync, kSkip };

// A replacement that failed before it took effect; the old file is as it was and no temporary file remains.
class ReplaceFileError : public std::system_error {
 public:
  enum class Step { kCreateTemporary, kWrite, kRename };
  ReplaceFileError(Step step, int error, const std::string& what)
      : std::system_error(error, std::generic_category(), what), step_(step) {}
  Step step() const { return step_; }

 private:
  Step step_;
};

// Which mode the new content gets. kKeepReplaced: a regular file in the target's place keeps its own mode
// narrowed to `mode` (seen with lstat, so never a link's target's), so that a file once widened by hand is
// narrowed again and one kept narrower by hand stays so; anything else, a link included, counts as no file
// and the content gets `mode`. kGiven: always `mode`, for a copy that takes its source's mode. Either way the
// setuid, setgid and sticky bits are dropped, a given mode is narrowed to at most 0644, and the umask
// plays no part. In a folder shared with its group (setgid and group-writable) the group's bits follow the
// owner's and others get none (FileModeIn): 0600 and 0644 give 0660. On a file system that keeps no modes
// (FAT, exFAT, CIFS, FUSE) the change may be refused (SetFileMode): the new file is kept with the mode it
// shows, which is no failure.
enum class ModeRule { kKeepReplaced, kGiven };

// Replaces `path` with `pieces`, written one after another, so that a crash at any moment leaves either the
// old file or the new one, never a mixture: a unique temporary file beside the target (so two programs
// saving at once never share one), write, fsync, the mode by ModeRule::kKeepReplaced, rename over the
// target (a link in its place is replaced, never followed), then fsync the folder.
// The rename is the commit point. A failure before it removes the temporary file, leaves the old file and
// throws ReplaceFileError. A failed folder fsync after it is logged on standard error and the call
// succeeds: the new content is in place, and reporting failure would make callers retry or roll back a
// change that took effect.
void ReplaceFileAtomically(const std::filesystem::path& path,
                           std::initializer_list<std::span<const std::uint8_t>> pieces, mode_t mode,
                           FolderSync sync = FolderSync::kSync);
void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           FolderSync sync = FolderSync::kSync);
// The same for the file named by the last name of `path` in the open folder `folder` (the rest of `path`
// only names it in texts): the temporary file, the mode's look at the old file and the rename all stay in
// that folder, whatever happens to the path that led there.
void ReplaceFileAtomically(int folder, const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           mode_t mode, FolderSync sync = FolderSync::kSync);

// The same for `path` below `anchor` (the system root, a photo folder): its folder is opened as the programs
// write into it (OpenFolderToWrite), each folder on the way judged against the anchor, and the whole
// replacement stays in it. A refused folder fails at the first step with EPERM.
void ReplaceFileBelow(const std::filesystem::path& anchor, const std::filesystem::path& path, std::string_view bytes,
                      mode_t mode, FolderSync sync = FolderSync::kSync);

// Opens `file` below `anchor` (the system root, a photo or print folder): OpenFileIn in its folder, opened as
// the programs write into it (OpenFolderToWrite), every folder on the way judged against the anchor; a refused
// one gives EPERM, named in `refusal` when given. Elsewhere the folder is taken as it is.
UniqueFd OpenFileBelow(const std::filesystem::path& anchor, const std::filesystem::path& file, int flags,
                       mode_t mode = 0, FolderRefusal* refusal = nullptr);

// One file of ReplaceFilesAtomically. A best-effort file that fails is left as it was and the others go on.
struct FileReplacement {
  enum class Need { kRequired, kBestEffort };
  std::filesystem::path path;
  int folder = -1;                 // an open folder holding the path's last name, or -1 (see ReplaceFileAtomically)
  std::filesystem::path anchor{};  // with no open folder: the anchor its folder is judged against (ReplaceFileBelow)
  std::span<const std::span<const std::uint8_t>> pieces;
  mode_t mode = 0600;
  Need need = Need::kRequired;
  ModeRule mode_rule = ModeRule::kKeepReplaced;
};

// Replaces several files in one pass, each by the rule of ReplaceFileAtomically (after a crash each file is
// wholly old or wholly new), paying the disk's waits once rather than once a file: every temporary file
// is written and its write-back started before the first flush, then each is flushed, then renamed, then
// each folder is flushed once. A required file that fails before the renames throws ReplaceFileError and
// no file changes; one that fails at its rename throws with the files before it already replaced. No
// temporary file remains either way.
void ReplaceFilesAtomically(std::span<const FileReplacement> files, FolderSync sync = FolderSync::kSync);

// fsync of the open folder `folder` after a file in it (`replaced`, named in the text) was replaced; a
// failure is written to standard error (see ReplaceFileAtomically).
void FlushFolder(int folder, const std::filesystem::path& replaced);
// fsync of the open folder `folder`, for a caller that reports a failure itself (the recorder, whose
// checkpoint a failed folder flush fails). A file system that cannot flush folders (EINVAL) counts as done.
// False with errno set otherwise.
bool SyncFolder(int folder);

// Called by SyncFolder (and so by every folder flush of this file) with the folder before it is flushed: 0
// flushes it, an error fails the flush with that error without flushing. For the tests of the order of
// flushes and of a failed one. Null (the default) flushes every folder.
void SetFolderSyncHookForTesting(std::function<int(int folder)> hook);

// A replacement in two steps, for a writer that replaces many files at once and starts all their
// write-backs before it waits for the first: the constructor writes the new content to a unique hidden
// temporary file beside `path` (not flushed), Commit renames it over `path`. The caller puts the temporary
// file on the disk before Commit (Flush) and flushes the folder when the rename itself must survive a
// power cut. Destroyed uncommitted, the temporary file is
// removed and the old file stays. Failures throw ReplaceFileError, as ReplaceFileAtomically does.
class StagedReplacement {
 public:
  StagedReplacement(const std::filesystem::path& path, std::initializer_list<std::span<const std::uint8_t>> pieces,
                    mode_t mode);
  StagedReplacement(const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces,
                    mode_t mode, ModeRule rule = ModeRule::kKeepReplaced);
  // The path's last name in the open folder `folder`: nothing of the replacement leaves that folder.
  StagedReplacement(int folder, const std::filesystem::path& path,
                    std::span<const std::span<const std::uint8_t>> pieces, mode_t mode,
                    ModeRule rule = ModeRule::kKeepReplaced);
  ~StagedReplacement();
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;

  // Starts the write-back of the temporary file without waiting for it, so that flushes of several files
  // overlap; a failure shows in Flush.
  void StartWriteBack();
  // fsync of the temporary file.
  void Flush();
  // Closes the temporary file and renames it over the target; once only.
  void Commit();
  // fsync of the target's folder; a failure is written to standard error (see ReplaceFileAtomically).
  void FlushFolder() const;
  // Whether the two targets lie in the same folder.
  bool SameFolder(const StagedReplacement& other) const;

 private:
  StagedReplacement(UniqueFd folder, std::filesystem::path path, std::span<const std::span<const std::uint8_t>> pieces,
                    mode_t mode, ModeRule rule);
  [[noreturn]] void Abandon(ReplaceFileError::Step step, const char* what);

  std::filesystem::path path_;  // for the texts and the test hook
  UniqueFd folder_;             // the target's folder
  std::string name_;            // the target's name in folder_
  std::string temporary_;       // the temporary file's name in folder_
  int fd_ = -1;
  bool committed_ = false;
};

// Makes every ReplaceFileAtomically of a path for which `fails` answers true fail at its first step, with
// EACCES, as a folder that cannot be written would (permission bits stop nothing for root). Null restores.
void SetReplaceFileFailureForTesting(std::function<bool(const std::filesystem::path&)> fails);

}  // namespace kd
