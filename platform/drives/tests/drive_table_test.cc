#include "platform/drives/drive_table.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/registry/registry_store.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class DriveTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kd_drives_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "C");
    std::ofstream(folder_ / "file") << "x";
    registry_ = std::make_unique<RegistryStore>(folder_ / "registry");
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::unique_ptr<RegistryStore> registry_;
};

TEST_F(DriveTableTest, OnlyLettersWhoseFolderExistsArePresent) {
  DriveTable drives(*registry_);
  ASSERT_TRUE(drives.SetFolder('c', folder_ / "C"));
  ASSERT_TRUE(drives.SetFolder('D', folder_ / "missing"));
  ASSERT_TRUE(drives.SetFolder('E', folder_ / "file"));
  ASSERT_TRUE(drives.SetFolder('F', ""));
  EXPECT_FALSE(drives.SetFolder('1', folder_));
  EXPECT_EQ(registry_->ValueNames(RegistryRoot::kLocalMachine, DriveTable::kKeyPath),
            (std::vector<std::string>{"C", "D", "E", "F"}))
      << "letters are kept upper-case";

  EXPECT_EQ(drives.LogicalDrives(), 1u << 2);
  for (const char letter : {'C', 'c'}) {
    EXPECT_EQ(drives.RootOf(letter), folder_ / "C") << letter;
    EXPECT_EQ(drives.DriveType(letter), DriveKind::kFixed) << letter;
    EXPECT_TRUE(drives.DiskFreeSpace(letter).has_value()) << letter;
  }
  EXPECT_GT(drives.DiskFree(3), 0);
  for (const char letter : {'D', 'e', 'F', 'G', '1', '\0'}) {
    EXPECT_EQ(drives.RootOf(letter), std::nullopt) << letter;
    EXPECT_EQ(drives.DriveType(letter), DriveKind::kNoRootFolder) << letter;
    EXPECT_EQ(drives.DiskFreeSpace(letter), std::nullopt) << letter;
  }
  for (const int number : {0, 4, 5, 6, 7, 27, -3}) EXPECT_EQ(drives.DiskFree(number), -1) << number;
  EXPECT_FALSE(fs::exists(folder_ / "missing")) << "an absent drive is never made";
}

TEST_F(DriveTableTest, FreeSpaceIsTheFileSystemsOwn) {
  DriveTable drives(*registry_);
  ASSERT_TRUE(drives.SetFolder('C', folder_ / "C"));
  const std::optional<DiskSpace> space = drives.DiskFreeSpace('C');
  const std::int64_t free_bytes = drives.DiskFree(3);
  struct statvfs info {};
  ASSERT_EQ(::statvfs((folder_ / "C").c_str(), &info), 0);
  ASSERT_TRUE(space.has_value());

  EXPECT_EQ(space->bytes_per_sector, info.f_bsize);
  EXPECT_EQ(space->sectors_per_cluster, 1u);
  EXPECT_EQ(space->total_clusters, static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize / info.f_bsize);
  // Other programs write to the same disk meanwhile; a few MiB of drift is theirs, not ours.
  const auto statvfs_free = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize);
  const auto sector_free = static_cast<std::int64_t>(space->free_clusters * space->bytes_per_sector);
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(statvfs_free), 64.0 * 1024 * 1024);
  EXPECT_NEAR(static_cast<double>(sector_free), static_cast<double>(statvfs_free), 64.0 * 1024 * 1024);
}

TEST_F(DriveTableTest, CdRomComesFromTheFileSystemType) {
  for (const char* name : {"iso", "udf", "ext4", "gone"}) fs::create_directories(folder_ / name);
  const std::map<fs::path, std::optional<std::uint64_t>> types = {
      {folder_ / "iso", 0x9660}, {folder_ / "udf", 0x15013346}, {folder_ / "ext4", 0xEF53}, {folder_ / "gone", {}}};
  DriveTable drives(*registry_, [&](const fs::path& folder) { return types.at(folder); });
  ASSERT_TRUE(drives.SetFolder('I', folder_ / "iso"));
  ASSERT_TRUE(drives.SetFolder('U', folder_ / "udf"));
  ASSERT_TRUE(drives.SetFolder('X', folder_ / "ext4"));
  ASSERT_TRUE(drives.SetFolder('G', folder_ / "gone"));
  EXPECT_EQ(drives.DriveType('I'), DriveKind::kCdRom);
  EXPECT_EQ(drives.DriveType('u'), DriveKind::kCdRom);
  EXPECT_EQ(drives.DriveType('X'), DriveKind::kFixed);
  EXPECT_EQ(drives.DriveType('G'), DriveKind::kNoRootFolder) << "a folder whose file system cannot be examined";
  EXPECT_EQ(DriveTable::StatfsType("/proc"), std::optional<std::uint64_t>(0x9fa0)) << "the real probe";
}

TEST_F(DriveTableTest, KindsComeFromTheFileSystemTypeAndTheRemovableFlag) {
  struct Row {
    char letter;
    std::optional<std::uint64_t> type;
    bool removable;
    DriveKind kind;
  };
  const Row rows[] = {
      {'N', 0x6969, false, DriveKind::kRemote},      {'S', 0xFF534D42, false, DriveKind::kRemote},
      {'B', 0xFE534D42, false, DriveKind::kRemote},  {'T', 0x01021994, false, DriveKind::kRamDisk},
      {'M', 0x858458F6, false, DriveKind::kRamDisk}, {'I', 0x9660, true, DriveKind::kCdRom},
      {'R', 0xEF53, true, DriveKind::kRemovable},    {'F', 0xEF53, false, DriveKind::kFixed},
  };
  std::map<fs::path, const Row*> by_folder;
  for (const Row& row : rows) {
    const fs::path folder = folder_ / std::string(1, row.letter);
    fs::create_directories(folder);
    by_folder[folder] = &row;
  }
  DriveTable drives(
      *registry_, [&](const fs::path& folder) { return by_folder.at(folder)->type; },
      [&](const fs::path& folder) { return by_folder.at(folder)->removable; });
  for (const Row& row : rows) {
    ASSERT_TRUE(drives.SetFolder(row.letter, folder_ / std::string(1, row.letter)));
    EXPECT_EQ(drives.DriveType(row.letter), row.kind) << row.letter;
  }
  ASSERT_TRUE(drives.SetFolder('Z', folder_ / "missing"));
  EXPECT_EQ(drives.DriveType('Z'), DriveKind::kNoRootFolder);
  EXPECT_FALSE(DriveTable::SysfsRemovable(folder_ / "missing"));
}

}  // namespace
}  // namespace kd
