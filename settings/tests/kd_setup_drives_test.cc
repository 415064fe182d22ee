// Archive drives at construction and the recording state the threads share, over real drive folders and
// real archive indexes; only the CD-ROM type and the free-space query of chosen letters are faked.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/class_library.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/unique_fd.h"
#include "platform/namedmutex/named_mutex.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/drive_guard.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/root_only_folder.h"

namespace kd {
namespace {

using testing::SettingsTestRoot;

struct Recording {
  char drive;
  int camera;
  tm minute;
};

struct Scenario {
  const char* name;
  std::vector<std::string> disks;  // camera 1, 2, ...
  std::string mapped;              // letters with a folder
  std::string cdrom;
  std::string failing;  // free-space query fails
  std::vector<Recording> recordings;
  // Expected:
  std::vector<std::string> warnings;
  std::vector<std::string> lists;            // per camera, letters
  std::string drives;                        // GetArchiveDrives
  std::string current;                       // per camera, '0' for none
  std::vector<std::string> disk_texts = {};  // per camera after construction; empty: unchanged
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

std::string Letters(const std::vector<char>& letters) { return std::string(letters.begin(), letters.end()); }

const tm k1014 = MakeTm(2008, 3, 4, 10, 14, 0);
const tm k1015 = MakeTm(2008, 3, 4, 10, 15, 0);
const tm k1015b = MakeTm(2008, 3, 4, 10, 15, 59);

const char* const kAbsentE = "Disk(s): E is not present and disabled for archive operations";

class DrivesTest : public ::testing::TestWithParam<Scenario> {
 protected:
  SettingsTestRoot root_;
};

TEST_P(DrivesTest, WarningsListsDrivesAndCurrentDisks) {
  const Scenario& s = GetParam();
  for (const char letter : s.mapped) root_.MapDrive(letter);
  for (const char letter : s.cdrom) root_.SetCdRom(letter);
  for (const char letter : s.failing) root_.FailFreeSpace(letter);
  for (const auto& r : s.recordings) root_.MakeMinute(r.drive, r.camera, r.minute);
  std::string ini = "[common]\r\ncameras=" + std::to_string(s.disks.size()) + "\r\n";
  for (std::size_t i = 0; i < s.disks.size(); ++i) {
    ini += "[camera" + std::to_string(i + 1) + "]\r\ndisk=" + s.disks[i] + "\r\n";
  }
  root_.WriteIni(ini);

  std::vector<std::string> warnings;
  auto settings = root_.Build(&warnings);
  EXPECT_EQ(warnings, s.warnings);
  std::string drives;
  for (const char letter : settings->GetArchiveDrives()) drives += letter;
  EXPECT_EQ(drives, s.drives);
  for (std::size_t i = 0; i < s.disks.size(); ++i) {
    const int camera = static_cast<int>(i + 1);
    SCOPED_TRACE(camera);
    EXPECT_EQ(Letters(settings->GetArchiveDisks(camera)), s.lists[i]);
    const char current = settings->GetCurrentDisk(camera);
    EXPECT_EQ(current == 0 ? '0' : current, s.current[i]);
    const std::string text = s.disk_texts.empty() || s.disk_texts[i].empty() ? s.disks[i] : s.disk_texts[i];
    EXPECT_EQ(settings->GetCameraProperty(camera, cmDISK), text);
  }
  // Every drive of the set has its index and the sector size of its folder; a failed letter has neither.
  for (const char letter : s.mapped) {
    if (settings->GetArchiveDrives().contains(letter)) {
      ASSERT_NE(settings->GetArchiveService(letter), nullptr);
      EXPECT_EQ(settings->GetArchiveService(letter)->GetDrive(), letter);
      struct statvfs info {};
      ASSERT_EQ(::statvfs(root_.Drives().RootOf(letter)->c_str(), &info), 0);
      const bool usable = info.f_bsize <= 4096 && (info.f_bsize & (info.f_bsize - 1)) == 0;
      EXPECT_EQ(settings->GetSectorSize(letter), usable ? info.f_bsize : 0u);
    } else {
      EXPECT_EQ(settings->GetArchiveService(letter), nullptr);
      EXPECT_EQ(settings->GetSectorSize(letter), 0u);
    }
  }
  // A failed letter is logged and, without an index, has nothing recorded even where minute folders are.
  const std::string log = root_.LogText();
  for (const char letter : s.failing) {
    EXPECT_NE(log.find(std::string("drive ") + letter + ": the free-space query failed"), std::string::npos);
    for (std::size_t i = 0; i < s.disks.size(); ++i) {
      EXPECT_EQ(settings->GetLastSaved(letter, static_cast<int>(i + 1)), MakeEmptyTm());
    }
  }
  for (std::size_t i = 0; i < s.disks.size(); ++i) {
    const bool nowhere =
        log.find("camera " + std::to_string(i + 1) + " has no usable archive drive") != std::string::npos;
    EXPECT_EQ(nowhere, s.current[i] == '0') << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DrivesTest,
    ::testing::Values(
        Scenario{"AbsentLetterDropped", {"D,E"}, "D", "", "", {}, {kAbsentE}, {"D"}, "D", "D"},
        Scenario{
            "AbsentLetterNamedOnce", {"D,E", "D,E", "D,E"}, "D", "", "", {}, {kAbsentE}, {"D", "D", "D"}, "D", "DDD"},
        Scenario{"LetterSpellings", {"d,e", "DE", "D: E:"}, "DE", "", "", {}, {}, {"DE", "DE", "DE"}, "DE", "DDD"},
        Scenario{"RepeatedLetterKept", {"D,D"}, "D", "", "", {}, {}, {"DD"}, "D", "D"},
        Scenario{"SubsetTakesTheOthersText",
                 {"D", "D,E"},
                 "DE",
                 "",
                 "",
                 {},
                 {"Disks of archive were changed for cameras: 2"},
                 {"D", "D"},
                 "DE",
                 "DD",
                 {"", "D"}},
        Scenario{"OverlapJoinsOneGroup",
                 {"D,E", "E,F"},
                 "DEF",
                 "",
                 "",
                 {},
                 {"Disks of archive were changed for cameras: 1"},
                 {"EF", "EF"},
                 "DEF",
                 "EE",
                 {"E,F", ""}},
        Scenario{"GroupFollowsTheLatestRecording",
                 {"E,F", "E,F", "E,F"},
                 "EF",
                 "",
                 "",
                 {{'F', 3, k1015}, {'E', 3, k1014}, {'E', 1, MakeTm(2007, 1, 1, 0, 0, 0)}},
                 {},
                 {"EF", "EF", "EF"},
                 "EF",
                 "FFF"},
        Scenario{"SameMinuteKeepsTheEarlierLetter",
                 {"E,F", "E,F", "E,F"},
                 "EF",
                 "",
                 "",
                 {{'F', 3, k1015b}, {'E', 3, k1015}},
                 {},
                 {"EF", "EF", "EF"},
                 "EF",
                 "EEE"},
        Scenario{"NoRecordingKeepsTheFirstLetter",
                 {"E,F", "E,F", "E,F"},
                 "EF",
                 "",
                 "",
                 {},
                 {},
                 {"EF", "EF", "EF"},
                 "EF",
                 "EEE"},
        Scenario{"CdRomDropped",
                 {"E,F"},
                 "EF",
                 "F",
                 "",
                 {},
                 {"Disk(s): F is CD-ROM and disabled for archive operations"},
                 {"E"},
                 "E",
                 "E"},
        Scenario{"FailedQueryStaysListedWithoutIndex",
                 {"E,F"},
                 "EF",
                 "",
                 "E",
                 {{'E', 1, k1015}, {'F', 1, k1014}},
                 {},
                 {"EF"},
                 "F",
                 "F"},
        Scenario{"OnlyLetterFailed", {"E"}, "E", "", "E", {}, {}, {"E"}, "", "0"},
        Scenario{"NoUsableLetter",
                 {"X,Y"},
                 "D",
                 "",
                 "",
                 {},
                 {"Disk(s): X, Y is not present and disabled for archive operations"},
                 {""},
                 "",
                 "0"},
        Scenario{"AllThreeWarningsInOrder",
                 {"D,X", "D,E,G"},
                 "DEG",
                 "G",
                 "",
                 {},
                 {"Disk(s): X is not present and disabled for archive operations",
                  "Disk(s): G is CD-ROM and disabled for archive operations",
                  "Disks of archive were changed for cameras: 2"},
                 {"D", "D"},
                 "DE",
                 "DD",
                 {"", "D,X"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A letter the drive table names whose folder cannot be used at the start (not there, a file in its place) is a
// drive mounted later: its cameras keep it, it has its index and is chosen to record on, and the start says it once
// in the log and once for the window. Only a letter the table does not name is missing for good.
TEST(WaitingDriveTest, ADriveWhoseFolderFailsAtTheStartKeepsItsCamerasAndItsIndex) {
  SettingsTestRoot root;
  root.MapDrive('D');
  const std::filesystem::path e = root.Folder() / "not-mounted-yet";
  const std::filesystem::path f = root.Folder() / "a-file";
  std::ofstream(f).close();
  ASSERT_TRUE(root.Drives().SetFolder('E', e));
  ASSERT_TRUE(root.Drives().SetFolder('F', f));
  root.WriteIni(
      "[common]\r\ncameras=4\r\n[camera1]\r\ndisk=D\r\n[camera2]\r\ndisk=E\r\n[camera3]\r\ndisk=F\r\n"
      "[camera4]\r\ndisk=X\r\n");
  std::vector<std::string> warnings;
  const auto settings = root.Build(&warnings, IndexScan::kBeside);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Disk(s): E cannot be used for now (" + e.string() +
                              ": No such file or directory); its cameras record there as soon as it can be used",
                          "Disk(s): F cannot be used for now (" + f.string() +
                              ": Not a directory); its cameras record there as soon as it can be used",
                          "Disk(s): X is not present and disabled for archive operations"}));
  EXPECT_EQ(settings->GetArchiveDrives(), (std::set<char>{'D', 'E', 'F'}));
  EXPECT_EQ(Letters(settings->GetArchiveDisks(2)), "E");
  EXPECT_EQ(Letters(settings->GetArchiveDisks(3)), "F");
  EXPECT_EQ(settings->GetCurrentDisk(2), 'E');
  EXPECT_EQ(settings->GetCurrentDisk(3), 'F');
  EXPECT_EQ(settings->GetCurrentDisk(4), 0);
  ASSERT_NE(settings->GetArchiveService('E'), nullptr);
  EXPECT_TRUE(settings->GetArchiveService('E')->ScanRunning()) << "read once it can be";
  EXPECT_EQ(settings->GetSectorSize('E'), 0u) << "written through the page cache";
  const std::string log = root.LogText();
  EXPECT_EQ(Count(log, "drive E: its folder " + e.string() + " cannot be used now (No such file or directory); its " +
                           "cameras keep their recorder and record there, and its archive is read, as soon as it can " +
                           "be used"),
            1)
      << log;
  EXPECT_EQ(Count(log, "drive F: its folder " + f.string() + " cannot be used now (Not a directory)"), 1) << log;
  EXPECT_EQ(Count(log, "has no usable archive drive"), 1) << log;
  EXPECT_EQ(Count(log, "camera 4 has no usable archive drive (disk \"X\"); it records nowhere"), 1) << log;
}

// A drive holding a camera's folder while that camera's drive list does not name it holds minutes no player
// reaches: the start says so once for each such drive, naming the cameras, their lists and what to do. A drive
// the camera names, and an empty camera folder, are not said.
TEST(UnreachedMinutesTest, ADriveHoldingMinutesOfACameraThatDoesNotNameItIsSaidOnce) {
  SettingsTestRoot root;
  root.MapDrive('C');
  root.MapDrive('D');
  root.MapDrive('E');
  root.MakeMinute('C', 1, k1014);
  root.MakeMinute('C', 2, k1014);
  root.MakeMinute('D', 1, k1015);
  root.MakeMinute('E', 3, k1015);
  root.WriteIni("[common]\r\ncameras=3\r\n[camera1]\r\ndisk=D\r\n[camera2]\r\ndisk=D\r\n[camera3]\r\ndisk=E\r\n");
  const auto settings = root.Build(nullptr, IndexScan::kBeside);
  const std::string log = root.LogText();
  EXPECT_EQ(Count(log, "that no player reaches"), 1) << log;
  EXPECT_EQ(Count(log, "drive C holds minutes of camera(s) 1, 2 in "), 1) << log;
  EXPECT_EQ(Count(log,
                  "their drive lists do not name C (1: \"D\", 2: \"D\"); give each camera drive C too "
                  "(\"Archive drives\"), or move its folder to a drive it names, or delete it"),
            1)
      << log;
}

// Run as root, a drive in a desktop user's folder and a photo folder there are refused at construction: each is
// one warning for the window and one log line naming the folder and the user; the drive is left out of every
// camera's list, has no index (nothing reads it) and no recorder, and its camera records on its other drive.
TEST(RootRefusalTest, AsRootADriveAndAPhotoFolderAnotherAccountCouldChangeAreRefusedAndSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  SettingsTestRoot root;
  root.MapDrive('D');
  const std::filesystem::path home = root.Folder() / "home";
  std::filesystem::create_directories(home / "drive");
  std::filesystem::create_directories(home / "photos");
  ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  ASSERT_TRUE(root.Drives().SetFolder('E', home / "drive"));
  root.WriteIni("[common]\r\ncameras=2\r\nphoto_folder=" + (home / "photos").string() +
                "\r\n[camera1]\r\ndisk=E\r\n[camera2]\r\ndisk=E,D\r\n");
  std::vector<std::string> warnings;
  const auto settings = root.Build(&warnings);
  const std::string owner = home.string() + " belongs to " + OwnerText(1000) + "; run them as ";
  const std::string drive = "as root the programs refuse drive E: " + (home / "drive").string() + ": " + owner;
  const std::string photos =
      "as root the programs refuse the photo folder " + (home / "photos").string() + ": " + owner;
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("Disk(s): E is refused and disabled for archive operations: " + drive, 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[1].rfind("Photos are not saved: " + photos, 0), 0u) << warnings[1];
  const std::string log = root.LogText();
  EXPECT_NE(log.find(drive), std::string::npos) << log;
  EXPECT_NE(log.find(photos), std::string::npos) << log;
  EXPECT_EQ(Letters(settings->GetArchiveDisks(1)), "");
  EXPECT_EQ(Letters(settings->GetArchiveDisks(2)), "D");
  EXPECT_EQ(settings->GetArchiveService('E'), nullptr);
  EXPECT_EQ(settings->GetArchiveDrives(), (std::set<char>{'D'}));
}

// Opens the letter's folder until it opens, for 20 s at most: a drive refused for its guard is judged again.
bool OpensWithin20s(DriveTable& drives, char letter) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (drives.OpenRoot(letter).get() >= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A client guards each drive it records on. A drive whose guard another program holds at the start is said in a
// warning for the window naming the folder and the holder (its recorder logs it) and kept in its cameras' lists:
// it records nothing while the lock is held, and once it is let go the drive table takes the guard and the drive
// opens. The folder's order flock, held by a member meanwhile, is waited for by nobody. The camera's other drive
// is guarded at once.
TEST(DriveGuardTest, ADriveGuardedByAnotherProgramAtTheStartIsTakenOnceItIsLetGo) {
  SettingsTestRoot root;
  const std::filesystem::path d = root.MapDrive('D');
  const std::filesystem::path e = root.MapDrive('E');
  root.Drives().GuardFolders(DriveGuards());
  const std::filesystem::path file = e / NamedMutex::WritersFile(kDriveGuardName);
  std::ofstream(file).close();  // as a client of another root made it
  HeldLock other(file, HeldLock::Kind::kByteRead, NamedMutex::Offset(kDriveGuardName));
  ASSERT_EQ(other.Failure(), "");
  const HeldLock order(e, HeldLock::Kind::kFlockExclusive);
  ASSERT_EQ(order.Failure(), "");
  root.WriteIni("[common]\r\ncameras=2\r\n[camera1]\r\ndisk=E\r\n[camera2]\r\ndisk=D\r\n");
  std::vector<std::string> warnings;
  const auto settings = root.Build(&warnings);
  const std::string line = "drive E: " + e.string() + " is refused: named mutex " + std::string(kDriveGuardName) +
                           ": drive E: " + e.string() + " is locked by pid " + std::to_string(other.Pid()) + " (";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Disk(s): E is not recorded on for now: " + line, 0), 0u) << warnings[0];
  EXPECT_EQ(Letters(settings->GetArchiveDisks(1)), "E");
  EXPECT_EQ(Letters(settings->GetArchiveDisks(2)), "D");
  EXPECT_NE(settings->GetArchiveService('E'), nullptr);
  EXPECT_EQ(settings->GetArchiveDrives(), (std::set<char>{'D', 'E'}));
  EXPECT_TRUE(NamedMutex::ExistsForWriters(d, kDriveGuardName)) << "the other drive is guarded";
  {
    const UniqueFd refused = root.Drives().OpenRoot('E');
    const int error = errno;
    EXPECT_EQ(refused.get(), -1);
    EXPECT_EQ(error, EBUSY);
  }
  EXPECT_GE(root.Drives().DiskFree(5), 0) << "its size is told meanwhile";
  other.Release();
  EXPECT_TRUE(OpensWithin20s(root.Drives(), 'E'));
  EXPECT_EQ(root.Drives().Refusal('E'), std::nullopt);
  EXPECT_TRUE(NamedMutex::ExistsForWriters(e, kDriveGuardName)) << "taken once let go";
}

// A drive mounted read-only at the start is said in the warning as what happens to it: its minutes are played, and
// its cameras record there once it is mounted writable again, which the drive table then finds and guards.
TEST(DriveGuardTest, AReadOnlyDriveAtTheStartIsSaidAsPlayedAndRecordedOnceWritable) {
  const int status = RunInChildProcess([&] {
    std::string why;
    const std::optional<std::filesystem::path> top = MountRootOnlyFolder(why);
    if (!top || ::geteuid() != 0) return 77;
    const std::filesystem::path d = *top / "review";
    std::filesystem::create_directories(d);
    if (::mount("none", d.c_str(), "tmpfs", MS_RDONLY, "size=4m,mode=0755") != 0) return 20;
    SettingsTestRoot root;
    if (!root.Drives().SetFolder('D', d)) return 21;
    root.Drives().GuardFolders(DriveGuards());
    root.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=D\r\n");
    std::vector<std::string> said;
    const auto settings = root.Build(&said);
    const std::string expected = "Disk(s): D is not recorded on for now: drive D: " + d.string() +
                                 " lies on a read-only file system: its minutes are played, nothing is recorded or "
                                 "deleted there; its cameras record there once it is mounted writable again";
    if (said != std::vector<std::string>{expected}) {
      for (const std::string& line : said) std::fprintf(stderr, "warning: %s\n", line.c_str());
      return 1;
    }
    if (settings->GetArchiveService('D') == nullptr) return 2;
    if (::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT, "size=4m,mode=0755") != 0) return 22;
    if (!OpensWithin20s(root.Drives(), 'D')) return 3;
    return NamedMutex::ExistsForWriters(d, kDriveGuardName) ? 0 : 4;
  });
  if (status == 77) GTEST_SKIP() << "needs root, a mount namespace of its own and mounts";
  EXPECT_EQ(status, 0) << "1: not the warning (see above), 2: not indexed, 3: not recorded on once writable, 4: no "
                          "guard taken";
}

// The client's guard is taken only by an account that may write where it lies: the highest folder on the recorder's
// way that it may write. Run as a member of the drive's group: root's empty mount folder (0755), on whose folder an
// outside account holds the old guard's byte, can hold no guard, so the drive is refused and the line says why, with
// no file made. Given a `Video Storage` of the member's below it, the guard lies there, and a second client (another
// process of the member's) is refused with its line. Once the drive (2770, the group's) is mounted there, the member
// takes the guard in the drive's folder, and the outside account can neither open the guard's file nor hold its byte.
TEST(DriveGuardTest, TheGuardLiesInTheHighestFolderTheWritersMayWriteElseTheDriveIsRefused) {
  constexpr uid_t kMember = 4301;
  constexpr uid_t kOutsider = 4302;
  constexpr gid_t kGroup = 4300;
  const int status = RunInChildProcess([&] {
    std::string why;
    const std::optional<std::filesystem::path> top = MountRootOnlyFolder(why);
    if (!top || ::geteuid() != 0) return 77;
    const std::filesystem::path usb = *top / "usb";
    std::filesystem::create_directories(usb);
    const std::filesystem::path storage = usb / std::string(kArchiveTopFolder);
    const std::string file = NamedMutex::WritersFile(kDriveGuardName);
    const HeldLock outsider(usb, HeldLock::Kind::kByteRead, NamedMutex::Offset(kDriveGuardName),
                            HeldLock::Account{kOutsider, kOutsider});
    if (!outsider.Failure().empty()) return 1;
    const auto as_member = [&](const DriveTable::GuardTaker& take) -> std::optional<DriveTable::FolderGuard> {
      const gid_t groups[] = {kGroup};
      if (::setgroups(1, groups) != 0 || ::setegid(kGroup) != 0 || ::seteuid(kMember) != 0) return std::nullopt;
      const UniqueFd folder = OpenFolder(usb);
      std::optional<DriveTable::FolderGuard> guard;
      if (folder.get() >= 0) guard = take('D', folder.get(), usb);
      if (::seteuid(0) != 0 || ::setegid(0) != 0) return std::nullopt;
      return guard;
    };
    const DriveTable::GuardTaker take = DriveGuards();
    const std::optional<DriveTable::FolderGuard> empty = as_member(take);
    if (!empty || empty->held ||
        empty->refusal != "drive D: " + usb.string() + " is refused: this account may write neither it nor " +
                              storage.string() + " (" + std::strerror(ENOENT) +
                              "), so no guard can keep another client from recording there") {
      return 2;
    }
    if (std::filesystem::exists(usb / file)) return 3;
    std::filesystem::create_directory(storage);
    if (::chown(storage.c_str(), kMember, kGroup) != 0 || ::chmod(storage.c_str(), 02770) != 0) return 4;
    const std::optional<DriveTable::FolderGuard> first = as_member(take);
    if (!first || !first->held || !first->refusal.empty()) return 5;
    if (!NamedMutex::ExistsForWriters(storage, kDriveGuardName) || std::filesystem::exists(usb / file)) return 6;
    // The second client: a process of its own, with a guard taker of its own.
    const int second = RunInChildProcess([&] {
      const std::optional<DriveTable::FolderGuard> refused = as_member(DriveGuards());
      if (!refused || refused->held) return 1;
      return refused->refusal.starts_with("drive D: " + usb.string() + " is re") ? 0 : 2;
    });
    if (second != 0) return 10 + second;
    if (::mount("none", usb.c_str(), "tmpfs", 0, "size=1m,mode=2770,gid=4300") != 0) return 20;
    const std::optional<DriveTable::FolderGuard> mounted = as_member(take);
    if (!mounted || !mounted->held || !mounted->refusal.empty()) return 21;
    if (!NamedMutex::ExistsForWriters(usb, kDriveGuardName)) return 22;
    const HeldLock outsider_on_drive(usb / file, HeldLock::Kind::kByteRead, NamedMutex::Offset(kDriveGuardName),
                                     HeldLock::Account{kOutsider, kOutsider});
    return outsider_on_drive.Failure().empty() ? 23 : 0;
  });
  if (status == 77) GTEST_SKIP() << "needs root and a mount namespace of its own, for a folder only root can change";
  EXPECT_EQ(status, 0) << "2: root's empty mount folder not refused with its line, 3: a file made there, 5/6: not "
                          "guarded in the member's Video Storage, 11/12: a second client not refused, 21/22: the "
                          "mounted drive not guarded, 23: the outside account holds the guard's byte";
}

// A member of the drive's group may unlink a held guard. Judged again, it is put back before a second client (a
// process of its own) comes, which is then refused; where a second client came first and holds the new file, the
// first is refused and says so. Either way one client records there.
TEST(DriveGuardTest, AGuardAMemberUnlinkedIsPutBackOrTheDriveIsRefused) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("guard-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / NamedMutex::WritersFile(kDriveGuardName);
  const DriveTable::GuardTaker take = DriveGuards();
  const UniqueFd opened = OpenFolder(folder);
  ASSERT_GE(opened.get(), 0);
  const DriveTable::FolderGuard guard = take('D', opened.get(), folder);
  ASSERT_TRUE(guard.held) << guard.refusal;
  ASSERT_TRUE(guard.judge_again);
  EXPECT_EQ(guard.judge_again().notice, "") << "held as it was";
  const auto second_client = [&] {
    return RunInChildProcess([&] {
      const UniqueFd again = OpenFolder(folder);
      try {
        const DriveTable::FolderGuard refused = DriveGuards()('D', again.get(), folder);
        return !refused.held && refused.refusal.starts_with("drive D: " + folder.string() + " is re") ? 0 : 1;
      } catch (const std::system_error&) {
        return 0;  // what lies at the name refuses the drive with its words (DriveTable)
      }
    });
  };
  std::filesystem::remove(file);
  const DriveTable::GuardJudgement put_back = guard.judge_again();
  EXPECT_EQ(put_back.refusal, "");
  EXPECT_EQ(put_back.notice, "drive D: " + folder.string() + ": its guard " + file.string() +
                                 " was removed or replaced (the folder's group may do so); it is put back");
  EXPECT_TRUE(NamedMutex::ExistsForWriters(folder, kDriveGuardName));
  EXPECT_EQ(second_client(), 0) << "a second client records beside the first";
  // What a member plants at the name is refused with its words, never followed or waited on; the old lock holds.
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0660), 0);
  EXPECT_THROW(guard.judge_again(), std::system_error) << "a FIFO";
  std::filesystem::remove(file);
  std::ofstream(folder / "elsewhere").close();
  std::filesystem::create_symlink(folder / "elsewhere", file);
  EXPECT_THROW(guard.judge_again(), std::system_error) << "a link";
  EXPECT_EQ(second_client(), 0) << "the old file still guards the folder";
  // Unlinked again, and another program takes the name first.
  std::filesystem::remove(file);
  std::ofstream(file).close();
  HeldLock other(file, HeldLock::Kind::kByteRead, NamedMutex::Offset(kDriveGuardName));
  ASSERT_EQ(other.Failure(), "");
  const DriveTable::GuardJudgement taken = guard.judge_again();
  EXPECT_EQ(taken.notice, "");
  EXPECT_TRUE(taken.refusal.starts_with("drive D: " + folder.string() + " is refused: its guard " + file.string() +
                                        " was removed or replaced, and "))
      << taken.refusal;
  std::filesystem::remove_all(folder);
}

// The drive table judges a held guard again as the letter is used: one unlinked is put back and said once; one
// another program took meanwhile refuses the letter (EBUSY) with the guard's line, until it is let go.
TEST(DriveGuardTest, TheTableJudgesAHeldGuardAgainAndSaysWhatItFound) {
  SettingsTestRoot root;
  const std::filesystem::path d = root.MapDrive('D');
  root.Drives().GuardFolders(DriveGuards());
  ASSERT_GE(root.Drives().OpenRoot('D').get(), 0);
  const std::filesystem::path file = d / NamedMutex::WritersFile(kDriveGuardName);
  ASSERT_TRUE(std::filesystem::remove(file));
  std::vector<std::string> notices;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (notices.empty() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_GE(root.Drives().OpenRoot('D').get(), 0);
    notices = root.Drives().TakeGuardNotices();
    if (notices.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].ends_with("it is put back")) << notices[0];
  EXPECT_TRUE(NamedMutex::ExistsForWriters(d, kDriveGuardName));
  ASSERT_TRUE(std::filesystem::remove(file));
  std::ofstream(file).close();
  HeldLock other(file, HeldLock::Kind::kByteRead, NamedMutex::Offset(kDriveGuardName));
  ASSERT_EQ(other.Failure(), "");
  bool refused = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!refused && std::chrono::steady_clock::now() < until) {
    refused = root.Drives().OpenRoot('D').get() < 0 && errno == EBUSY;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(refused);
  EXPECT_TRUE(root.Drives().WaitsForGuard('D'));
  EXPECT_NE(root.Drives().Refusal('D'), std::nullopt);
  other.Release();
  EXPECT_TRUE(OpensWithin20s(root.Drives(), 'D'));
  EXPECT_EQ(root.Drives().TakeGuardNotices(), std::vector<std::string>{});
}

// Two letters of one root that name one folder (by its path and by a link) both record, with one guard held for
// the folder: neither is refused, and the guard stays while one of them still names the folder.
TEST(DriveGuardTest, TwoLettersNamingOneFolderBothRecordUnderOneGuard) {
  SettingsTestRoot root;
  const std::filesystem::path d = root.MapDrive('D');
  std::filesystem::create_directory_symlink(d, root.Folder() / "link");
  ASSERT_TRUE(root.Drives().SetFolder('E', root.Folder() / "link"));
  root.Drives().GuardFolders(DriveGuards());
  root.WriteIni("[common]\r\ncameras=2\r\n[camera1]\r\ndisk=D\r\n[camera2]\r\ndisk=E\r\n");
  std::vector<std::string> warnings;
  const auto settings = root.Build(&warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(settings->GetArchiveDrives(), (std::set<char>{'D', 'E'}));
  EXPECT_EQ(root.Drives().Refusal('D'), std::nullopt);
  EXPECT_EQ(root.Drives().Refusal('E'), std::nullopt);
  EXPECT_GE(root.Drives().OpenRoot('D').get(), 0);
  EXPECT_GE(root.Drives().OpenRoot('E').get(), 0);
  EXPECT_TRUE(NamedMutex::ExistsForWriters(d, kDriveGuardName));
  std::filesystem::create_directories(root.Folder() / "other");
  ASSERT_TRUE(root.Drives().SetFolder('D', root.Folder() / "other"));
  EXPECT_GE(root.Drives().OpenRoot('D').get(), 0);
  EXPECT_TRUE(NamedMutex::ExistsForWriters(d, kDriveGuardName)) << "E still records there";
}

// Takes a guard as `account` (effective ids, with `group` its one group), as a client of that account would, and
// becomes root again; nothing where the ids cannot be had.
std::optional<DriveTable::FolderGuard> TakeAs(uid_t account, gid_t group, const DriveTable::GuardTaker& take,
                                              const std::filesystem::path& folder) {
  const gid_t groups[] = {group};
  if (::setgroups(1, groups) != 0 || ::setegid(group) != 0 || ::seteuid(account) != 0) return std::nullopt;
  std::optional<DriveTable::FolderGuard> guard;
  try {
    const UniqueFd opened = OpenFolder(folder);
    if (opened.get() >= 0) guard = take('D', opened.get(), folder);
  } catch (const std::system_error&) {
  }
  if (::seteuid(0) != 0 || ::setegid(0) != 0) return std::nullopt;
  return guard;
}

// The drive's folder 0755 of one account, its `Video Storage` 02770 of the operators' group: the first account may
// write the drive's folder (and `Video Storage` where it is in the group), the second only `Video Storage`. Whichever
// client comes first, the other (a process of its own, of the other account) is refused with its line, so that one
// client records there.
TEST(DriveGuardTest, TwoAccountsGuardingTheDriveInItsTwoPlacesNeverBothRecord) {
  constexpr uid_t kOwner = 4311;
  constexpr uid_t kOperator = 4312;
  constexpr gid_t kOperators = 4310;
  constexpr gid_t kOwnersOwn = 4313;
  struct Case {
    const char* name;
    gid_t owner_group;  // the drive owner's one group: the operators' or one of its own
    bool owner_first;
  };
  const Case cases[] = {{"owner in the group first", kOperators, true},
                        {"owner in the group second", kOperators, false},
                        {"owner outside the group first", kOwnersOwn, true},
                        {"owner outside the group second", kOwnersOwn, false}};
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two accounts";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path drive =
        std::filesystem::path(::testing::TempDir()) / ("two-accounts-" + std::to_string(::getpid())) / "D";
    std::filesystem::remove_all(drive.parent_path());
    const std::filesystem::path storage = drive / std::string(kArchiveTopFolder);
    std::filesystem::create_directories(storage);
    ASSERT_EQ(::chown(drive.c_str(), kOwner, kOwnersOwn), 0);
    ASSERT_EQ(::chmod(drive.c_str(), 0755), 0);
    ASSERT_EQ(::chown(storage.c_str(), kOwner, kOperators), 0);
    ASSERT_EQ(::chmod(storage.c_str(), 02770), 0);
    const auto owner = [&] { return TakeAs(kOwner, c.owner_group, DriveGuards(), drive); };
    const auto operator_ = [&] { return TakeAs(kOperator, kOperators, DriveGuards(), drive); };
    const int status = RunInChildProcess([&] {
      const std::optional<DriveTable::FolderGuard> first = c.owner_first ? owner() : operator_();
      if (!first || !first->held || !first->refusal.empty()) return 1;
      // The second client: a process of its own, of the other account.
      const int second = RunInChildProcess([&] {
        const std::optional<DriveTable::FolderGuard> refused = c.owner_first ? operator_() : owner();
        if (!refused) return 1;
        if (refused->held) return 2;
        return refused->refusal.starts_with("drive D: " + drive.string() + " is re") ? 0 : 3;
      });
      return second == 0 ? 0 : 10 + second;
    });
    EXPECT_EQ(status, 0) << "1: the first client not guarded, 12: the second client holds a guard too, 13: its line";
    std::filesystem::remove_all(drive.parent_path());
  }
}

// Takes `take`'s guard as `account` (effective ids), as the client of that account that judges the drive would.
DriveTable::GuardTaker GuardsAs(uid_t account, DriveTable::GuardTaker take) {
  return [account, take = std::move(take)](char upper, int folder, const std::filesystem::path& path) {
    DriveTable::FolderGuard guard;
    const gid_t groups[] = {static_cast<gid_t>(account)};
    if (::setgroups(1, groups) != 0 || ::setegid(account) != 0 || ::seteuid(account) != 0) {
      guard.refusal = "the test cannot act as its account";
      return guard;
    }
    try {
      guard = take(upper, folder, path);
    } catch (const std::system_error& e) {
      guard.refusal = e.what();
    }
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
    return guard;
  };
}

// Gives every folder of the tree `folder_mode` and every file `file_mode`.
void ModeTree(const std::filesystem::path& top, mode_t folder_mode, mode_t file_mode) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? folder_mode : file_mode);
  }
  ::chmod(top.c_str(), folder_mode);
}

// A drive this account may read but not write (0555 folders for an account, a read-only mount for root) gets no
// guard, so it is never recorded on or deleted from: the recorder's and the keeper's opens are refused (EBUSY) with
// the table's line. It is still read: its minutes are listed at the start and each opens and reads, and nothing is
// made or deleted there.
TEST(ReadOnlyDriveTest, ADriveThatCannotBeWrittenIsListedAndReadButNeverWrittenOrDeleted) {
  constexpr uid_t kAccount = 4321;
  const tm first = MakeTm(2008, 3, 4, 10, 14, 0);
  const tm second = MakeTm(2008, 3, 4, 10, 15, 0);
  const auto check = [&](SettingsTestRoot& root, const std::filesystem::path& d, const std::string& line) {
    std::set<std::filesystem::path> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(d)) before.insert(entry.path());
    root.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=D\r\n");
    const auto settings = root.Build();
    ArchiveServiceThreadSafety* index = settings->GetArchiveService('D');
    if (index == nullptr) return 1;
    if (!index->Contains(1, first) || !index->Contains(1, second)) return 2;
    const UniqueFd minute = index->OpenMinute(1, first);
    char bytes[16] = {};
    const UniqueFd image(minute.get() < 0 ? -1 : ::openat(minute.get(), "img.dat", O_RDONLY | O_CLOEXEC));
    if (image.get() < 0 || ::read(image.get(), bytes, sizeof bytes) != 10) return 3;
    {
      const UniqueFd refused = root.Drives().OpenRoot('D');
      if (refused.get() >= 0 || errno != EBUSY) return 4;
    }
    if (root.Drives().Refusal('D') != line) return 5;
    if (index->Remove(1, first) != 0 || !index->Contains(1, first)) return 6;
    std::set<std::filesystem::path> after;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(d)) after.insert(entry.path());
    return after == before ? 0 : 7;
  };
  const int account = RunInChildProcess([&] {
    if (::geteuid() != 0) return 77;
    SettingsTestRoot root(kAccount);
    const std::filesystem::path d = root.MapDrive('D');
    root.MakeMinute('D', 1, first);
    root.MakeMinute('D', 1, second);
    ModeTree(d, 0555, 0444);
    root.Drives().GuardFolders(GuardsAs(kAccount, DriveGuards()));
    const int result = check(root, d,
                             "drive D: " + d.string() + " is refused: this account may write neither it nor " +
                                 (d / std::string(kArchiveTopFolder)).string() +
                                 ", so no guard can keep another client from recording there");
    ModeTree(d, 0755, 0644);
    return result;
  });
  const int read_only = RunInChildProcess([&] {
    std::string why;
    const std::optional<std::filesystem::path> top = MountRootOnlyFolder(why);
    if (!top || ::geteuid() != 0) return 77;
    const std::filesystem::path d = *top / "review";
    std::filesystem::create_directories(d);
    if (::mount("none", d.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) return 20;
    SettingsTestRoot root;
    if (!root.Drives().SetFolder('D', d)) return 21;
    root.MakeMinute('D', 1, first);
    root.MakeMinute('D', 1, second);
    if (::mount("none", d.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 22;
    root.Drives().GuardFolders(DriveGuards());
    return check(root, d,
                 "drive D: " + d.string() +
                     " lies on a read-only file system: its minutes are played, nothing is recorded or deleted there");
  });
  if (account == 77 || read_only == 77) GTEST_SKIP() << "needs root, a mount namespace of its own and mounts";
  EXPECT_EQ(account, 0) << "as an account on 0555 folders: 1: no index, 2: its minutes not listed, 3: a minute not "
                           "read, 4: the recorder's open not refused, 5: not the table's line, 6: a minute deleted, "
                           "7: something made or deleted there";
  EXPECT_EQ(read_only, 0) << "as root on a read-only mount: the same, 10 more";
}

class RecordingStateTest : public ::testing::Test {
 protected:
  RecordingStateTest() {
    root_.MapDrive('D');
    root_.MapDrive('E');
    root_.MakeMinute('D', 1, MakeTm(2008, 3, 4, 10, 7, 0));
    root_.WriteIni("[common]\r\ncameras=2\r\n[camera1]\r\ndisk=D\r\n[camera2]\r\ndisk=E\r\n");
    settings_ = root_.Build();
  }

  SettingsTestRoot root_;
  std::unique_ptr<KDSetup> settings_;
};

TEST_F(RecordingStateTest, LastSavedMovesForwardOnly) {
  // The index's last minute (no seconds) came in at construction; an earlier one does not replace it.
  EXPECT_EQ(settings_->GetLastSaved('D', 1), MakeTm(2008, 3, 4, 10, 7, -1));
  settings_->SetLastSaved('D', 1, MakeTm(2008, 3, 4, 10, 5, 0));
  EXPECT_EQ(settings_->GetLastSaved('D', 1), MakeTm(2008, 3, 4, 10, 7, -1));

  // Same minute: the first stored fields stay.
  settings_->SetLastSaved('D', 1, MakeTm(2008, 3, 4, 10, 9, 10));
  settings_->SetLastSaved('D', 1, MakeTm(2008, 3, 4, 10, 9, 30));
  EXPECT_EQ(settings_->GetLastSaved('D', 1), MakeTm(2008, 3, 4, 10, 9, 10));

  // An entry of no time takes any minute; a pair never filled reads as no time.
  EXPECT_EQ(settings_->GetLastSaved('E', 2), MakeEmptyTm());
  EXPECT_EQ(settings_->GetLastSaved('Q', 7), MakeEmptyTm());
  settings_->SetLastSaved('Q', 7, MakeTm(1999, 1, 1, 0, 0, 0));
  EXPECT_EQ(settings_->GetLastSaved('Q', 7), MakeTm(1999, 1, 1, 0, 0, 0));
}

// Reported sector sizes above 4096 or not a power of two give no padding and buffered writes; the start line
// says so as what it does, not as an error.
TEST(SectorSizeTest, OnlyPowersOfTwoUpTo4096AreKept) {
  struct Row {
    std::uint32_t reported;
    std::uint32_t kept;
    const char* line;
  };
  const Row rows[] = {
      {512, 512, nullptr},
      {4096, 4096, nullptr},
      {32768, 0,
       "drive D: sector size 32768 (a cluster larger than a page): frames are written through the page "
       "cache, without padding"},
      {1048576, 0, "drive D: sector size 1048576 (a cluster larger than a page)"},
      {3000, 0, "drive D: sector size 3000 (not a power of two): frames are written through the page cache"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reported);
    SettingsTestRoot root;
    root.MapDrive('D');
    root.ReportSectorSize('D', row.reported);
    root.WriteIni("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=D\r\n");
    auto settings = root.Build();
    EXPECT_EQ(settings->GetSectorSize('D'), row.kept);
    const std::string log = root.LogText();
    EXPECT_EQ(log.find("drive D: sector size") != std::string::npos, row.kept == 0);
    if (row.line != nullptr) {
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("is not a power of two"), std::string::npos);
  }
}

TEST_F(RecordingStateTest, CurrentDisksAndUnknownDrivesAndCameras) {
  EXPECT_EQ(settings_->GetCurrentDisk(1), 'D');
  EXPECT_EQ(settings_->GetCurrentDisk(9), 0);
  settings_->SetCurrentDisk(9, 'E');
  EXPECT_EQ(settings_->GetCurrentDisk(9), 'E');

  EXPECT_EQ(settings_->GetArchiveService('K'), nullptr);
  EXPECT_EQ(settings_->GetSectorSize('K'), 0u);
  EXPECT_EQ(settings_->GetArchiveDrives(), (std::set<char>{'D', 'E'}));

  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      settings_->GetArchiveDisks(5);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Camera5 have no arch disk");
    }
  }
}

TEST_F(RecordingStateTest, ArchiveServiceIsTheRealIndexOfTheDrive) {
  ArchiveServiceThreadSafety* index = settings_->GetArchiveService('D');
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->GetLast(1), MakeTm(2008, 3, 4, 10, 7, -1));
  index->Add(1, MakeTm(2008, 3, 4, 10, 8, 0));
  EXPECT_EQ(settings_->GetArchiveService('D')->GetLast(1).minute, 8);
}

// Recorders report minutes and look up their drive while keepers read and switch drives.
TEST_F(RecordingStateTest, RecordersAndKeepersShareTheStateWithoutRaces) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      const char drive = r == 0 ? 'D' : 'E';
      for (int minute = 0; minute < 2000; ++minute) {
        settings_->SetLastSaved(drive, r + 1, MakeTm(2009, 1, 1, minute / 60 % 24, minute % 60, 0));
        EXPECT_GT(settings_->GetSectorSize(drive), 0u);
        EXPECT_NE(settings_->GetArchiveService(drive), nullptr);
        EXPECT_EQ(settings_->GetArchiveService('K'), nullptr);
      }
    });
  }
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      while (!stop) {
        const tm last = settings_->GetLastSaved(k == 0 ? 'D' : 'E', k + 1);
        EXPECT_TRUE(last.year == 2008 || last.year == 2009 || last.year == -1);
        settings_->SetCurrentDisk(k + 1, k == 0 ? 'E' : 'D');
        EXPECT_NE(settings_->GetCurrentDisk(k + 1), 0);
      }
    });
  }
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(settings_->GetLastSaved('D', 1).year, 2009);
}

}  // namespace
}  // namespace kd
