// A drive's archive with a folder that can never be listed, on a real ext4 image whose day folder's block is
// overwritten: the read, its scanner and the free-space keeper over it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_del_archive.h"
#include "foundation/tests/mailbox_test_support.h"
#include "platform/fd/unique_fd.h"
#include "platform/service/service_status.h"
#include "settings/archive_index/archive_scanner.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/child_process.h"
#include "testing/failing_ext4_drive.h"
#include "testing/run_program.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::RecordingRig;

tm DamagedAt(int day, int hour, int minute) { return MakeTm(2008, 3, day, hour, minute, 0); }

// A minute as the index sees it, with an img.dat of 100,000 bytes.
bool LayMinute(RecordingRig& rig, int camera, const tm& minute) {
  const fs::path folder = rig.MinuteFolder('D', camera, minute);
  std::error_code error;
  fs::create_directories(folder, error);
  const UniqueFd file(::open((folder / "img.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const std::string bytes(100'000, 'k');
  return !error && file.get() >= 0 && ::write(file.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// Camera 2's day 2008-03-04 cannot be listed (its block overwritten): after a few tries the read passes over it,
// names it once (the log and the manager's status line) with what to run, counts it in its last line, and ends,
// every other minute read. The keeper then deletes oldest first across the cameras from what was read, this run's
// minute last, and its shortfall line counts the space it cannot reach.
TEST(DamagedFolderTest, AFolderThatCannotBeListedIsPassedOverAndTheKeeperDeletesOldestFirstFromTheRest) {
  const std::string missing = testing::Ext4Image::Missing({"debugfs"});
  if (!missing.empty()) GTEST_SKIP() << missing;
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    RecordingRig rig({"D", "D"}, "D", "free_space_disk_=0.001\r\ntrigger_=0.001\r\n");
    const fs::path drive = *rig.Root().Drives().RootOf('D');
    const fs::path image = rig.Root().Folder() / "ext4.img";
    constexpr off_t kBlock = 4096;
    testing::Ext4Image ext4(image, drive, 64 << 20, {"-b", std::to_string(kBlock)});
    if (!ext4.Mounted()) return 77;
    // Oldest first across the cameras; camera 2's day 4 is damaged, and the minute of this run is the newest.
    std::vector<std::pair<int, tm>> readable;
    for (const int day : {3, 4, 5}) {
      for (const int hour : {10, 11}) {
        for (const int camera : {1, 2}) {
          if (!LayMinute(rig, camera, DamagedAt(day, hour, camera == 1 ? 0 : 30))) return 1;
          if (camera == 1 || day != 4) readable.emplace_back(camera, DamagedAt(day, hour, camera == 1 ? 0 : 30));
        }
      }
    }
    const tm fresh = DamagedAt(6, 9, 0);
    if (!LayMinute(rig, 1, fresh)) return 1;
    readable.emplace_back(1, fresh);
    const fs::path damaged = rig.MinuteFolder('D', 2, DamagedAt(4, 10, 30)).parent_path().parent_path();
    struct stat day {};
    if (::stat(damaged.c_str(), &day) != 0 || !ext4.Unmount()) return 2;
    const ProgramOutput blocks = RunProgram(
        {FindSystemProgram("debugfs")->native(), "-R", "blocks <" + std::to_string(day.st_ino) + ">", image.native()});
    const off_t block = std::atoll(blocks.out.c_str());
    if (blocks.exit_code != 0 || block <= 0) return 3;
    {
      const UniqueFd file(::open(image.c_str(), O_WRONLY | O_CLOEXEC));
      const std::string garbage(kBlock, '\xa5');
      if (::pwrite(file.get(), garbage.data(), garbage.size(), block * kBlock) != kBlock || ::fsync(file.get()) != 0)
        return 4;
    }
    if (!ext4.Mount()) return 5;
    std::error_code listed;
    for (fs::directory_iterator it(damaged, listed); !listed && it != fs::directory_iterator(); it.increment(listed)) {
    }
    if (!listed) return 6;  // the overwritten block lists anyway

    std::mutex told_lock;
    std::vector<std::string> told;
    ServiceStatus manager([&](std::string_view line) {
      std::lock_guard hold(told_lock);
      told.emplace_back(line);
      return true;
    });
    ArchiveServiceThreadSafety index(rig.Settings().GetArchiveFolder(), 'D', rig.Root().Drives(), &rig.Log(),
                                     IndexScan::kBeside);
    index.Add(1, fresh);
    auto scanner =
        KDBaseThread::Create<ArchiveScanner>(&rig.Log(), index, nullptr, ArchiveScan::kNewestLevels, &manager);
    scanner->Activate();
    if (!testing::Eventually([&] { return !index.ScanRunning(); }, std::chrono::seconds(90))) return 7;
    {
      std::lock_guard hold(told_lock);
      if (told.empty() || told.back().find("STATUS=drive D: cannot list ") != 0 ||
          told.back().find("passed over, check the drive with fsck") == std::string::npos) {
        return 8;
      }
    }
    scanner.reset();
    if (rig.LogLines("Archive index of drive D: passes over ") != 1 ||
        rig.LogLines(", which failed the same way at every try (") != 1 ||
        rig.LogLines("check it with fsck while it is unmounted") != 1) {
      return 9;
    }
    if (rig.LogLines("Archive index of drive D: read 11 minute(s) in ") != 1 ||
        rig.LogLines(" s; 1 folder(s) named above were passed over") != 1) {
      return 10;
    }
    if (!index.DriveFrontier().all) return 11;
    for (const auto& [camera, minute] : readable) {
      if (!index.Contains(camera, minute)) return 12;
    }

    // The drive's own free space, `short_by` bytes below the reserve when set.
    const std::int64_t reserve = ThreadDelArchive::Reserve(rig.Settings());
    const auto free_space = [&] {
      struct statvfs info {};
      return ::statvfs(drive.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.f_bavail * info.f_frsize) : -1;
    };
    std::int64_t offset = 0;
    const auto short_by = [&](std::int64_t bytes) { offset = free_space() - reserve + bytes; };
    ArchivePlaces places = rig.Places();
    places.free_space = [&](char) -> std::int64_t { return free_space() - offset; };
    auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, &index, &rig.Settings(), places);
    const auto sweep = [&] {
      for (int step = 0; step < 40; ++step) {
        keeper->StepForTesting();
        rig.Clock().Advance(ThreadDelArchive::kPassPause);
      }
    };
    // What is gone is the oldest first, as many minutes as the shortfall needs and no more than one beyond.
    const auto gone = [&] {
      std::size_t n = 0;
      while (n < readable.size() && !fs::exists(rig.MinuteFolder('D', readable[n].first, readable[n].second))) ++n;
      for (std::size_t later = n; later < readable.size(); ++later) {
        if (!fs::exists(rig.MinuteFolder('D', readable[later].first, readable[later].second))) return std::size_t{99};
      }
      return n;
    };
    // Four and a half minutes, by the blocks the drive gets back for one: its img.dat, its folder and its hour's.
    fs::path first = rig.MinuteFolder('D', readable[0].first, readable[0].second);
    if (first.filename().empty()) first = first.parent_path();  // the path ends in a separator
    const std::int64_t minute_blocks = testing::BlocksOf(first.parent_path());
    short_by(minute_blocks * 9 / 2);
    sweep();
    if (const std::size_t n = gone(); n < 5 || n > 6) {
      std::fprintf(stderr, "%zu minute(s) gone\n", n);
      return 13;
    }
    short_by(1'900'000);  // more than all of them
    sweep();
    if (const std::size_t n = gone(); n != readable.size()) {
      std::fprintf(stderr, "%zu minute(s) gone of %zu\n%s\n", n, readable.size(), rig.Root().LogText().c_str());
      return 14;
    }
    if (!fs::is_directory(damaged)) return 15;
    if (rig.LogLines("1 folder(s) the archive's read passed over (named in the log) hold space it cannot reach: how "
                     "much is not known") != 1) {
      return 16;
    }
    keeper.reset();
    return ext4.Unmount() ? 0 : 17;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace or no ext4 image mount here";
  EXPECT_EQ(status, 0);
}

// One camera whose folder is not read yet (its scan stopped there) holds back no other camera: the keeper deletes
// the read camera's minutes oldest first, below that camera's own frontier, and none of the unread camera's.
TEST(DamagedFolderTest, OneCamerasUnreadPartHoldsBackNoOtherCamerasDeletions) {
  RecordingRig rig({"D", "D"}, "D", "free_space_disk_=0.001\r\ntrigger_=0.001\r\n");
  ASSERT_TRUE(LayMinute(rig, 1, DamagedAt(3, 10, 0)));
  ASSERT_TRUE(LayMinute(rig, 1, DamagedAt(4, 10, 0)));
  ASSERT_TRUE(LayMinute(rig, 1, DamagedAt(5, 10, 0)));
  ASSERT_TRUE(LayMinute(rig, 2, DamagedAt(3, 10, 30)));
  ArchiveServiceThreadSafety index(rig.Settings().GetArchiveFolder(), 'D', rig.Root().Drives(), &rig.Log(),
                                   IndexScan::kBeside);
  ScanStep listed;
  listed.kind = ScanStep::Kind::kCameras;
  listed.cameras = {1, 2};
  index.TakeScanned(listed);
  // Camera 1 read whole; camera 2 opened, nothing of it read.
  for (const int camera : {1, 2}) {
    ScanStep opened;
    opened.kind = ScanStep::Kind::kCamera;
    opened.camera = camera;
    if (camera == 2) opened.unread = tm();
    index.TakeScanned(opened);
  }
  for (const int day : {3, 4, 5}) index.Add(1, DamagedAt(day, 10, 0));
  ASSERT_TRUE(index.Frontier(1).all);
  ASSERT_FALSE(index.DriveFrontier().Holds(DamagedAt(3, 10, 0)));
  const std::int64_t reserve = ThreadDelArchive::Reserve(rig.Settings());
  const auto tree = static_cast<std::int64_t>(rig.TreeBytes('D'));
  ArchivePlaces places = rig.Places();
  // 150,000 bytes short, and what is deleted comes back.
  places.free_space = [&](char) -> std::int64_t {
    return reserve - 150'000 + tree - static_cast<std::int64_t>(rig.TreeBytes('D'));
  };
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, &index, &rig.Settings(), places);
  for (int step = 0; step < 5; ++step) {
    keeper->StepForTesting();
    rig.Clock().Advance(ThreadDelArchive::kPassPause);
  }
  EXPECT_FALSE(fs::exists(rig.MinuteFolder('D', 1, DamagedAt(3, 10, 0))));
  EXPECT_FALSE(fs::exists(rig.MinuteFolder('D', 1, DamagedAt(4, 10, 0))));
  EXPECT_TRUE(fs::exists(rig.MinuteFolder('D', 1, DamagedAt(5, 10, 0)))) << "no more than the shortfall";
  EXPECT_TRUE(fs::exists(rig.MinuteFolder('D', 2, DamagedAt(3, 10, 30)))) << "camera 2's older ones are unread";
  EXPECT_EQ(rig.LogLines("too small"), 0);
}

}  // namespace
}  // namespace kd
