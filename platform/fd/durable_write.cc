/*
 * Replaces files so that a reader finds the old content or the new one. A staged replacement opens
 * or duplicates the target's folder, writes a temporary file there and later renames it over the
 * target; temporary file, mode lookup and rename share that one folder descriptor. The batch
 * function drives many of these through write-back, flush, rename and folder flush in that order,
 * and the single-file functions are batches of one. Errors travel as errno up to the point where
 * they become a ReplaceFileError. Two test hooks, shared by all threads, sit behind one mutex.
 */
#include "platform/fd/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// A view, not a copy: `text` has to outlive every use of the span.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[noreturn]] void Fail(ReplaceFileError::Step step, int error, const std::string& what,
                       const std::filesystem::path& file) {
  throw ReplaceFileError(step, error, what + " " + file.string());
}

std::mutex failure_mutex;  // guards failure_hook and sync_hook
std::function<bool(const std::filesystem::path&)> failure_hook;
std::function<int(int)> sync_hook;

std::filesystem::path ReplacedFileFolder(const std::filesystem::path& path) {
  // A bare file name has no parent path, and an empty path cannot be opened, so the current folder
  // stands in.
  return path.has_parent_path() ? path.parent_path() : ".";
}

// The hook runs with failure_mutex held, so it must not set either hook itself: the mutex is not
// recursive.
bool FailsForTesting(const std::filesystem::path& path) {
  std::lock_guard lock(failure_mutex);
  return failure_hook && failure_hook(path);
}

// Never a setuid, setgid or sticky bit, and a new file at most readable by all and writable by its owner
// (by its group too in a folder shared with it).
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kWidestGivenMode = 0644;

// In a folder shared with its group the group's bits follow the owner's, so that no account of the group
// narrows away another's access (see FileModeIn).
mode_t ModeOfReplacement(int folder, const std::string& name, mode_t mode, ModeRule rule) {
  struct stat where {};
  // A folder whose status cannot be read counts as not shared, which leads to the narrower modes.
  const bool shared = ::fstat(folder, &where) == 0 && SharedWithGroup(where);
  struct stat old {};
  if (rule == ModeRule::kKeepReplaced && ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(old.st_mode)) {
    // The old mode can only lose bits: 0664 replaced with mode 0600 gives 0600, while 0400
    // replaced with 0644 stays 0400. The 0644 cap is not applied here, so 0664 with mode 0666
    // keeps its group write bit.
    const mode_t kept = old.st_mode & mode & kPermissionBits;
    return shared ? FileModeIn(where, kept) : kept;
  }
  return shared ? FileModeIn(where, mode) : mode & kWidestGivenMode;
}

// A descriptor of its own for the folder, when `name` is a name in it; -1 with errno set otherwise.
UniqueFd FolderOfName(int folder, std::string_view name) {
  // A name that is empty, a dot name or holds a slash would lead out of the folder or name no file
  // in it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  // The duplicate lets the caller close its own descriptor while the replacement is still under
  // way; ReplaceFilesAtomically does so for anchored files.
  return UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
}

// Tries of a unique temporary name before giving up; each collision is one chance in 62^6.
constexpr int kTemporaryNameTries = 100;

std::string TemporaryName(const std::string& name) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator a thread needs no lock. Uniqueness does not rest on it: the O_EXCL open detects
  // a name already taken.
  thread_local std::mt19937 generator{std::random_device{}()};
  // Hidden, so that listings of the folder pass over a temporary file a crash left behind.
  std::string temporary = "." + name + ".";
  for (int i = 0; i < 6; ++i) temporary += kLetters[generator() % kLetters.size()];
  return temporary;
}

}  // namespace

void SetReplaceFileFailureForTesting(std::function<bool(const std::filesystem::path&)> fails) {
  std::lock_guard lock(failure_mutex);
  failure_hook = std::move(fails);
}

void SetFolderSyncHookForTesting(std::function<int(int folder)> hook) {
  std::lock_guard lock(failure_mutex);
  sync_hook = std::move(hook);
}

// On failure a part of the bytes may already be in the file, and the file position has moved past
// them.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;  // no progress would loop forever
      return false;
    }
    // Drops what was taken: of 10 bytes with 4 written, the next call gets the last 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, AsBytes(bytes)); }

std::optional<std::string> ReadAll(int fd, std::size_t max_bytes) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Written as a subtraction because a sum could overflow with the default limit; bytes.size()
    // never exceeds max_bytes, so it cannot wrap. With a limit of 100000, a first read of 65536
    // leaves 34464, and a second of 40000 fails. Exactly max_bytes passes.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) {
      errno = EFBIG;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// The list's array lives only as long as the caller's expression, which is enough: the pieces are
// written before the constructor returns and no span is kept.
StagedReplacement::StagedReplacement(const std::filesystem::path& path,
                                     std::initializer_list<std::span<const std::uint8_t>> pieces, mode_t mode)
    : StagedReplacement(path, std::span(pieces.begin(), pieces.size()), mode) {}

StagedReplacement::StagedReplacement(const std::filesystem::path& path,
                                     std::span<const std::span<const std::uint8_t>> pieces, mode_t mode, ModeRule rule)
    : StagedReplacement(OpenFolder(ReplacedFileFolder(path)), path, pieces, mode, rule) {}

StagedReplacement::StagedReplacement(int folder, const std::filesystem::path& path,
                                     std::span<const std::span<const std::uint8_t>> pieces, mode_t mode, ModeRule rule)
    : StagedReplacement(FolderOfName(folder, path.filename().string()), path, pieces, mode, rule) {}

// The other constructors end here, with `folder` holding no descriptor when opening or duplicating
// it failed.
StagedReplacement::StagedReplacement(UniqueFd folder, std::filesystem::path path,
                                     std::span<const std::span<const std::uint8_t>> pieces, mode_t mode, ModeRule rule)
    : path_(std::move(path)), folder_(std::move(folder)) {
  using Step = ReplaceFileError::Step;
  // Read first, before later calls can overwrite it; it means something only when folder_ holds no
  // descriptor.
  const int folder_error = errno;  // of the folder's opening, when it failed
  name_ = path_.filename().string();
  if (FailsForTesting(path_)) Fail(Step::kCreateTemporary, EACCES, "cannot create a temporary file beside", path_);
  if (folder_.get() < 0) Fail(Step::kCreateTemporary, folder_error, "cannot create a temporary file beside", path_);
  // Looked up before the temporary file is made, while the old file is still in the target's
  // place.
  mode = ModeOfReplacement(folder_.get(), name_, mode, rule);

  // Only a taken name is worth another try. After the loop errno is still that of the last openat,
  // EEXIST when all tries collided.
  for (int attempt = 0; attempt < kTemporaryNameTries && fd_ < 0; ++attempt) {
    std::string temporary = TemporaryName(name_);
    // 0600 keeps the content from other accounts until the final mode is set, and O_EXCL refuses
    // an existing file or link of that name.
    fd_ = ::openat(folder_.get(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = std::move(temporary);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) Fail(Step::kCreateTemporary, errno, "cannot create a temporary file beside", path_);
  // fchmod, not the creation mode, so that the umask does not narrow the old file's bits. A file system that
  // keeps no modes may refuse: the new file is then kept as it shows it.
  if (!SetFileMode(fd_, mode)) Abandon(Step::kWrite, "cannot set the mode of");
  for (const std::span<const std::uint8_t> piece : pieces) {
    if (!WriteAll(fd_, piece)) Abandon(Step::kWrite, "cannot write");
  }
}

// Covers a replacement dropped between staging and Commit. After Abandon temporary_ is empty and
// after Commit committed_ is set, so neither leads to a second unlink.
StagedReplacement::~StagedReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

// Cleans up by itself because the constructor calls it too, and an object whose constructor throws
// gets no destructor call.
void StagedReplacement::Abandon(ReplaceFileError::Step step, const char* what) {
  // Saved before close and unlinkat, which may set errno themselves.
  const int error = errno;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  temporary_.clear();
  Fail(step, error, what, path_);
}

// A length of 0 means up to the end of the file. This neither waits nor writes the file's
// metadata, so it does not replace Flush.
void StagedReplacement::StartWriteBack() { ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

void StagedReplacement::Flush() {
  if (::fsync(fd_) != 0) Abandon(ReplaceFileError::Step::kWrite, "cannot flush");
}

void StagedReplacement::Commit() {
  // fd_ is cleared before the result is known, so that a failed close is not repeated by Abandon
  // or the destructor on a number that may by then belong to another file.
  if (::close(std::exchange(fd_, -1)) != 0) Abandon(ReplaceFileError::Step::kWrite, "cannot close");
  if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0) {
    Abandon(ReplaceFileError::Step::kRename, "cannot replace");
  }
  // temporary_ still holds the old name; this flag keeps the destructor from unlinking it.
  committed_ = true;
}

bool SyncFolder(int folder) {
  std::function<int(int)> hook;
  {
    std::lock_guard lock(failure_mutex);
    // Copied out so that the hook runs without the lock and may set hooks itself.
    hook = sync_hook;
  }
  if (hook) {
    if (const int error = hook(folder); error != 0) {
      errno = error;
      return false;
    }
  }
  // EINVAL: a file system that cannot flush folders; there is nothing more to do.
  return ::fsync(folder) == 0 || errno == EINVAL;
}

void FlushFolder(int folder, const std::filesystem::path& replaced) {
  if (!SyncFolder(folder)) {
    // Taken before the other calls, which could change errno.
    const std::string reason = std::generic_category().message(errno);
    std::fprintf(stderr, "cannot flush the folder %s after replacing %s: %s\n", ReplacedFileFolder(replaced).c_str(),
                 replaced.filename().c_str(), reason.c_str());
  }
}

// Qualified because the bare name would find this member instead of the free function.
void StagedReplacement::FlushFolder() const { kd::FlushFolder(folder_.get(), path_); }

// Device and inode decide, so two spellings of one folder match. A failed fstat answers false,
// which costs only one more flush.
bool StagedReplacement::SameFolder(const StagedReplacement& other) const {
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(folder_.get(), &mine) == 0 && ::fstat(other.folder_.get(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void ReplaceFilesAtomically(std::span<const FileReplacement> files, FolderSync sync) {
  // Destroyed uncommitted when a required file throws, which removes every temporary file.
  std::vector<std::optional<StagedReplacement>> staged(files.size());
  // Runs one step over the files still staged. A best-effort file that fails is reset, so later
  // steps pass over it; a required one rethrows, and unwinding destroys the rest.
  const auto each = [&](auto step) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!staged[i]) continue;
      try {
        step(*staged[i]);
      } catch (const ReplaceFileError&) {
        if (files[i].need == FileReplacement::Need::kRequired) throw;
        staged[i].reset();
      }
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      if (files[i].folder >= 0) {
        staged[i].emplace(files[i].folder, files[i].path, files[i].pieces, files[i].mode, files[i].mode_rule);
      } else if (!files[i].anchor.empty()) {
        // Closed at the end of this branch; the staged file works on its duplicate.
        const UniqueFd folder = OpenFolderToWrite(files[i].anchor, ReplacedFileFolder(files[i].path));
        if (folder.get() < 0) {
          Fail(ReplaceFileError::Step::kCreateTemporary, errno, "cannot open the folder of", files[i].path);
        }
        staged[i].emplace(folder.get(), files[i].path, files[i].pieces, files[i].mode, files[i].mode_rule);
      } else {
        staged[i].emplace(files[i].path, files[i].pieces, files[i].mode, files[i].mode_rule);
      }
    } catch (const ReplaceFileError&) {
      // A constructor that threw leaves its slot empty, which is how the later passes know to skip
      // a best-effort file.
      if (files[i].need == FileReplacement::Need::kRequired) throw;
    }
  }
  each([](StagedReplacement& file) { file.StartWriteBack(); });
  each([](StagedReplacement& file) { file.Flush(); });
  // Renames start only after the flush pass, so a required file that cannot be flushed stops the
  // batch with no target touched.
  each([](StagedReplacement& file) { file.Commit(); });

  if (sync == FolderSync::kSkip) return;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!staged[i]) continue;
    // Looks only at earlier slots: for files in folders A, B and A, the first two are flushed and
    // the third finds its folder done.
    const bool synced = std::any_of(staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(i),
                                    [&](const auto& earlier) { return earlier && earlier->SameFolder(*staged[i]); });
    if (!synced) staged[i]->FlushFolder();
  }
}

void ReplaceFileAtomically(const std::filesystem::path& path,
                           std::initializer_list<std::span<const std::uint8_t>> pieces, mode_t mode, FolderSync sync) {
  const FileReplacement one{.path = path, .pieces = std::span(pieces.begin(), pieces.size()), .mode = mode};
  ReplaceFilesAtomically({&one, 1}, sync);
}

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode, FolderSync sync) {
  // The braces make a one-piece list and so pick the overload above rather than this one again.
  ReplaceFileAtomically(path, {AsBytes(bytes)}, mode, sync);
}

UniqueFd OpenFileBelow(const std::filesystem::path& anchor, const std::filesystem::path& file, int flags, mode_t mode,
                       FolderRefusal* refusal) {
  const UniqueFd folder = OpenFolderToWrite(anchor, file.has_parent_path() ? file.parent_path() : ".", refusal);
  if (folder.get() < 0) return UniqueFd();
  return OpenFileIn(folder.get(), file.filename().string(), flags, mode);
}

void ReplaceFileBelow(const std::filesystem::path& anchor, const std::filesystem::path& path, std::string_view bytes,
                      mode_t mode, FolderSync sync) {
  // A named local, since the replacement below points at it until the call returns.
  const std::span<const std::uint8_t> piece = AsBytes(bytes);
  const FileReplacement one{.path = path, .anchor = anchor, .pieces = {&piece, 1}, .mode = mode};
  ReplaceFilesAtomically({&one, 1}, sync);
}

void ReplaceFileAtomically(int folder, const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           mode_t mode, FolderSync sync) {
  const FileReplacement one{.path = path, .folder = folder, .pieces = {&bytes, 1}, .mode = mode};
  ReplaceFilesAtomically({&one, 1}, sync);
}

}  // namespace kd
