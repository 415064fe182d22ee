#include "inicopy/copy_settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "foundation/data_folder.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/file_lock.h"
#include "platform/fd/unique_fd.h"

namespace kd {
namespace {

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

}  // namespace

CopyResult CopySettingsFile(const SystemRoot& root, const std::filesystem::path& current_folder) {
  const std::filesystem::path data_folder = ForceDataFolder(root);
  const std::filesystem::path source = current_folder / kFileName;
  const std::filesystem::path target = data_folder / kFileName;

  // A link could name any file the user may read, another user's private one or one of /proc.
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {CopyResult::Outcome::kNothingToCopy};
    if (errno == ELOOP) return Refused(source, "a symbolic link");
    return Failed(source, errno);
  }
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0) return Failed(source, errno);
  if (!S_ISREG(source_stat.st_mode)) return Refused(source, "not a regular file");
  if (static_cast<std::uintmax_t>(source_stat.st_size) > kLargestSettingsFile) {
    return Refused(source, "larger than 16 MiB");
  }
  struct stat folder_stat {};
  if (::stat(data_folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode)) {
    return {CopyResult::Outcome::kNothingToCopy};
  }
  // Copying a file onto itself would at best rewrite it; leave it as it is.
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) == 0 && target_stat.st_dev == source_stat.st_dev &&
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
  const UniqueFd lock_fd = OpenSaveLockFile(lock_file);
  if (lock_fd.get() < 0) return Failed(lock_file, errno);
  try {
    const FileLockGuard lock(lock_fd.get(), LOCK_EX, lock_file);
    ReplaceFileAtomically(target, *bytes, kNewFileMode & source_stat.st_mode);
  } catch (const std::system_error& e) {
    return Failed(target, e.code().value());
  }
  return {CopyResult::Outcome::kCopied};
}

}  // namespace kd
