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

CopyResult Failed(const std::filesystem::path& file, int error) {
  std::cerr << "vzk: " << file.string() << ": " << std::strerror(error) << '\n';
  return {CopyResult::Outcome::kFailed, error};
}

}  // namespace

CopyResult CopySettingsFile(const SystemRoot& root, const std::filesystem::path& current_folder) {
  const std::filesystem::path data_folder = ForceDataFolder(root);
  const std::filesystem::path source = current_folder / kFileName;
  const std::filesystem::path target = data_folder / kFileName;

  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return {CopyResult::Outcome::kNothingToCopy};
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0) return Failed(source, errno);
  if (!S_ISREG(source_stat.st_mode)) return {CopyResult::Outcome::kNothingToCopy};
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

  const std::optional<std::string> bytes = ReadAll(in.get());
  if (!bytes) return Failed(source, errno);

  const std::filesystem::path lock_file = SaveLockFileOf(target);
  const UniqueFd lock_fd = OpenSaveLockFile(lock_file);
  if (lock_fd.get() < 0) return Failed(lock_file, errno);
  try {
    const FileLockGuard lock(lock_fd.get(), LOCK_EX, lock_file);
    // A new file is private: the client's settings hold the key password.
    ReplaceFileAtomically(target, *bytes, S_IRUSR | S_IWUSR);
  } catch (const std::system_error& e) {
    return Failed(target, e.code().value());
  }
  return {CopyResult::Outcome::kCopied};
}

}  // namespace kd
