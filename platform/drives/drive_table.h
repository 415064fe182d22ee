#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/drives/path_changer.h"
#include "platform/fd/unique_fd.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_tree.h"

namespace kd {

enum class DriveKind { kNoRootFolder, kFixed, kCdRom, kRemovable, kRemote, kRamDisk };

// What a drive's file system reports. A sector is the file system's block size, so writes aligned to it
// are always valid unbuffered writes; a cluster is one sector.
struct DiskSpace {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint64_t free_clusters = 0;  // available to an unprivileged caller
  std::uint64_t total_clusters = 0;
};

// Drive letters of the system root: the table letter -> folder lives in the registry store, one text value
// per letter under HKEY_LOCAL_MACHINE "\System\Drives". A letter is present only while its folder exists and
// is a folder; an absent letter never falls back to any other place. Letters are accepted in either case.
// A letter whose path another account could change may be held: its folder is then opened once and every
// later use of the letter takes that folder (Hold). Registry failures reach the caller as std::system_error.
// Any thread may call it: the held folders are under the table's own lock.
class DriveTable {
 public:
  static constexpr std::string_view kKeyPath = "\\System\\Drives";

  // The statfs file-system type of a folder, or nothing when it cannot be examined.
  using TypeProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
  static std::optional<std::uint64_t> StatfsType(const std::filesystem::path& folder);
  // Whether the block device holding a folder, or the disk of that partition, has sysfs's "removable" flag.
  using RemovableProbe = std::function<bool(const std::filesystem::path&)>;
  static bool SysfsRemovable(const std::filesystem::path& folder);

  explicit DriveTable(RegistryStore& registry, TypeProbe probe = StatfsType, RemovableProbe removable = SysfsRemovable);

  // Enters letter -> folder; false for a character that is not a letter.
  bool SetFolder(char letter, const std::filesystem::path& folder);
  // The same on a tree being preset (the system root's first opening).
  static bool SetFolder(RegistryTree& tree, char letter, const std::filesystem::path& folder);

  // Bit 0 = A ... bit 25 = Z, for every present letter.
  std::uint32_t LogicalDrives();
  // CD-ROM when the folder's file system is iso9660 or udf; remote on nfs, cifs or smb2; RAM disk on tmpfs
  // or ramfs; removable when its device says so; fixed otherwise.
  DriveKind DriveType(char letter);
  std::optional<DiskSpace> DiskFreeSpace(char letter);
  // Free bytes of drive 1 (A) ... 26 (Z); -1 for an absent drive or a number outside 1..26.
  std::int64_t DiskFree(int drive);
  // The folder of a present letter, as the table names it (for texts; a held letter's folder is OpenRoot's).
  std::optional<std::filesystem::path> RootOf(char letter);

  // The letter's folder opened (O_RDONLY | O_DIRECTORY): the folder held for it, else by its path, so a drive
  // mounted there meanwhile is the one opened. `path`, when given, gets the table's folder for texts. -1 with
  // errno set: ENOENT for an absent letter.
  UniqueFd OpenRoot(char letter, std::filesystem::path* path = nullptr);
  // Holds the letter's folder open from now on where an account other than this one and root could change
  // its path (FindPathChanger): every later OpenRoot, DiskFree and DiskFreeSpace of the letter takes that
  // folder, wherever the path leads then. A letter whose folder is not there yet is held from the first
  // OpenRoot that finds it. Returns what makes the path changeable (also when held before); nothing where
  // only this account and root can change it, which leaves the letter reached by its path.
  std::optional<PathChanger> Hold(char letter);

 private:
  // The table's folder of the letter, whether or not it is there.
  std::optional<std::filesystem::path> FolderOf(char letter);
  // statvfs of the letter's folder (the held one where held); false when it cannot be examined.
  bool StatOf(char letter, struct statvfs& info);

  // A held letter: its folder (-1 until first found) and what made its path changeable.
  struct Held {
    UniqueFd folder;
    PathChanger because;
  };

  RegistryStore& registry_;
  TypeProbe probe_;
  RemovableProbe removable_;
  std::mutex held_lock_;       // guards held_
  std::map<char, Held> held_;  // by upper-case letter
};

}  // namespace kd
