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

#include "platform/fd/another_account.h"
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

DriveTable::DriveTable(RegistryStore& registry, TypeProbe probe, RemovableProbe removable, uid_t self)
    : registry_(registry), probe_(std::move(probe)), removable_(std::move(removable)), self_(self) {}

bool DriveTable::SetFolder(char letter, const std::filesystem::path& folder) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return false;
  {
    // A new folder is judged afresh at its first use.
    std::lock_guard lock(judged_lock_);
    judged_.erase(*upper);
  }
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

std::string DriveTable::DriveText(char upper) { return std::string("drive ") + upper + ":"; }

void DriveTable::Judge(char upper, const std::filesystem::path& folder) {
  {
    std::lock_guard lock(judged_lock_);
    if (judged_.contains(upper)) return;
  }
  // Walked without the lock: a path on a drive that hangs holds up no other letter.
  FolderWalk walk = WalkToFolder(folder, self_);
  Judged judged;
  if (self_ == 0) {
    if (std::optional<std::string> refusal = RootRefusal(walk, folder, DriveText(upper))) {
      judged.refusal = std::move(*refusal);
      judged.error = EPERM;
    }
  } else if (walk.changer && walk.error == ELOOP) {
    judged.refusal = DriveText(upper) + " " + folder.string() + " is refused: " + walk.stop.string() +
                     " is a symbolic link where another account could change the path (" +
                     PathChangerText(*walk.changer) + ")";
    judged.error = ELOOP;
  }
  if (judged.refusal.empty() && walk.changer) {
    judged.because = walk.changer;
    judged.folder = std::move(walk.folder);
  }
  std::lock_guard lock(judged_lock_);
  judged_.try_emplace(upper, std::move(judged));
}

UniqueFd DriveTable::FindHeld(char upper, const std::filesystem::path& folder) {
  FolderWalk walk = WalkToFolder(folder, self_);
  if (walk.folder.get() < 0) {
    errno = walk.error;
    return UniqueFd();
  }
  // The first folder found there is the one kept; another caller may have found one meanwhile.
  std::lock_guard lock(judged_lock_);
  const auto found = judged_.find(upper);
  if (found == judged_.end()) return std::move(walk.folder);  // given a new folder meanwhile
  UniqueFd& kept = found->second.folder;
  if (kept.get() < 0) kept = Reopen(walk.folder.get());
  return kept.get() < 0 ? std::move(walk.folder) : Reopen(kept.get());
}

UniqueFd DriveTable::OpenRoot(char letter, std::filesystem::path* path) {
  const std::optional<std::filesystem::path> folder = FolderOf(letter);
  if (path != nullptr) *path = folder.value_or(std::filesystem::path());
  const std::optional<char> upper = UpperLetter(letter);
  // Judged at the first use, by whichever user comes first: a reader too walks to a folder whose path another
  // account could change.
  if (upper && folder) Judge(*upper, *folder);
  bool pending = false;  // held, its folder not found yet
  if (upper) {
    std::lock_guard lock(judged_lock_);
    if (const auto found = judged_.find(*upper); found != judged_.end()) {
      const Judged& judged = found->second;
      if (!judged.refusal.empty()) {
        errno = judged.error;
        return UniqueFd();
      }
      if (judged.because && judged.folder.get() >= 0) return Reopen(judged.folder.get());
      pending = judged.because.has_value();
    }
  }
  if (!folder) {
    errno = ENOENT;
    return UniqueFd();
  }
  if (pending) return FindHeld(*upper, *folder);
  UniqueFd opened = OpenFolder(*folder);
  // Root takes a folder found by the path only while no other account may write it (a drive mounted there
  // for a desktop user is refused).
  if (opened.get() >= 0 && self_ == 0 && AnotherAccountMayWrite(opened.get(), 0)) {
    errno = EPERM;
    return UniqueFd();
  }
  return opened;
}

std::optional<PathChanger> DriveTable::Hold(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  if (!upper) return std::nullopt;
  const std::optional<std::filesystem::path> folder = FolderOf(*upper);
  {
    std::lock_guard lock(judged_lock_);
    if (const auto found = judged_.find(*upper); found != judged_.end()) return found->second.because;
  }
  if (!folder) return std::nullopt;
  Judge(*upper, *folder);
  std::lock_guard lock(judged_lock_);
  const auto found = judged_.find(*upper);
  return found == judged_.end() ? std::nullopt : found->second.because;
}

std::optional<std::string> DriveTable::Refusal(char letter) {
  const std::optional<char> upper = UpperLetter(letter);
  const std::optional<std::filesystem::path> folder = FolderOf(letter);
  if (!upper || !folder) return std::nullopt;
  Hold(*upper);
  {
    std::lock_guard lock(judged_lock_);
    if (const auto found = judged_.find(*upper); found != judged_.end()) {
      if (!found->second.refusal.empty()) return found->second.refusal;
      if (found->second.because) return std::nullopt;
    }
  }
  // Reached by its path: whatever lies there now.
  return RootRefusal(*folder, DriveText(*upper), self_);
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
