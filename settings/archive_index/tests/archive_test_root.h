#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/archive_time.h"
#include "platform/drives/drive_table.h"
#include "platform/registry/registry_store.h"

namespace kd::testing {

// A system root of one test: a registry store with a drive table in which D is the folder "D" of the test,
// the archive base folder of the settings below it, and helpers to lay out minute folders by hand.
// The folder is made under `parent` (the system's temporary folder unless a test wants another file system)
// and removed with the object.
class ArchiveTestRoot {
 public:
  // The settings' text, with backslashes as the settings give it.
  static constexpr std::string_view kBase = "Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\";
  static constexpr char kDrive = 'D';

  // `drives_for`: the account whose rules the drive table keeps (DriveTable's `self`).
  explicit ArchiveTestRoot(const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                           uid_t drives_for = ::geteuid());
  ~ArchiveTestRoot();
  ArchiveTestRoot(const ArchiveTestRoot&) = delete;
  ArchiveTestRoot& operator=(const ArchiveTestRoot&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  DriveTable& Drives() { return *drives_; }
  std::filesystem::path DriveFolder() const { return folder_ / "D"; }
  // D/Video Storage/3D91B6E27F044C5A8E3B19A6D0F47C25/camera
  std::filesystem::path ArchiveRoot() const;
  // The minute folder of camera and time below the archive root.
  std::filesystem::path MinuteFolder(int camera, const tm& time) const;
  // "D:\Video Storage\...\camera\<camera>\<year>\..\" as the recorder names it.
  std::string MinuteText(int camera, const tm& time) const;

  // Makes the folder (relative to the archive root) with its parents.
  std::filesystem::path MakeFolder(const std::filesystem::path& relative) const;
  // Makes the minute folder with a small img.dat, as a saved minute looks to the index.
  std::filesystem::path MakeMinute(int camera, const tm& time, std::size_t image_bytes = 10) const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<DriveTable> drives_;
};

void WriteFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
void WriteFile(const std::filesystem::path& file, std::string_view text);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file);
// What deleting the entry would give back (BlockBytes): its blocks and, for a folder, those of every regular file
// with one name and every folder below it, links not followed; 0 for an absent entry.
std::int64_t BlocksOf(const std::filesystem::path& entry);

}  // namespace kd::testing
