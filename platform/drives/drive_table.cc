#include "platform/drives/drive_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fd/make_folders.h"

namespace kd {

namespace {

constexpr std::uint64_t kIso9660Magic = 0x9660;
constexpr std::uint64_t kUdfMagic = 0x15013346;
constexpr std::uint64_t kNfsMagic = 0x6969;
constexpr std::uint64_t kCifsMagic = 0xFF534D42;
constexpr std::uint64_t kSmb2Magic = 0xFE534D42;
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kRamfsMagic = 0x858458F6;

// A descriptor of its own for a folder held open, to give away.
UniqueFd Reopen(int folder) { return UniqueFd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

bool ReadsOne(const std::filesystem::path& file) {
  std::ifstream in(file);
  char flag = 0;
  return in.get(flag) && flag == '1';
}

std::optional<char> UpperLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') return letter;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> DriveTable::StatfsType(const std::filesystem::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_type);
}

// A partition's sysfs folder has no "removable" of its own; its disk, the folder above, has.
bool DriveTable::SysfsRemovable(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  const std::filesystem::path device =
      "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  return ReadsOne(device / "removable") || ReadsOne(device / ".." / "removable");
}

DriveTable::DriveTable(RegistryStore& registry, TypeProbe probe, RemovableProbe removable)
    : registry_(registry), probe_(std::move(probe)), removable_(std::move(removable)) {}

bool DriveTable::SetFolder(char letter, const std::filesystem::path& folder) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return false;
  registry_.OpenKey(RegistryRoot::kLocalMachine, kKeyPath, true);
  return registry_.WriteString(RegistryRoot::kLocalMachine, kKeyPath, std::string(1, *upper), folder.string());
}

bool DriveTable::SetFolder(RegistryTree& tree, char letter, const std::filesystem::path& folder) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return false;
  tree.CreateKey(RegistryRoot::kLocalMachine, kKeyPath);
  return tree.WriteValue(RegistryRoot::kLocalMachine, kKeyPath, std::string(1, *upper), folder.string());
}

std::optional<std::filesystem::path> DriveTable::FolderOf(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return std::nullopt;
  const std::optional<std::string> folder =
      registry_.ReadString(RegistryRoot::kLocalMachine, kKeyPath, std::string(1, *upper));
  if (!folder || folder->empty()) return std::nullopt;
  return std::filesystem::path(*folder);
}

std::optional<std::filesystem::path> DriveTable::RootOf(char letter) {
  std::optional<std::filesystem::path> folder = FolderOf(letter);
  std::error_code error;
  if (!folder || !std::filesystem::is_directory(*folder, error)) return std::nullopt;
  return folder;
}

UniqueFd DriveTable::OpenRoot(char letter, std::filesystem::path* path) {
  const std::optional<std::filesystem::path> folder = FolderOf(letter);
  if (path != nullptr) *path = folder.value_or(std::filesystem::path());
  const std::optional<char> upper = UpperLetter(letter);
  bool pending = false;  // held, its folder not found yet
  {
    std::lock_guard lock(held_lock_);
    if (const auto held = upper ? held_.find(*upper) : held_.end(); held != held_.end()) {
      if (held->second.folder.get() >= 0) {
        return Reopen(held->second.folder.get());
      }
      pending = true;
    }
  }
  if (!folder) {
    errno = ENOENT;
    return UniqueFd();
  }
  // Opened without the lock: a path on a drive that hangs holds up no other letter.
  UniqueFd opened = OpenFolder(*folder);
  if (opened.get() < 0 || !pending) return opened;
  // The first folder found there is the one kept; another caller may have found one meanwhile.
  std::lock_guard lock(held_lock_);
  UniqueFd& kept = held_.at(*upper).folder;
  if (kept.get() < 0) kept = Reopen(opened.get());
  return kept.get() < 0 ? std::move(opened) : Reopen(kept.get());
}

std::optional<PathChanger> DriveTable::Hold(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return std::nullopt;
  {
    std::lock_guard lock(held_lock_);
    if (const auto held = held_.find(*upper); held != held_.end()) return held->second.because;
  }
  const std::optional<std::filesystem::path> folder = FolderOf(*upper);
  if (!folder) return std::nullopt;
  const std::optional<PathChanger> changer = FindPathChanger(*folder, ::geteuid());
  if (!changer) return std::nullopt;
  UniqueFd opened = OpenFolder(*folder);
  std::lock_guard lock(held_lock_);
  return held_.try_emplace(*upper, Held{std::move(opened), *changer}).first->second.because;
}

bool DriveTable::StatOf(char letter, struct statvfs& info) {
  const UniqueFd folder = OpenRoot(letter);
  return folder.get() >= 0 && ::fstatvfs(folder.get(), &info) == 0;
}

std::uint32_t DriveTable::LogicalDrives() {
  std::uint32_t mask = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (RootOf(letter)) mask |= 1u << (letter - 'A');
  }
  return mask;
}

DriveKind DriveTable::DriveType(char letter) {
  const std::optional<std::filesystem::path> folder = RootOf(letter);
  if (!folder) return DriveKind::kNoRootFolder;
  const std::optional<std::uint64_t> type = probe_(*folder);
  if (!type) return DriveKind::kNoRootFolder;
  switch (*type) {
    case kIso9660Magic:
    case kUdfMagic:
      return DriveKind::kCdRom;
    case kNfsMagic:
    case kCifsMagic:
    case kSmb2Magic:
      return DriveKind::kRemote;
    case kTmpfsMagic:
    case kRamfsMagic:
      return DriveKind::kRamDisk;
    default:
      return removable_ && removable_(*folder) ? DriveKind::kRemovable : DriveKind::kFixed;
  }
}

std::optional<DiskSpace> DriveTable::DiskFreeSpace(char letter) {
  struct statvfs info {};
  if (!StatOf(letter, info) || info.f_bsize == 0) return std::nullopt;
  // Block counts are in fragments; express them in blocks of f_bsize, the unit we call a sector.
  return DiskSpace{static_cast<std::uint32_t>(info.f_bsize), 1,
                   static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize / info.f_bsize,
                   static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize / info.f_bsize};
}

std::int64_t DriveTable::DiskFree(int drive) {
  if (drive < 1 || drive > 26) return -1;
  struct statvfs info {};
  if (!StatOf(static_cast<char>('A' + drive - 1), info)) return -1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize);
}

}  // namespace kd
