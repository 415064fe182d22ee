#include "platform/drives/drive_table.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/fd/file_lock.h"
#include "platform/fd/make_folders.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/registry/registry_store.h"
#include "testing/child_process.h"
#include "testing/held_descriptors.h"
#include "testing/held_lock.h"
#include "testing/root_only_folder.h"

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

// Whether the open folder holds the name.
bool Holds(const UniqueFd& folder, const char* name) {
  struct stat info {};
  return folder.get() >= 0 && ::fstatat(folder.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The account the tests' tables judge letters for where a program run as root would refuse them: an account
// of its own, as the service's (root's folders of the test are trusted by it too).
constexpr uid_t kOwnAccount = 4300;

uid_t AnAccount() { return ::geteuid() == 0 ? kOwnAccount : ::geteuid(); }

using Kind = OtherWriter::Kind;

// A drive's folder in a folder that other accounts may write is held from Hold on: renamed and replaced by a
// link to another folder, or by another folder, the letter still opens the folder it was; RootOf still
// names the path. A letter whose folder is not there yet at Hold is held from the first OpenRoot that finds
// it. Either way Hold says what made the path changeable, every time it is asked.
TEST_F(DriveTableTest, ALetterWhosePathOthersCouldChangeKeepsTheFolderFirstFound) {
  const fs::path open = folder_ / "open";
  fs::create_directories(open / "drive");
  fs::permissions(open, fs::perms(0777));
  fs::create_directories(folder_ / "other");
  std::ofstream(open / "drive" / "first") << "x";
  std::ofstream(folder_ / "other" / "second") << "x";
  DriveTable drives(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  ASSERT_TRUE(drives.SetFolder('D', open / "drive"));
  ASSERT_TRUE(drives.SetFolder('E', open / "later"));
  const std::optional<PathChanger> held = drives.Hold('D');
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->who.kind, Kind::kOthers) << "others may write " << held->place;
  const std::optional<PathChanger> later = drives.Hold('e');
  ASSERT_TRUE(later.has_value()) << "a letter not there yet";
  {
    const UniqueFd none = drives.OpenRoot('E');
    const int error = errno;
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(error, ENOENT);
  }
  fs::create_directories(open / "later");
  std::ofstream(open / "later" / "first") << "x";
  EXPECT_TRUE(Holds(drives.OpenRoot('E'), "first")) << "found at last";

  for (const char letter : {'D', 'E'}) {
    const fs::path path = letter == 'D' ? open / "drive" : open / "later";
    fs::rename(path, open / (std::string(1, letter) + ".old"));
    fs::create_directory_symlink(folder_ / "other", path);
  }
  for (const char letter : {'D', 'e'}) {
    SCOPED_TRACE(letter);
    fs::path named;
    const UniqueFd opened = drives.OpenRoot(letter, &named);
    EXPECT_TRUE(Holds(opened, "first"));
    EXPECT_FALSE(Holds(opened, "second"));
    EXPECT_EQ(named, letter == 'D' ? open / "drive" : open / "later") << "the table's path, for texts";
    const std::optional<PathChanger> again = drives.Hold(letter);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->place, (letter == 'D' ? held : later)->place);
    EXPECT_FALSE(drives.Refusal(letter).has_value());
  }
  EXPECT_EQ(drives.RootOf('D'), open / "drive");
  EXPECT_GT(drives.DiskFree(4), 0);
  EXPECT_TRUE(drives.DiskFreeSpace('D').has_value());
  for (const char letter : {'1', 'Q'}) {
    EXPECT_FALSE(drives.Hold(letter).has_value()) << letter;
    EXPECT_EQ(drives.OpenRoot(letter).get(), -1) << letter;
  }
}

// A held letter is walked to, never followed: a drive's folder that the account that may change its path
// replaced by a link before the start (D), or made as one while the letter was missing (E), is refused (D for
// good, with one line naming the link; E until a folder is there), so neither ever opens the link's target.
// A link above the first folder another account may change, in root's own folders, is followed (F).
TEST_F(DriveTableTest, AHeldLetterIsWalkedToAndALinkWhereItsPathMayChangeIsRefused) {
  const fs::path open = folder_ / "open";
  const fs::path target = folder_ / "another-archive";
  fs::create_directories(open / "kept");
  fs::create_directories(target);
  fs::permissions(open, fs::perms(0777));
  std::ofstream(target / "minute") << "x";
  std::ofstream(open / "kept" / "first") << "x";
  fs::create_directory_symlink(target, open / "drive");
  fs::create_directory_symlink(open, folder_ / "above");
  DriveTable drives(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  ASSERT_TRUE(drives.SetFolder('D', open / "drive"));
  ASSERT_TRUE(drives.SetFolder('E', open / "later"));
  ASSERT_TRUE(drives.SetFolder('F', folder_ / "above" / "kept"));

  EXPECT_FALSE(drives.Hold('D').has_value());
  EXPECT_EQ(drives.Refusal('D'), "drive D: " + (open / "drive").string() + " is refused: " + (open / "drive").string() +
                                     " is a symbolic link where another account could change the path (every "
                                     "account may write " +
                                     open.string() + ")");
  const auto refused = [&](char letter, int expected) {
    const UniqueFd none = drives.OpenRoot(letter);
    const int error = errno;
    EXPECT_EQ(none.get(), -1) << letter;
    EXPECT_EQ(error, expected) << letter;
  };
  refused('D', ELOOP);
  EXPECT_EQ(drives.DiskFree(4), -1);
  EXPECT_FALSE(drives.DiskFreeSpace('D').has_value());

  ASSERT_TRUE(drives.Hold('E').has_value());
  fs::create_directory_symlink(target, open / "later");
  refused('E', ELOOP);
  EXPECT_FALSE(drives.Refusal('E').has_value()) << "a missing letter is tried again";
  fs::remove(open / "later");
  fs::create_directory(open / "later");
  std::ofstream(open / "later" / "first") << "x";
  EXPECT_TRUE(Holds(drives.OpenRoot('E'), "first"));

  const std::optional<PathChanger> above = drives.Hold('F');
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(above->place, open);
  EXPECT_TRUE(Holds(drives.OpenRoot('F'), "first"));
  EXPECT_FALSE(Holds(drives.OpenRoot('F'), "minute"));
}

// As root, a letter whose folder another account may write or whose path it could change is refused: it
// never opens, its free space is unknown, Refusal names the folder and the account. A drive of root's own in
// a sticky folder is not, and is reached by its path; one found by its path that another account may write
// (mounted there for a desktop user) is refused while it may. The same folders are held or used by an account
// of its own.
TEST_F(DriveTableTest, AsRootALetterAnotherAccountMayWriteOrMoveIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other accounts";
  const fs::path home = folder_ / "home";
  const fs::path sticky = folder_ / "sticky";
  const fs::path mounted = folder_ / "usb";
  const fs::path shared = folder_ / "shared";
  for (const fs::path& folder : {home / "drive", sticky / "drive", mounted, shared}) fs::create_directories(folder);
  ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  ASSERT_EQ(::chown(shared.c_str(), 0, 4243), 0);
  DriveTable drives(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, 0);
  DriveTable account(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, kOwnAccount);
  ASSERT_TRUE(drives.SetFolder('D', home / "drive"));
  ASSERT_TRUE(drives.SetFolder('S', sticky / "drive"));
  ASSERT_TRUE(drives.SetFolder('U', mounted));
  ASSERT_TRUE(drives.SetFolder('G', shared));
  const auto refused = [&](char letter) {
    const UniqueFd none = drives.OpenRoot(letter);
    const int error = errno;
    return none.get() < 0 && error == EPERM && !drives.DiskFreeSpace(letter) && !drives.Hold(letter);
  };
  const std::optional<std::string> line = drives.Refusal('D');
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("as root the programs refuse drive D: " + (home / "drive").string() + ": " + home.string() +
                            " belongs to " + OwnerText(1000) + "; run them as ",
                        0),
            0u)
      << *line;
  EXPECT_TRUE(refused('D'));
  EXPECT_TRUE(account.Hold('D').has_value()) << "an account holds it";
  EXPECT_GE(account.OpenRoot('D').get(), 0);

  EXPECT_FALSE(drives.Refusal('S').has_value());
  EXPECT_FALSE(drives.Hold('S').has_value()) << "no account can move root's folder in a sticky folder";
  EXPECT_GE(drives.OpenRoot('S').get(), 0);

  EXPECT_GE(drives.OpenRoot('U').get(), 0);
  EXPECT_FALSE(drives.Refusal('U').has_value());
  ASSERT_EQ(::chown(mounted.c_str(), 1000, 1000), 0);
  EXPECT_TRUE(refused('U'));
  EXPECT_NE(drives.Refusal('U').value_or("").find(mounted.string() + " belongs to " + OwnerText(1000)),
            std::string::npos);
  EXPECT_GE(account.OpenRoot('U').get(), 0) << "an account takes a desktop user's drive";
  ASSERT_EQ(::chown(mounted.c_str(), 0, 0), 0);
  EXPECT_GE(drives.OpenRoot('U').get(), 0) << "root's again";
  EXPECT_FALSE(drives.Refusal('U').has_value());

  EXPECT_NE(drives.Refusal('G').value_or("").find("the group " + GroupText(4243) + " may write " + shared.string()),
            std::string::npos);
  EXPECT_TRUE(refused('G'));
}

// For an account of its own, a drive whose path only it and root can change is never held: a tmpfs mounted over
// its folder after Hold is what the letter opens and measures, and so is a folder put in its place. A drive
// whose path a desktop user could change is held: a tmpfs mounted there later changes neither what it opens nor its
// free space.
TEST_F(DriveTableTest, OnlyADriveWhosePathOthersCouldChangeIsHeld) {
  std::string why;
  const int status = RunInChildProcess([&] {
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return 77;
    const fs::path fixed = *top / "drive";
    const fs::path home = *top / "home";
    fs::create_directories(fixed);
    fs::create_directories(home / "drive");
    if (::chown(home.c_str(), 1000, 1000) != 0) return 1;
    for (const fs::path& folder : {fixed, home / "drive"}) std::ofstream(folder / "first") << "x";
    DriveTable drives(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, kOwnAccount);
    if (!drives.SetFolder('D', fixed) || !drives.SetFolder('H', home / "drive")) return 2;
    if (drives.Hold('D').has_value() || !drives.Hold('H').has_value()) return 3;
    const std::optional<DiskSpace> before = drives.DiskFreeSpace('H');
    for (const fs::path& folder : {fixed, home / "drive"}) {
      if (::mount("none", folder.c_str(), "tmpfs", 0, "size=1m") != 0) return 4;
    }
    const auto total = [&](char letter) {
      const std::optional<DiskSpace> space = drives.DiskFreeSpace(letter);
      return space ? space->total_clusters * space->bytes_per_sector : 0;
    };
    if (Holds(drives.OpenRoot('D'), "first") || total('D') != 1024 * 1024) return 5;
    if (!Holds(drives.OpenRoot('H'), "first") || !before ||
        total('H') != before->total_clusters * before->bytes_per_sector) {
      return 6;
    }
    if (::umount(fixed.c_str()) != 0) return 7;
    fs::rename(fixed, *top / "old");
    fs::create_directory(fixed);
    std::ofstream(fixed / "second") << "x";
    // Read: a folder on the parent's device where a drive was seen mounted is no drive to record on.
    return Holds(drives.OpenRoot('D', nullptr, DriveUse::kRead), "second") ? 0 : 8;
  });
  if (status == 77) GTEST_SKIP() << "needs a folder only root can change: run as root with mounts allowed";
  EXPECT_EQ(status, 0) << "3: held or not held wrongly, 5: the fixed drive's mount not taken, 6: the held drive "
                          "followed the mount, 8: the folder put in the fixed drive's place not taken";
}

// The table's drive guard in these tests: the named mutex "drive" on the folder as the table opened it, and a
// line naming the folder where another table or program holds it.
DriveTable::GuardTaker TestGuards() {
  return [](char upper, int folder, const fs::path& path) {
    DriveTable::FolderGuard guard;
    const std::string what = std::string("drive ") + upper + ":";
    if (std::optional<NamedMutex> mutex = NamedMutex::TryCreate(folder, path, what, "drive")) {
      guard.held = std::make_shared<NamedMutex>(std::move(*mutex));
    } else {
      guard.refusal = what + " " + path.string() + " is guarded";
    }
    return guard;
  };
}

// Calls `use` until the table has its line about the held registry lock, for 20 s at most.
template <class Use>
std::optional<std::string> NoticeAfter(DriveTable& drives, Use use) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    use();
    if (std::optional<std::string> notice = drives.TakeRegistryNotice()) return notice;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Once a letter is known, another program's exclusive hold of the registry's lock stops none of its uses: each
// takes the folder last read (a read waiting as long as the store allows, here 50 ms, would fail), and the table
// says once per hold who holds the lock. A letter never read waits as every read does and fails so. Between
// holds a change of the table by another program is seen and judged afresh, and so is a value read as missing.
TEST_F(DriveTableTest, AKnownLetterIsUsedWithoutWaitingWhileAnotherProgramHoldsTheRegistrysLock) {
  fs::create_directories(folder_ / "D");
  fs::create_directories(folder_ / "E");
  DriveTable drives(*registry_);
  ASSERT_TRUE(drives.SetFolder('D', folder_ / "D"));
  ASSERT_TRUE(drives.SetFolder('C', folder_ / "C"));
  EXPECT_EQ(drives.RootOf('F'), std::nullopt) << "F read once, as missing";
  registry_->SetLockWaitForTesting(std::chrono::milliseconds(50));
  const fs::path lock_file = folder_ / "registry.lock";
  const auto uses = [&] {
    EXPECT_TRUE(Holds(drives.OpenRoot('D'), ".")) << "D opened";
    EXPECT_GT(drives.DiskFree(4), 0);
    EXPECT_EQ(drives.RootOf('c'), folder_ / "C");
    EXPECT_EQ(drives.RootOf('F'), std::nullopt);
  };
  for (int hold = 0; hold < 2; ++hold) {
    SCOPED_TRACE(hold);
    HeldLock held(lock_file, HeldLock::Kind::kFlockExclusive);
    ASSERT_EQ(held.Failure(), "");
    const std::optional<std::string> notice = NoticeAfter(drives, uses);
    ASSERT_TRUE(notice.has_value()) << "no line while the lock was held";
    EXPECT_EQ(notice->rfind("the registry's lock " + lock_file.string() + " has been held for 50 ms by pid " +
                                std::to_string(held.Pid()) + " (",
                            0),
              0u)
        << *notice;
    for (int use = 0; use < 3; ++use) uses();
    EXPECT_EQ(drives.TakeRegistryNotice(), std::nullopt) << "said once a hold";
    EXPECT_THROW(drives.RootOf('G'), LockWaitExpired) << "a letter never read waits";
    held.Release();
    uses();  // the hold ends with this read
  }
  DriveTable other(*registry_);
  ASSERT_TRUE(other.SetFolder('D', folder_ / "E"));
  ASSERT_TRUE(other.SetFolder('F', folder_ / "D"));
  EXPECT_EQ(drives.RootOf('D'), folder_ / "E");
  EXPECT_EQ(drives.RootOf('F'), folder_ / "D");
  EXPECT_EQ(drives.TakeRegistryNotice(), std::nullopt);
}

// Each drive's folder holds the guard from the letter's judgement on, by whatever path it is named: a second
// table that names the folder by a link meets it, and refuses that drive alone (EBUSY, the
// taker's line; its size still told) while its other drive works, and takes it soon after it is let go. The guard goes
// with the judgement: a letter given another folder lets the old one go and guards the new one, and a held letter,
// found late, is guarded once found. Let go at the end, no guard is held or taken any more.
TEST_F(DriveTableTest, EachJudgedFolderIsGuardedAndAFolderGuardedElsewhereRefusesItsDriveAlone) {
  const fs::path open = folder_ / "open";
  for (const char* name : {"D", "E", "F", "open"}) fs::create_directories(folder_ / name);
  fs::permissions(open, fs::perms(0777));
  fs::create_directory_symlink(folder_ / "D", folder_ / "link");
  DriveTable first(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  first.GuardFolders(TestGuards());
  ASSERT_TRUE(first.SetFolder('D', folder_ / "D"));
  ASSERT_TRUE(first.SetFolder('H', open / "held"));
  EXPECT_FALSE(NamedMutex::Exists(folder_ / "D", "drive")) << "taken at the judgement, not before";
  EXPECT_EQ(first.Refusal('D'), std::nullopt);
  EXPECT_TRUE(NamedMutex::Exists(folder_ / "D", "drive"));
  ASSERT_TRUE(first.Hold('H').has_value()) << "a letter whose path others could change, not there yet";

  RegistryStore second_registry(folder_ / "second-registry");
  DriveTable second(second_registry, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  second.GuardFolders(TestGuards());
  ASSERT_TRUE(second.SetFolder('D', folder_ / "link"));
  ASSERT_TRUE(second.SetFolder('E', folder_ / "E"));
  ASSERT_TRUE(second.SetFolder('H', open / "held"));
  EXPECT_EQ(second.Refusal('D'), "drive D: " + (folder_ / "link").string() + " is guarded");
  {
    const UniqueFd none = second.OpenRoot('D');
    const int error = errno;
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(error, EBUSY);
  }
  EXPECT_GE(second.DiskFree(4), 0) << "its size is told while it waits for the guard";
  EXPECT_TRUE(second.WaitsForGuard('D'));
  EXPECT_EQ(second.Refusal('E'), std::nullopt);
  EXPECT_GE(second.OpenRoot('E').get(), 0) << "the other drive";

  fs::create_directories(open / "held");
  EXPECT_GE(first.OpenRoot('H').get(), 0) << "found at last";
  EXPECT_TRUE(NamedMutex::Exists(open / "held", "drive"));
  EXPECT_EQ(second.Refusal('H'), "drive H: " + (open / "held").string() + " is guarded");

  ASSERT_TRUE(first.SetFolder('D', folder_ / "F"));
  EXPECT_FALSE(NamedMutex::Exists(folder_ / "D", "drive")) << "let go with its judgement";
  EXPECT_GE(first.OpenRoot('D').get(), 0);
  EXPECT_TRUE(NamedMutex::Exists(folder_ / "F", "drive"));
  DriveTable third(second_registry, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  third.GuardFolders(TestGuards());
  EXPECT_EQ(third.Refusal('D'), std::nullopt) << "free since the first let it go";
  // The letter refused for its guard is judged again while it waits: it opens soon after the guard is let go.
  third.LetGuardsGo();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (second.OpenRoot('D').get() < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(second.OpenRoot('D').get(), 0) << "taken once let go";
  EXPECT_FALSE(second.WaitsForGuard('D'));
  EXPECT_TRUE(NamedMutex::Exists(folder_ / "D", "drive"));

  // A program that ends (and starts its successor) lets every guard go, and takes none after.
  first.LetGuardsGo();
  EXPECT_FALSE(NamedMutex::Exists(folder_ / "F", "drive"));
  EXPECT_FALSE(NamedMutex::Exists(open / "held", "drive"));
  EXPECT_GE(first.OpenRoot('H').get(), 0) << "held as before";
  fs::create_directories(folder_ / "G");
  ASSERT_TRUE(first.SetFolder('D', folder_ / "G"));
  EXPECT_GE(first.OpenRoot('D').get(), 0);
  EXPECT_FALSE(NamedMutex::Exists(folder_ / "G", "drive"));
}

// A letter reached by its path is judged again when the folder found there is another one: as root, a drive of
// another account mounted over root's empty mount folder is refused with root's line (EPERM), and taken again
// once it is unmounted; for an account of its own the guard moves to each folder found there. The folder a
// letter judged while it was missing is judged once it is there.
TEST_F(DriveTableTest, AFolderFoundByItsPathIsJudgedAgainWhenItIsAnotherOne) {
  std::string why;
  const int status = RunInChildProcess([&] {
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return 77;
    const fs::path mount = *top / "usb";
    const fs::path later = *top / "later";
    fs::create_directories(mount);
    DriveTable as_root(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, 0);
    DriveTable account(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, kOwnAccount);
    account.GuardFolders(TestGuards());
    if (!as_root.SetFolder('D', mount) || !as_root.SetFolder('L', later)) return 1;
    if (as_root.OpenRoot('D').get() < 0 || account.OpenRoot('D').get() < 0 || as_root.Refusal('D')) return 2;
    if (account.OpenRoot('L').get() >= 0) return 3;
    struct stat below {};
    if (::stat(mount.c_str(), &below) != 0) return 4;
    if (::mount("none", mount.c_str(), "tmpfs", 0, "size=1m,mode=0755,uid=1000,gid=1000") != 0) return 5;
    {
      const UniqueFd refused = as_root.OpenRoot('D');
      if (refused.get() >= 0 || errno != EPERM) return 6;
    }
    const std::string line = as_root.Refusal('D').value_or("");
    if (line.rfind("as root the programs refuse drive D: " + mount.string() + ": " + mount.string() + " belongs to " +
                       OwnerText(1000),
                   0) != 0) {
      return 7;
    }
    // The account takes the desktop user's drive, and its guard with it.
    struct stat info {};
    const UniqueFd mounted = account.OpenRoot('D');
    if (mounted.get() < 0 || ::fstat(mounted.get(), &info) != 0 || info.st_dev == below.st_dev) return 8;
    if (!NamedMutex::Exists(mount, "drive")) return 9;
    if (::umount2(mount.c_str(), MNT_DETACH) != 0) return 10;
    const UniqueFd again = as_root.OpenRoot('D');
    if (again.get() < 0 || ::fstat(again.get(), &info) != 0 || info.st_dev != below.st_dev) return 11;
    if (account.OpenRoot('D').get() < 0 || !NamedMutex::Exists(mount, "drive")) return 12;
    fs::create_directories(later);
    if (account.OpenRoot('L').get() < 0 || !NamedMutex::Exists(later, "drive")) return 13;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "needs a folder only root can change: run as root with mounts allowed";
  EXPECT_EQ(status, 0) << "6: the other account's drive opened as root, 7: not root's line, 8: the account did "
                          "not take the mounted drive, 9: no guard on it, 11: root did not take its folder "
                          "again, 12: no guard on it again, 13: a folder that appeared not guarded";
}

// A letter whose guard cannot be had is refused to recording (EBUSY) and opened to read, as found by its path or
// as held where its path another account could change: its minutes are still played.
TEST_F(DriveTableTest, AGuardsRefusalStopsRecordingThereNotReading) {
  const fs::path open = folder_ / "open";
  fs::create_directories(open / "held");
  fs::permissions(open, fs::perms(0777));
  fs::create_directories(folder_ / "D");
  DriveTable drives(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  drives.GuardFolders([](char upper, int, const fs::path& path) {
    DriveTable::FolderGuard refused;
    refused.refusal = std::string("drive ") + upper + ": " + path.string() + " cannot be guarded";
    return refused;
  });
  ASSERT_TRUE(drives.SetFolder('D', folder_ / "D"));
  ASSERT_TRUE(drives.SetFolder('H', open / "held"));
  for (const auto& [letter, folder] : std::map<char, fs::path>{{'D', folder_ / "D"}, {'H', open / "held"}}) {
    SCOPED_TRACE(letter);
    for (int round = 0; round < 2; ++round) {
      {
        const UniqueFd refused = drives.OpenRoot(letter);
        const int error = errno;
        EXPECT_EQ(refused.get(), -1);
        EXPECT_EQ(error, EBUSY);
      }
      const UniqueFd read = drives.OpenRoot(letter, nullptr, DriveUse::kRead);
      struct stat opened {};
      struct stat named {};
      ASSERT_GE(read.get(), 0) << std::strerror(errno);
      ASSERT_EQ(::fstat(read.get(), &opened), 0);
      ASSERT_EQ(::stat(folder.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino);
      EXPECT_EQ(drives.Refusal(letter), std::string("drive ") + letter + ": " + folder.string() + " cannot be guarded");
      // Judged again after kGuardRetry: still refused to recording, still read.
      std::this_thread::sleep_for(DriveTable::kGuardRetry);
    }
  }
}

// Once a drive was seen mounted in a letter's folder, the bare mount folder left when it is unmounted is refused to
// recording ("away"), for root and for an account alike, and read meanwhile; a drive mounted there again is taken.
// A folder the letter used before any drive was mounted there stays its own.
TEST_F(DriveTableTest, TheBareMountFolderOfADriveSeenMountedIsNeverRecordedOn) {
  std::string why;
  const int status = RunInChildProcess([&] {
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return 77;
    const fs::path mount = *top / "usb";
    fs::create_directories(mount);
    if (::mount("none", mount.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return 1;
    DriveTable as_root(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, 0);
    DriveTable account(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, kOwnAccount);
    account.GuardFolders(TestGuards());
    if (!as_root.SetFolder('D', mount)) return 2;
    if (as_root.OpenRoot('D').get() < 0 || account.OpenRoot('D').get() < 0) return 3;
    if (::umount2(mount.c_str(), MNT_DETACH) != 0) return 4;
    const std::string away = "drive D: " + mount.string() + " is away: ";
    for (DriveTable* drives : {&as_root, &account}) {
      {
        const UniqueFd refused = drives->OpenRoot('D');
        if (refused.get() >= 0 || errno != EBUSY) return 5;
      }
      if (!drives->Refusal('D').value_or("").starts_with(away)) return 6;
      if (drives->OpenRoot('D', nullptr, DriveUse::kRead).get() < 0) return 7;
    }
    if (!fs::is_empty(mount)) return 8;
    if (::mount("none", mount.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return 9;
    if (as_root.OpenRoot('D').get() < 0 || account.OpenRoot('D').get() < 0 || as_root.Refusal('D')) return 10;
    if (!NamedMutex::Exists(mount, "drive")) return 11;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "needs a folder only root can change: run as root with mounts allowed";
  EXPECT_EQ(status, 0) << "5: the bare mount folder opened to record, 6: not said away, 7: not read, 8: written, "
                          "10: the drive mounted again not taken, 11: not guarded";
}

// A letter let go (its drive is gone) holds nothing of its folder: neither its guard nor a held folder, so the drive
// can be unmounted and mounted again. Its next use judges the folder found then, and guards it again.
TEST_F(DriveTableTest, ALetterLetGoHoldsNothingOfItsFolderAndIsJudgedAgainAtItsNextUse) {
  const fs::path open = folder_ / "open";
  fs::create_directories(open / "held");
  fs::permissions(open, fs::perms(0777));
  fs::create_directories(folder_ / "D");
  DriveTable drives(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, AnAccount());
  drives.GuardFolders(TestGuards());
  ASSERT_TRUE(drives.SetFolder('D', folder_ / "D"));
  ASSERT_TRUE(drives.SetFolder('H', open / "held"));
  ASSERT_GE(drives.OpenRoot('D').get(), 0);
  ASSERT_TRUE(drives.Hold('H').has_value());
  ASSERT_GE(drives.OpenRoot('H').get(), 0);
  EXPECT_FALSE(testing::HeldBelow(folder_ / "D").empty()) << "its guard";
  EXPECT_FALSE(testing::HeldBelow(open / "held").empty()) << "held, and its guard";

  drives.LetGo('D');
  drives.LetGo('h');
  EXPECT_TRUE(testing::HeldBelow(folder_ / "D").empty());
  EXPECT_TRUE(testing::HeldBelow(open / "held").empty());
  EXPECT_FALSE(NamedMutex::Exists(folder_ / "D", "drive"));

  // Another folder in the held letter's place: a drive mounted there again.
  fs::rename(open / "held", open / "old");
  fs::create_directories(open / "held");
  struct stat now {};
  ASSERT_EQ(::stat((open / "held").c_str(), &now), 0);
  const UniqueFd held = drives.OpenRoot('H');
  struct stat opened {};
  ASSERT_GE(held.get(), 0);
  ASSERT_EQ(::fstat(held.get(), &opened), 0);
  EXPECT_EQ(opened.st_ino, now.st_ino) << "the folder found now";
  EXPECT_GE(drives.OpenRoot('D').get(), 0);
  EXPECT_TRUE(NamedMutex::Exists(folder_ / "D", "drive")) << "guarded again";
  drives.LetGo('Q');  // never judged: nothing to let go
}

}  // namespace
}  // namespace kd
