#include "inicopy/copy_settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "foundation/data_folder.h"
#include "foundation/start_failure.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"
#include "platform/root/system_root.h"

namespace kd {
namespace {

constexpr const char* kProgram = "vzk";
constexpr const char* kFileName = "Kaleidan.ini";
// What the settings store gives a new file: the client's settings hold the key password.
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR;

CopyResult Failed(const std::filesystem::path& file, int error) {
  std::cerr << "vzk: " << file.string() << ": " << std::strerror(error) << '\n';
  return {CopyResult::Outcome::kFailed, error};
}

CopyResult Refused(const std::filesystem::path& file, const char* why) {
  std::cerr << "vzk: " << file.string() << ": not copied: " << why << '\n';
  return {CopyResult::Outcome::kRefused};
}

// The door's refusal of a file in the data folder, in the words every program uses.
CopyResult RefusedInDataFolder(const std::filesystem::path& file, int error, const FolderRefusal* folder) {
  SayOnStandardError(kProgram, "", FileRefusalText(file, error, folder));
  return {CopyResult::Outcome::kRefused};
}

// Why the door refused the source.
const char* SourceRefusal(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link";
    case EMLINK:
      return "more than one link";
    default:  // EINVAL
      return "not a regular file";
  }
}

}  // namespace

CopyResult CopySettingsFile(const SystemRoot& root, const std::filesystem::path& current_folder) {
  std::string why;
  const std::filesystem::path data_folder = ForceDataFolder(root, &why);
  if (!why.empty()) {
    SayStartFailed(kProgram, why);
    return {CopyResult::Outcome::kNoDataFolder};
  }
  const std::filesystem::path source = current_folder / kFileName;
  const std::filesystem::path target = data_folder / kFileName;

  // The user's own folder and file, yet never through a link: one could name any file the user may read,
  // another user's private one or one of /proc. A regular file of one link, never waited on.
  const UniqueFd here = OpenFolder(current_folder);
  if (here.get() < 0) return Failed(current_folder, errno);
  const UniqueFd in = OpenRegularBeneath(here.get(), kFileName, O_RDONLY);
  if (in.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {CopyResult::Outcome::kNothingToCopy};
    if (errno == ELOOP || errno == EMLINK || errno == EINVAL) return Refused(source, SourceRefusal(errno));
    return Failed(source, errno);
  }
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0) return Failed(source, errno);
  if (static_cast<std::uintmax_t>(source_stat.st_size) > kLargestSettingsFile) {
    return Refused(source, "larger than 16 MiB");
  }
  // The folder as the settings store reaches it; ForceDataFolder took it a moment ago.
  FolderRefusal refusal;
  const UniqueFd data = OpenFolderToWrite(root.Folder(), data_folder, &refusal);
  if (data.get() < 0) {
    if (errno == EPERM) return RefusedInDataFolder(target, EPERM, &refusal);
    return {CopyResult::Outcome::kNothingToCopy};
  }
  // Copying a file onto itself would at best rewrite it; leave it as it is.
  struct stat target_stat {};
  if (::fstatat(data.get(), kFileName, &target_stat, 0) == 0 && target_stat.st_dev == source_stat.st_dev &&
      target_stat.st_ino == source_stat.st_ino) {
    return {CopyResult::Outcome::kSameFile};
  }

  // Bounded again while reading: a file may grow after the fstat.
  const std::optional<std::string> bytes = ReadAll(in.get(), kLargestSettingsFile);
  if (!bytes) {
    if (errno == EFBIG) return Refused(source, "larger than 16 MiB");
    return Failed(source, errno);
  }

  const std::filesystem::path lock_file = SaveLockFileOf(target);
  const UniqueFd lock_fd = OpenSaveLockFile(root.Folder(), lock_file, &refusal);
  if (lock_fd.get() < 0) {
    if (RefusedByTheDoor(errno)) return RefusedInDataFolder(lock_file, errno, &refusal);
    return Failed(lock_file, errno);
  }
  try {
    const FileLockGuard lock(lock_fd.get(), LOCK_EX, lock_file);
    ReplaceFileBelow(root.Folder(), target, *bytes, kNewFileMode & source_stat.st_mode);
  } catch (const LockWaitExpired& e) {
    SayOnStandardError(kProgram, "", "cannot write " + target.string() + ": " + e.what());
    return {CopyResult::Outcome::kFailed, EWOULDBLOCK};
  } catch (const std::system_error& e) {
    return Failed(target, e.code().value());
  }
  return {CopyResult::Outcome::kCopied};
}

}  // namespace kd
