#include "settings/archive_index/archive_scanner.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/glog.h"
#include "foundation/tests/mailbox_test_support.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTestRoot;

tm ScannerMinute(int year, int month, int day, int hour, int minute) {
  return MakeTm(year, month, day, hour, minute, -1);
}

std::size_t ScannerLinesWith(const fs::path& file, const std::string& part) {
  const std::vector<std::uint8_t> bytes = testing::ReadFile(file);
  const std::string text(bytes.begin(), bytes.end());
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ArchiveScannerTest : public ::testing::Test {
 protected:
  ArchiveScannerTest() {
    for (int hour = 0; hour < 6; ++hour) {
      for (const int camera : {1, 2}) root_.MakeMinute(camera, ScannerMinute(2014, 6, 7, hour, camera));
    }
  }
  std::unique_ptr<ArchiveServiceThreadSafety> Beside(GLog* log = nullptr) {
    return std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), 'D', root_.Drives(), log,
                                                        IndexScan::kBeside);
  }

  testing::MailboxWorld world_;  // what every worker thread's mailbox needs
  ArchiveTestRoot root_;
};

// Held before an hour, the scan has read everything older and nothing from there on; asked to stop there, the
// thread ends at once, the scan unfinished; released instead, it reads the rest.
TEST_F(ArchiveScannerTest, AHeldScanStandsAtItsFrontierAndStopsOrGoesOn) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped while held" : "released");
    auto index = Beside();
    // Oldest first alone: held before 03:00, the hours after it stay unread.
    auto scanner = KDBaseThread::Create<ArchiveScanner>(nullptr, *index, nullptr, 0);
    scanner->HoldBeforeForTesting(ScannerMinute(2014, 6, 7, 3, 0));
    scanner->Activate();
    ASSERT_TRUE(testing::Eventually([&] { return scanner->HeldForTesting(); }));
    for (int hour = 0; hour < 6; ++hour) {
      for (const int camera : {1, 2}) {
        EXPECT_EQ(index->Contains(camera, ScannerMinute(2014, 6, 7, hour, camera)), hour < 3) << camera << " " << hour;
        EXPECT_EQ(index->Frontier(camera).Holds(ScannerMinute(2014, 6, 7, hour, 0)), hour < 3) << camera << " " << hour;
      }
    }
    EXPECT_TRUE(index->ScanRunning());
    if (stop) {
      scanner->Terminate();
      scanner->WaitFor();
      EXPECT_TRUE(index->ScanRunning()) << "nothing more was read";
      EXPECT_FALSE(index->Contains(1, ScannerMinute(2014, 6, 7, 3, 1)));
      continue;
    }
    scanner->ReleaseForTesting();
    ASSERT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); }));
    EXPECT_TRUE(index->DriveFrontier().all);
    for (const int camera : {1, 2}) EXPECT_TRUE(index->Contains(camera, ScannerMinute(2014, 6, 7, 5, camera)));
  }
}

// A scan that cannot go on (here the drive table cannot be read) says so once, with the reason; meanwhile nothing
// counts as read, not even a minute recorded in this run, so its keeper deletes nothing. Once the registry reads
// again, the scan goes on by itself and reads every minute.
TEST_F(ArchiveScannerTest, AScanThatStopsShortSaysSoOnceAndGoesOnOnceItCan) {
  const fs::path log_file = root_.Folder() / "scanner.log";
  GLog log(log_file);
  auto index = Beside(&log);
  const std::vector<std::uint8_t> registry = testing::ReadFile(root_.Folder() / "registry");
  testing::WriteFile(root_.Folder() / "registry", "[not a registry");
  auto scanner = KDBaseThread::Create<ArchiveScanner>(&log, *index);
  scanner->Activate();
  ASSERT_TRUE(testing::Eventually([&] { return ScannerLinesWith(log_file, "reading stopped") == 1; }));
  EXPECT_EQ(ScannerLinesWith(log_file, "Archive index of drive D: reading stopped after 0 minute(s): "), 1u);
  const tm recorded = ScannerMinute(2014, 6, 8, 0, 0);  // this run's
  index->Add(1, recorded);
  EXPECT_TRUE(index->ScanRunning());
  EXPECT_FALSE(index->Frontier(1).Holds(ScannerMinute(2014, 6, 7, 0, 1))) << "its readers wait";
  EXPECT_FALSE(index->DriveFrontier().Holds(recorded)) << "its keeper deletes nothing";
  testing::WriteFile(root_.Folder() / "registry", registry);
  ASSERT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); }, std::chrono::seconds(60)));
  for (int hour = 0; hour < 6; ++hour) {
    for (const int camera : {1, 2}) EXPECT_TRUE(index->Contains(camera, ScannerMinute(2014, 6, 7, hour, camera)));
  }
  EXPECT_TRUE(index->DriveFrontier().all);
  EXPECT_EQ(index->GetFirst(1), ScannerMinute(2014, 6, 7, 0, 1)) << "the keeper's first is the oldest";
  scanner.reset();
  EXPECT_EQ(ScannerLinesWith(log_file, "reading stopped"), 1u);
  EXPECT_EQ(ScannerLinesWith(log_file, "Archive index of drive D: read 12 minute(s) in "), 1u);
}

// A drive whose guard another program holds (or that this account may not write) is refused to the recorder and
// the keeper (EBUSY), not to readers: it is read whole at once, and nothing is deleted there while it lasts. Once the
// guard goes, the keeper deletes there again.
TEST_F(ArchiveScannerTest, ADriveAnotherProgramGuardsIsReadButNothingIsDeletedThere) {
  std::atomic<bool> guarded{true};
  root_.Drives().GuardFolders([&](char, int, const fs::path& path) {
    DriveTable::FolderGuard guard;
    if (guarded.load()) guard.refusal = "drive D: " + path.string() + " is guarded by another program";
    return guard;
  });
  const fs::path log_file = root_.Folder() / "scanner.log";
  GLog log(log_file);
  auto index = Beside(&log);
  auto scanner = KDBaseThread::Create<ArchiveScanner>(&log, *index);
  scanner->Activate();
  ASSERT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); }));
  for (int hour = 0; hour < 6; ++hour) {
    for (const int camera : {1, 2}) EXPECT_TRUE(index->Contains(camera, ScannerMinute(2014, 6, 7, hour, camera)));
  }
  EXPECT_TRUE(index->DriveFrontier().all);
  EXPECT_EQ(ScannerLinesWith(log_file, "reading stopped"), 0u) << "a refused drive is no failure";
  const tm oldest = ScannerMinute(2014, 6, 7, 0, 1);
  EXPECT_EQ(index->Remove(1, oldest), 0);
  EXPECT_TRUE(fs::exists(root_.MinuteFolder(1, oldest))) << "deleted on a drive refused to the keeper";
  EXPECT_TRUE(index->Contains(1, oldest));
  guarded = false;
  // The table judges a refused drive again at most every kGuardRetry.
  EXPECT_TRUE(testing::Eventually([&] {
    index->Remove(1, oldest);
    return !fs::exists(root_.MinuteFolder(1, oldest));
  }));
  scanner.reset();
  EXPECT_EQ(ScannerLinesWith(log_file, "read 12 minute(s)"), 1u);
}

// The open descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

// Sets this process's soft limit of descriptors to `count` more than it has open now.
bool LeaveDescriptors(int count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + count);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// With fewer descriptors than a step needs, the read stops, says so and counts nothing it did not read;
// with the scan's bound left free, however many cameras (here more than a scan keeps days open for), it reads
// every minute, going on from where it stopped.
TEST_F(ArchiveScannerTest, FewDescriptorsStopTheReadAndItsBoundIsEnough) {
  constexpr int kCameras = 70;
  for (int camera = 3; camera <= kCameras; ++camera) {
    for (int hour = 0; hour < 3; ++hour) root_.MakeMinute(camera, ScannerMinute(2014, 6, 7, hour, camera % 60));
  }
  const fs::path log_file = root_.Folder() / "scanner.log";
  const int status = RunInChildProcess([&] {
    GLog log(log_file);
    auto index = Beside(&log);
    // Oldest first alone, so the first cameras keep their days open while the others are read.
    auto scanner = KDBaseThread::Create<ArchiveScanner>(&log, *index, nullptr, 0);
    if (!LeaveDescriptors(4)) return 1;
    scanner->Activate();
    // The drive table may say EAGAIN for the descriptors it could not open.
    if (!testing::Eventually([&] { return ScannerLinesWith(log_file, "reading stopped after") == 1; })) return 2;
    if (!index->ScanRunning()) return 3;
    for (int camera = 1; camera <= kCameras; ++camera) {
      const tm first = camera <= 2 ? ScannerMinute(2014, 6, 7, 0, camera) : ScannerMinute(2014, 6, 7, 0, camera % 60);
      if (index->Frontier(camera).Holds(first) != index->Contains(camera, first)) return 4;
    }
    if (!LeaveDescriptors(static_cast<int>(ArchiveScan::kMostDescriptors) + 2)) return 5;
    if (!testing::Eventually([&] { return !index->ScanRunning(); }, std::chrono::seconds(60))) return 6;
    for (int camera = 3; camera <= kCameras; ++camera) {
      for (int hour = 0; hour < 3; ++hour) {
        if (!index->Contains(camera, ScannerMinute(2014, 6, 7, hour, camera % 60))) return 7;
      }
    }
    scanner.reset();
    if (ScannerLinesWith(log_file, "reading stopped") != 1) return 8;
    if (ScannerLinesWith(log_file, "read " + std::to_string(12 + 3 * (kCameras - 2)) + " minute(s)") != 1) return 9;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A minute folder with a small img.dat at `drive` (a drive's folder), as the recorder lays it out.
void MakeMinuteAt(const fs::path& drive, int camera, const tm& t) {
  std::string base(ArchiveTestRoot::kBase);
  std::replace(base.begin(), base.end(), '\\', '/');
  char below[64];
  std::snprintf(below, sizeof below, "%d/%04d/%02d/%02d/%02d/%02d", camera, t.year, t.month, t.day, t.hour, t.minute);
  const fs::path folder = drive / base / below;
  fs::create_directories(folder);
  testing::WriteFile(folder / "img.dat", "0123456789");
}

// An exFAT drive through FUSE whose daemon dies during the read: the read stops, says so once with the reason,
// and counts nothing it did not read; once the drive is mounted again, it is read again from the start and
// every minute is in the index, each once.
TEST_F(ArchiveScannerTest, AFuseDriveWhoseDaemonDiesDuringTheReadIsReadWholeOnceMountedAgain) {
  const std::string missing = testing::FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    ArchiveTestRoot root(fs::temp_directory_path(), 1000);
    testing::FuseExfatDrive drive(root.Folder() / "exfat.img", root.DriveFolder(), 64 << 20, 1000);
    if (!drive.Mounted()) return 77;
    for (int hour = 0; hour < 24; ++hour) {
      for (const int camera : {1, 2}) MakeMinuteAt(root.DriveFolder(), camera, ScannerMinute(2014, 6, 7, hour, camera));
    }
    const fs::path log_file = root.Folder() / "scanner.log";
    GLog log(log_file);
    ArchiveServiceThreadSafety index(std::string(ArchiveTestRoot::kBase), 'D', root.Drives(), &log, IndexScan::kBeside);
    // Oldest first alone, so the daemon dies with the hours from 06:00 unread.
    auto scanner = KDBaseThread::Create<ArchiveScanner>(&log, index, nullptr, 0);
    scanner->HoldBeforeForTesting(ScannerMinute(2014, 6, 7, 6, 0));
    scanner->Activate();
    if (!testing::Eventually([&] { return scanner->HeldForTesting(); })) return 1;
    drive.KillDaemon();
    scanner->ReleaseForTesting();
    if (!testing::Eventually([&] { return ScannerLinesWith(log_file, "reading stopped") == 1; })) return 2;
    if (ScannerLinesWith(log_file, "Transport endpoint is not connected") != 1) return 3;
    if (!index.ScanRunning() || index.DriveFrontier().Holds(ScannerMinute(2014, 6, 7, 6, 0))) return 4;
    if (!index.Contains(1, ScannerMinute(2014, 6, 7, 5, 1)) || index.Contains(1, ScannerMinute(2014, 6, 7, 6, 1))) {
      return 5;
    }
    if (!drive.MountAgain()) return 6;
    // Between the unmount and the new mount the bare folder may be read (nothing there), then the drive again.
    const auto all_read = [&] {
      for (int hour = 0; hour < 24; ++hour) {
        for (const int camera : {1, 2}) {
          if (!index.Contains(camera, ScannerMinute(2014, 6, 7, hour, camera))) return false;
        }
      }
      return !index.ScanRunning();
    };
    if (!testing::Eventually(all_read, std::chrono::seconds(90))) return 7;
    scanner.reset();
    if (ScannerLinesWith(log_file, "reading stopped") != 1) return 9;
    if (ScannerLinesWith(log_file, "read 48 minute(s)") != 1) return 10;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace or no FUSE mount here";
  EXPECT_EQ(status, 0);
}

// A drive mounted after the start (the recorder already recording onto it): it is read as soon as it appears;
// meanwhile the minute this run recorded there counts as unread-before, so the keeper would not take it, and once
// read, the keeper's first minute is the drive's oldest.
TEST_F(ArchiveScannerTest, ADriveMountedAfterTheStartIsReadAsSoonAsItAppears) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts";
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    fs::remove_all(root_.DriveFolder() / "Video Storage");
    const fs::path stage = root_.Folder() / "stage";
    fs::create_directories(stage);
    if (::mount("tmpfs", stage.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return 77;
    for (int hour = 0; hour < 24; ++hour) MakeMinuteAt(stage, 1, ScannerMinute(2014, 6, 1, hour, 5));
    const fs::path log_file = root_.Folder() / "scanner.log";
    GLog log(log_file);
    auto index = Beside(&log);
    auto scanner = KDBaseThread::Create<ArchiveScanner>(&log, *index);
    scanner->Activate();
    if (!testing::Eventually([&] { return !index->ScanRunning(); })) return 1;
    if (index->GetFirst(1).year != -1) return 2;
    scanner->HoldBeforeForTesting(ScannerMinute(2014, 6, 1, 0, 0));
    if (::mount(stage.c_str(), root_.DriveFolder().c_str(), nullptr, MS_MOVE, nullptr) != 0) return 3;
    const tm fresh = ScannerMinute(2014, 6, 2, 10, 0);
    MakeMinuteAt(root_.DriveFolder(), 1, fresh);
    index->Add(1, fresh);
    if (!testing::Eventually([&] { return scanner->HeldForTesting(); })) return 4;
    if (!index->ScanRunning() || index->DriveFrontier().Holds(fresh)) return 5;
    if (ScannerLinesWith(log_file, "the folder at the drive's path changed; it is read again") != 1) return 6;
    scanner->ReleaseForTesting();
    if (!testing::Eventually([&] { return !index->ScanRunning(); })) return 7;
    for (int hour = 0; hour < 24; ++hour) {
      if (!index->Contains(1, ScannerMinute(2014, 6, 1, hour, 5))) return 8;
    }
    if (!index->DriveFrontier().Holds(fresh) || index->GetFirst(1) != ScannerMinute(2014, 6, 1, 0, 5)) return 9;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kd
