// The free-space keeper over real settings, indexes and minute folders; the free space of a drive is a fixed
// capacity minus the bytes of its folder tree, so deletions raise it as on a real disk.
#include "client/archive/thread_del_archive.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/archive/file_descriptor_read_save.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/core/dispatcher.h"
#include "client/core/tests/dispatcher_fixture.h"
#include "foundation/control_characters.h"
#include "foundation/fatal_exit.h"
#include "foundation/file_views.h"
#include "foundation/tests/mailbox_test_support.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_scanner.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/image_lock.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::RecordingRig;
using namespace std::chrono_literals;

tm DeleteAt(int hour, int minute) { return MakeTm(2008, 3, 4, hour, minute, 0); }

// Storage "0.001" and "0.001": a reserve of 2,000,000 bytes.
constexpr std::int64_t kReserve = 2'000'000;

class KeeperTest : public ::testing::Test {
 protected:
  // `drives_for`: the account whose rules the drive table keeps (RecordingRig).
  void Build(const std::vector<std::string>& disks, const std::string& drives,
             const std::string& storage = "free_space_disk_=0.001\r\ntrigger_=0.001\r\n",
             uid_t drives_for = ::geteuid()) {
    rig_ = std::make_unique<RecordingRig>(disks, drives, storage, drives_for);
  }
  // `index`: another index of the drive than the settings' (one still being read).
  KDBaseThread::Owned<ThreadDelArchive> Keeper(char drive, bool in_charge,
                                               ArchiveServiceThreadSafety* index = nullptr) {
    ArchivePlaces places = rig_->Places();
    places.free_space = [this](char letter) -> std::int64_t {
      ++queries_[letter];
      if (failing_.contains(letter)) return -1;
      if (real_.contains(letter)) {
        const std::int64_t free = rig_->Places().DefaultFreeSpace(letter);
        readings_.push_back(free);
        return free;
      }
      const auto fixed = fixed_.find(letter);
      if (fixed != fixed_.end()) return fixed->second;
      return capacity_[letter] - static_cast<std::int64_t>(rig_->TreeBytes(letter));
    };
    return KDBaseThread::Create<ThreadDelArchive>(&rig_->Log(), in_charge,
                                                  index != nullptr ? index : rig_->Settings().GetArchiveService(drive),
                                                  &rig_->Settings(), places);
  }
  // An index of the drive that reads it beside its users, and its scan, driven by the test.
  std::unique_ptr<ArchiveServiceThreadSafety> Beside(char drive) {
    return std::make_unique<ArchiveServiceThreadSafety>(rig_->Settings().GetArchiveFolder(), drive,
                                                        rig_->Root().Drives(), &rig_->Log(), IndexScan::kBeside);
  }
  ArchiveScan Scan(char drive) {
    // Oldest first alone, so what is unread is the newest part.
    return ArchiveScan(rig_->Root().Drives(), drive, rig_->Settings().GetArchiveFolder(), &rig_->Log(), std::nullopt,
                       0);
  }
  // Drive D alone, cameras 1 and 2 recording to it, and a minute of each in each hour from 10 to 13.
  void RecordFourHours() {
    Build({"D", "D"}, "D");
    for (int hour = 10; hour < 14; ++hour) {
      ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(hour, 0)));
      ASSERT_TRUE(rig_->WriteMinute('D', 2, DeleteAt(hour, 30)));
    }
  }
  // Whether the camera's minute is still on drive D.
  bool OnDisk(int camera, int hour, int minute) {
    return std::filesystem::exists(rig_->MinuteFolder('D', camera, DeleteAt(hour, minute)));
  }
  // Capacity such that the drive is `short_by` bytes below the reserve now.
  void ShortBy(char drive, std::int64_t short_by) {
    capacity_[drive] = static_cast<std::int64_t>(rig_->TreeBytes(drive)) + kReserve - short_by;
  }
  bool Has(char drive, int camera, const tm& minute) {
    return rig_->Settings().GetArchiveService(drive)->Contains(camera, minute);
  }
  // The "disks" of every handover event sent so far.
  std::vector<std::string> Handovers() {
    std::vector<std::string> disks;
    while (!rig_->Messages().Empty()) {
      Event event = rig_->Messages().Receive();
      if (event.GetName() == ThreadDelArchive::kDiskChangedEvent) {
        EXPECT_EQ(event.GetPriority(), 5);
        disks.push_back(event.Get("disks"));
        delivered_.push_back(event);
      }
    }
    return disks;
  }
  // Hands the events taken by Handovers to every mailbox, as the dispatcher does.
  void Deliver() {
    for (const Event& event : delivered_) rig_->Mailboxes().PutToAll(event);
    delivered_.clear();
  }

  std::unique_ptr<RecordingRig> rig_;
  std::map<char, std::int64_t> capacity_;
  std::map<char, std::int64_t> fixed_;
  std::map<char, int> queries_;
  std::set<char> failing_;
  std::set<char> real_;                 // the drive's own free space
  std::vector<std::int64_t> readings_;  // of those, in order
  std::vector<Event> delivered_;
};

TEST_F(KeeperTest, DeletesTheOldestMinutesAcrossCamerasUntilTheShortfallIsFreed) {
  Build({"D", "D", "D"}, "D");
  ASSERT_TRUE(rig_->WriteMinute('D', 3, DeleteAt(10, 0)));
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 1)));
  ASSERT_TRUE(rig_->WriteMinute('D', 2, DeleteAt(10, 2)));
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 3)));
  ShortBy('D', 150'000);  // two minutes of 100,000 bytes
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  EXPECT_FALSE(Has('D', 3, DeleteAt(10, 0)));
  EXPECT_FALSE(Has('D', 1, DeleteAt(10, 1)));
  EXPECT_TRUE(Has('D', 2, DeleteAt(10, 2)));
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 3)));
  EXPECT_FALSE(std::filesystem::exists(rig_->MinuteFolder('D', 3, DeleteAt(10, 0))));
  EXPECT_TRUE(Handovers().empty()) << "no multi-drive camera: no relay";
}

TEST_F(KeeperTest, ASweepStartsOnlyBelowTargetPlusTrigger) {
  struct Row {
    std::int64_t free;
    bool deletes;
  };
  for (const Row row : {Row{19'999'999'999, true}, Row{20'000'000'000, false}, Row{20'000'000'001, false}}) {
    SCOPED_TRACE(row.free);
    Build({"D"}, "D", "free_space_disk_=10\r\ntrigger_=10\r\n");
    ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 0), 10));
    fixed_['D'] = row.free;
    auto keeper = Keeper('D', true);
    keeper->StepForTesting();
    EXPECT_EQ(Has('D', 1, DeleteAt(10, 0)), !row.deletes);
    keeper.reset();
    rig_.reset();
  }
}

TEST_F(KeeperTest, SweepsStartMoreThanFifteenWholeSecondsApart) {
  Build({"D"}, "D");
  fixed_['D'] = kReserve * 10;
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 1) << "the first step in charge sweeps";
  rig_->Clock().Advance(15'999ms);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 1) << "15 whole seconds";
  rig_->Clock().Advance(1ms);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 2) << "16 seconds";
}

TEST_F(KeeperTest, TwoDrivesRelayTheirCamerasAndDeleteOnlyBeforeTheBoundary) {
  Build({"C,D", "C,D"}, "CD");
  ASSERT_EQ(rig_->Settings().GetCurrentDisk(1), 'C');
  ASSERT_TRUE(rig_->WriteMinute('C', 1, DeleteAt(10, 0)));
  ASSERT_TRUE(rig_->WriteMinute('C', 2, DeleteAt(10, 1)));
  ShortBy('C', 50'000);
  capacity_['D'] = kReserve * 10;
  auto keeper_c = Keeper('C', true);
  auto keeper_d = Keeper('D', false);
  EXPECT_EQ(keeper_c->GetNextDrive(), 'D');
  EXPECT_EQ(keeper_c->GetPreviousDrive(), 'D');
  // Nothing recorded on D yet: the first minute of the relay's cameras ends C's charge.
  keeper_c->StepForTesting();
  EXPECT_TRUE(Has('C', 1, DeleteAt(10, 0)));
  EXPECT_FALSE(keeper_c->IsInCharge());
  EXPECT_EQ(rig_->Settings().GetCurrentDisk(1), 'D');
  EXPECT_EQ(rig_->Settings().GetCurrentDisk(2), 'D');
  EXPECT_EQ(Handovers(), std::vector<std::string>{"CD"});
  Deliver();
  keeper_d->StepForTesting();
  EXPECT_TRUE(keeper_d->IsInCharge());

  // D fills: its minutes are newer than the last minute on C, so it hands back at once.
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 2)));
  ASSERT_TRUE(rig_->WriteMinute('D', 2, DeleteAt(10, 3)));
  ShortBy('D', 50'000);
  rig_->Clock().Advance(16s);
  keeper_d->StepForTesting();
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 2)));
  EXPECT_EQ(Handovers(), std::vector<std::string>{"DC"});
  EXPECT_EQ(rig_->Settings().GetCurrentDisk(1), 'C');
  Deliver();

  // C, in charge again, deletes what is older than D's last minute (10:03) and stops at a minute equal to it.
  ASSERT_TRUE(rig_->WriteMinute('C', 1, DeleteAt(10, 3)));
  ShortBy('C', 1'000'000);
  keeper_c->StepForTesting();
  EXPECT_FALSE(Has('C', 1, DeleteAt(10, 0)));
  EXPECT_FALSE(Has('C', 2, DeleteAt(10, 1)));
  EXPECT_TRUE(Has('C', 1, DeleteAt(10, 3))) << "equal to the boundary: kept";
  EXPECT_FALSE(keeper_c->IsInCharge());
  EXPECT_EQ(Handovers(), std::vector<std::string>{"CD"});
}

TEST_F(KeeperTest, TheMiddleOfThreeDrivesMeasuresAgainstThePreviousAndHandsToTheNext) {
  Build({"C,D,E"}, "CDE");
  ASSERT_TRUE(rig_->WriteMinute('C', 1, DeleteAt(10, 5)));
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 0)));
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 6)));
  ShortBy('D', 1'000'000);
  auto keeper = Keeper('D', true);
  EXPECT_EQ(keeper->GetPreviousDrive(), 'C');
  EXPECT_EQ(keeper->GetNextDrive(), 'E');
  keeper->StepForTesting();
  EXPECT_FALSE(Has('D', 1, DeleteAt(10, 0))) << "older than C's 10:05";
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 6)));
  EXPECT_EQ(Handovers(), std::vector<std::string>{"DE"});
  EXPECT_EQ(rig_->Settings().GetCurrentDisk(1), 'E');
}

// The settings give every camera that shares a drive with a relay camera the relay's list, so the minutes
// of a camera outside the relay on C are those it recorded there before it moved to E.
TEST_F(KeeperTest, OutOfChargeOnlyTheCamerasOutsideTheRelayAreDeleted) {
  Build({"C,D", "C,D", "E", "E"}, "CDE");
  ASSERT_EQ(rig_->Settings().GetArchiveDisks(1).size(), 2u);
  ASSERT_TRUE(rig_->WriteMinute('C', 1, DeleteAt(9, 0)));
  ASSERT_TRUE(rig_->WriteMinute('C', 4, DeleteAt(10, 0)));
  ASSERT_TRUE(rig_->WriteMinute('C', 4, DeleteAt(10, 1)));
  ShortBy('C', 150'000);
  auto keeper = Keeper('C', false);
  keeper->StepForTesting();
  EXPECT_TRUE(Has('C', 1, DeleteAt(9, 0))) << "the relay's minute waits for the keeper in charge";
  EXPECT_FALSE(Has('C', 4, DeleteAt(10, 0)));
  EXPECT_FALSE(Has('C', 4, DeleteAt(10, 1)));
  EXPECT_FALSE(keeper->IsInCharge());
  EXPECT_TRUE(Handovers().empty());
}

// The recorder's request for room starts a sweep at the keeper's next step, however soon after the last one, but
// not within a pass pause of its start; a request waits until then, and counts once.
TEST_F(KeeperTest, ARequestForRoomStartsASweepAtOnceButNotWithinAPassPause) {
  Build({"D"}, "D");
  fixed_['D'] = kReserve * 10;
  ArchiveServiceThreadSafety& index = *rig_->Settings().GetArchiveService('D');
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 1);
  rig_->Clock().Advance(ThreadDelArchive::kPassPause - 1ms);
  index.AskForRoom();
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 1) << "within a pass pause of the last sweep's start";
  rig_->Clock().Advance(1ms);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 2) << "the request waited";
  rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 2) << "taken once";
  index.AskForRoom();
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 3);
  rig_->Clock().Advance(15s);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 3) << "without a request, 15 whole seconds still pass between sweeps";
  rig_->Clock().Advance(1s);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 4);
}

// Readers (one of this program, and a lock as any account that may read img.dat takes it) keep their minutes from
// the keeper for three passes in a row; the fourth deletes them, said in one line, while the reader reads on. The
// minute a writer of this program holds stays, however many passes go by.
TEST_F(KeeperTest, AMinuteALockKeepsGoesAfterThreePassesButTheOneBeingWrittenStays) {
  Build({"D", "D"}, "D");
  for (const int camera : {1, 2}) {
    for (const int minute : {0, 1}) ASSERT_TRUE(rig_->WriteMinute('D', camera, DeleteAt(10, minute)));
  }
  FileDescriptorRead player;
  ASSERT_TRUE(player.Open(rig_->MinuteFolder('D', 1, DeleteAt(10, 0)), true));
  ImageLock outsider;
  ASSERT_EQ(outsider.AcquireForTesting(rig_->MinuteFolder('D', 2, DeleteAt(10, 0)) / "img.dat", false),
            ImageLock::Result::kLocked);
  ArchiveServiceThreadSafety& index = *rig_->Settings().GetArchiveService('D');
  index.BeginWriting(1, DeleteAt(10, 1));
  ImageLock writer;
  ASSERT_EQ(writer.AcquireForTesting(rig_->MinuteFolder('D', 1, DeleteAt(10, 1)) / "img.dat", false),
            ImageLock::Result::kLocked);
  ShortBy('D', 1'000'000);
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  EXPECT_FALSE(Has('D', 2, DeleteAt(10, 1))) << "an unlocked minute goes in the first pass";
  // Every minute left is in use, so each sweep is one pass.
  for (int pass = 2; pass <= ThreadDelArchive::kMostLockedPasses; ++pass) {
    rig_->Clock().Advance(16s);
    keeper->StepForTesting();
  }
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 0)));
  EXPECT_TRUE(Has('D', 2, DeleteAt(10, 0)));
  EXPECT_EQ(rig_->LogLines("deleted all the same"), 0);
  rig_->Clock().Advance(16s);
  keeper->StepForTesting();
  EXPECT_FALSE(Has('D', 1, DeleteAt(10, 0)));
  EXPECT_FALSE(Has('D', 2, DeleteAt(10, 0)));
  EXPECT_FALSE(std::filesystem::exists(rig_->MinuteFolder('D', 1, DeleteAt(10, 0))));
  EXPECT_EQ(rig_->LogLines("Free-space keeper of drive D: 2 minutes that a lock kept for 3 passes are deleted all "
                           "the same, the first D:\\\\Video Storage\\\\"),
            1);
  FileDescriptorRead::Record record;
  GSpecialPartFileStream part;
  ASSERT_TRUE(player.Extract(0, record, part)) << "the player reads on";
  std::vector<std::uint8_t> bytes(record.size);
  EXPECT_EQ(part.Read(reinterpret_cast<char*>(bytes.data()), record.size), record.size);
  EXPECT_EQ(bytes, testing::KnownFrameBytes(1, DeleteAt(10, 0), 0, 100'000));
  for (int pass = 0; pass < 3 * ThreadDelArchive::kMostLockedPasses; ++pass) {
    rig_->Clock().Advance(16s);
    keeper->StepForTesting();
  }
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 1))) << "the minute being written stays";
  EXPECT_TRUE(std::filesystem::exists(rig_->MinuteFolder('D', 1, DeleteAt(10, 1)) / "img.dat"));
  EXPECT_EQ(rig_->LogLines("deleted all the same"), 1);
}

TEST_F(KeeperTest, AnUnreadableFreeSpaceDeletesNothing) {
  Build({"D"}, "D");
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 0)));
  failing_.insert('D');
  auto keeper = Keeper('D', true);
  for (int sweep = 0; sweep < 3; ++sweep) {
    keeper->StepForTesting();
    rig_->Clock().Advance(16s);
  }
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 0)));
  EXPECT_EQ(rig_->LogLines("the free space cannot be read"), 1);
  failing_.clear();
  fixed_['D'] = kReserve * 10;
  keeper->StepForTesting();
  EXPECT_EQ(rig_->LogLines("the free space can be read again"), 1);
}

TEST_F(KeeperTest, MinutesThatCannotBeDeletedEndThePassWithoutSpinning) {
  Build({"D", "D"}, "D");
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 0)));
  ASSERT_TRUE(rig_->WriteMinute('D', 2, DeleteAt(10, 0)));
  // Both minutes held open by their writers.
  std::vector<std::unique_ptr<FileDescriptorReadSave>> holders;
  for (const int camera : {1, 2}) {
    holders.push_back(std::make_unique<FileDescriptorReadSave>(rig_->Root().Drives(), rig_->Messages(),
                                                               [](std::chrono::milliseconds) { return false; }));
    holders.back()->Open(ArchiveFolderPath('D', rig_->Settings().GetArchiveFolder(), camera, DeleteAt(10, 0)), 0);
    ASSERT_TRUE(holders.back()->IsFileOpen());
  }
  ShortBy('D', 1'000'000);
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 2) << "the sweep's start and the end of its one pass";
  rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 2) << "the sweep ended";
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 0)));
  EXPECT_TRUE(Has('D', 2, DeleteAt(10, 0)));
  rig_->Clock().Advance(16s);
  keeper->StepForTesting();
  EXPECT_EQ(rig_->LogLines("short of the free-space reserve"), 1) << "logged once until space recovers";
  EXPECT_EQ(rig_->LogLines("too small"), 0) << "minutes in use are no sign of a small drive";
}

// Short with nothing recorded left to delete: the drive cannot hold a minute and its reserve. Said once, in
// the log and in the warning window, however many sweeps follow.
TEST_F(KeeperTest, ADriveWithoutMinutesEndsTheSweepAfterOnePassAndIsReportedTooSmallOnce) {
  Build({"D"}, "D");
  ShortBy('D', 1'000);
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  keeper->StepForTesting();
  EXPECT_EQ(queries_['D'], 2);
  for (int sweep = 0; sweep < 3; ++sweep) {
    rig_->Clock().Advance(16s);
    keeper->StepForTesting();
  }
  EXPECT_EQ(rig_->LogLines("Free-space keeper of drive D: the drive is too small for one minute of recording"), 1);
  EXPECT_EQ(rig_->LogLines("short of the free-space reserve"), 0);
  std::vector<Event> warnings;
  while (!rig_->Messages().Empty()) {
    Event event = rig_->Messages().Receive();
    if (event.GetName() == ThreadDelArchive::kDiskLowEvent) warnings.push_back(event);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Get("msg"), "Archive drive D is too small for one minute and its reserve");
}

// While the drive is still being read, the keeper deletes the oldest minutes the scan has read past on every
// camera, never a newer one first, and waits for the rest without saying that nothing is left; the next pass
// goes on with what the scan has read by then.
TEST_F(KeeperTest, ADriveStillBeingReadLosesItsOldestMinutesFirst) {
  ASSERT_NO_FATAL_FAILURE(RecordFourHours());
  auto index = Beside('D');
  ArchiveScan scan = Scan('D');
  while (!index->DriveFrontier().Holds(DeleteAt(10, 59))) index->TakeScanned(scan.Next());
  ASSERT_TRUE(index->ScanRunning());
  ShortBy('D', 350'000);  // four minutes of 100,000 bytes
  auto keeper = Keeper('D', true, index.get());
  keeper->StepForTesting();
  EXPECT_FALSE(OnDisk(1, 10, 0));
  EXPECT_FALSE(OnDisk(2, 10, 30));
  EXPECT_TRUE(OnDisk(1, 11, 0)) << "not read yet: an older minute might be unread";
  EXPECT_EQ(rig_->LogLines("no recorded minute left"), 0);
  EXPECT_EQ(rig_->LogLines("too small"), 0);
  while (index->ScanRunning()) index->TakeScanned(scan.Next());
  rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  keeper->StepForTesting();
  EXPECT_FALSE(OnDisk(1, 11, 0));
  EXPECT_FALSE(OnDisk(2, 11, 30));
  for (int hour = 12; hour < 14; ++hour) {
    EXPECT_TRUE(index->Contains(1, DeleteAt(hour, 0))) << hour;
    EXPECT_TRUE(index->Contains(2, DeleteAt(hour, 30))) << hour;
  }
  EXPECT_FALSE(index->Contains(1, DeleteAt(10, 0))) << "what the keeper deleted never comes back";
}

// A drive short of its reserve whose free space could not be read (its FUSE daemon died) and which is read again
// once back: the keeper's next sweep follows the new read's end at once, oldest first, not the sweep interval later.
TEST_F(KeeperTest, ASweepFollowsTheEndOfTheDrivesReadAtOnce) {
  ASSERT_NO_FATAL_FAILURE(RecordFourHours());
  auto index = Beside('D');
  ShortBy('D', 350'000);  // four minutes of 100,000 bytes
  failing_.insert('D');
  auto keeper = Keeper('D', true, index.get());
  keeper->StepForTesting();
  EXPECT_EQ(rig_->LogLines("the free space cannot be read"), 1);
  failing_.erase('D');
  index->ReadAgain();
  ArchiveScan scan = Scan('D');
  rig_->Clock().Advance(ThreadDelArchive::kPassPause / 2);
  keeper->StepForTesting();  // while the read runs
  while (index->ScanRunning()) index->TakeScanned(scan.Next());
  rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  keeper->StepForTesting();
  EXPECT_FALSE(OnDisk(1, 10, 0));
  EXPECT_FALSE(OnDisk(2, 10, 30));
  EXPECT_FALSE(OnDisk(1, 11, 0));
  EXPECT_FALSE(OnDisk(2, 11, 30));
  EXPECT_TRUE(OnDisk(1, 12, 0)) << "no more than the shortfall";
  EXPECT_EQ(rig_->LogLines("no recorded minute left"), 0);
}

// A scan that stopped short (a listing failed) reads nothing until it goes on: the keeper deletes what was read,
// oldest first, then waits, saying so once, and deletes none of this run's minutes meanwhile; a drive whose folder
// changed is read again from the start, and the keeper waits all the same. Once the scan has gone on from its
// frontier, the keeper deletes oldest first again.
TEST_F(KeeperTest, WhileAPartIsUnreadTheKeeperWaitsSaysSoAndThenDeletesOldestFirst) {
  ASSERT_NO_FATAL_FAILURE(RecordFourHours());
  auto index = Beside('D');
  ArchiveScan scan = Scan('D');
  while (!index->DriveFrontier().Holds(DeleteAt(10, 59))) index->TakeScanned(scan.Next());
  const tm fresh = DeleteAt(14, 0);  // recorded in this run
  ASSERT_TRUE(rig_->WriteMinute('D', 1, fresh));
  index->Add(1, fresh);
  ShortBy('D', 350'000);  // four minutes of 100,000 bytes
  auto keeper = Keeper('D', true, index.get());
  for (int pass = 0; pass < 3; ++pass) {
    keeper->StepForTesting();
    rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  }
  EXPECT_FALSE(OnDisk(1, 10, 0));
  EXPECT_FALSE(OnDisk(2, 10, 30));
  EXPECT_TRUE(OnDisk(1, 11, 0)) << "not read yet";
  EXPECT_TRUE(OnDisk(1, 14, 0)) << "this run's minute waits for the older unread ones";
  EXPECT_EQ(rig_->LogLines("it waits for the archive of drive D to be read"), 1);
  EXPECT_EQ(rig_->LogLines("no recorded minute left that can be deleted now"), 0);
  EXPECT_EQ(rig_->LogLines("too small"), 0);
  // Read again from the start: nothing counts as read until the new scan's steps come.
  index->ReadAgain();
  for (int pass = 0; pass < 3; ++pass) {
    keeper->StepForTesting();
    rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  }
  EXPECT_TRUE(OnDisk(1, 11, 0));
  EXPECT_TRUE(OnDisk(1, 14, 0));
  ArchiveScan again = Scan('D');
  while (index->ScanRunning()) index->TakeScanned(again.Next());
  for (int pass = 0; pass < 3; ++pass) {
    keeper->StepForTesting();
    rig_->Clock().Advance(ThreadDelArchive::kPassPause);
  }
  EXPECT_FALSE(OnDisk(1, 11, 0));
  EXPECT_FALSE(OnDisk(2, 11, 30));
  EXPECT_TRUE(OnDisk(1, 12, 0)) << "oldest first: two minutes were enough";
  EXPECT_TRUE(OnDisk(1, 14, 0));
  EXPECT_EQ(rig_->LogLines("it waits for the archive of drive D to be read"), 1);
}

TEST_F(KeeperTest, OutOfChargeTheRelaysMinutesLeftAreNoSignOfASmallDrive) {
  Build({"C,D"}, "CD");
  ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 0)));
  ShortBy('D', 1'000);
  auto keeper = Keeper('D', false);
  keeper->StepForTesting();
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 0)));
  EXPECT_EQ(rig_->LogLines("too small"), 0);
}

TEST_F(KeeperTest, AHandoverWithoutTwoLettersIsIgnored) {
  Build({"C,D"}, "CD");
  fixed_['D'] = kReserve * 10;
  auto keeper = Keeper('D', false);
  for (const char* disks : {"D", ""}) {
    rig_->Mailboxes().PutToAll(Event(std::string(ThreadDelArchive::kDiskChangedEvent), "disks", disks, 5));
    keeper->StepForTesting();
    EXPECT_FALSE(keeper->IsInCharge()) << disks;
  }
  EXPECT_EQ(rig_->LogLines("with disks"), 2);
  rig_->Mailboxes().PutToAll(Event(std::string(ThreadDelArchive::kDiskChangedEvent), "disks", "Cd", 5));
  keeper->StepForTesting();
  EXPECT_FALSE(keeper->IsInCharge()) << "the letter's case counts";
  rig_->Mailboxes().PutToAll(Event(std::string(ThreadDelArchive::kDiskChangedEvent), "disks", "CD", 5));
  keeper->StepForTesting();
  EXPECT_TRUE(keeper->IsInCharge());
}

TEST_F(KeeperTest, StorageTextsBecomeBytesAndUnusableOnesTheDefault) {
  struct Row {
    const char* text;
    std::int64_t bytes;
    bool logged;
  };
  const Row rows[] = {{"0.5", 500'000'000, false},
                      {"10.9999999999", 10'999'999'999, false},
                      {"abc", 10'000'000'000, true},
                      {"-1", 10'000'000'000, true},
                      {"1e30", 10'000'000'000, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Build({"D"}, "D", std::string("free_space_disk_=") + row.text + "\r\ntrigger_=2\r\n");
    auto keeper = Keeper('D', true);
    EXPECT_EQ(keeper->GetTarget(), row.bytes);
    EXPECT_EQ(keeper->GetTrigger(), 2'000'000'000);
    EXPECT_EQ(rig_->LogLines(std::string("\"free_space_disk_\" = \"") + row.text + "\""), row.logged ? 1 : 0);
    keeper.reset();
    rig_.reset();
  }
}

// Minutes below a folder that another account could have made (after the index was built) are no minutes
// of the archive: the keeper neither deletes nor counts them, names the folder once in the log and deletes
// the recorder's own minutes after them.
TEST_F(KeeperTest, MinutesBelowAFolderAnotherAccountMadeAreNeitherDeletedNorCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  const struct {
    const char* what;
    int level_up;  // 0 the minute's folder, 1 the hour's
    mode_t mode;
  } rows[] = {
      {"the minute's folder", 0, 0755}, {"the hour's folder", 1, 0755}, {"the minute's folder, open to all", 0, 0777}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Build({"D"}, "D");
    ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(9, 0)));
    ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(9, 1)));
    ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, 0)));
    std::filesystem::path refused = rig_->MinuteFolder('D', 1, DeleteAt(9, 0));
    if (refused.filename().empty()) refused = refused.parent_path();
    for (int up = 0; up < row.level_up; ++up) refused = refused.parent_path();
    ASSERT_EQ(::chown(refused.c_str(), 4244, 4244), 0);
    ASSERT_EQ(::chmod(refused.c_str(), row.mode), 0);
    const std::uintmax_t bytes = rig_->TreeBytes('D');
    ShortBy('D', 1'000'000);
    auto keeper = Keeper('D', true);
    keeper->StepForTesting();
    EXPECT_TRUE(std::filesystem::exists(rig_->MinuteFolder('D', 1, DeleteAt(9, 0)) / "img.dat"));
    EXPECT_EQ(std::filesystem::exists(rig_->MinuteFolder('D', 1, DeleteAt(9, 1)) / "img.dat"), row.level_up == 1);
    EXPECT_FALSE(std::filesystem::exists(rig_->MinuteFolder('D', 1, DeleteAt(10, 0))));
    EXPECT_FALSE(Has('D', 1, DeleteAt(9, 0))) << "out of the index";
    EXPECT_LT(rig_->TreeBytes('D'), bytes);
    std::string text = refused.lexically_relative(rig_->Root().Drives().RootOf('D').value()).generic_string();
    std::replace(text.begin(), text.end(), '/', '\\');
    EXPECT_EQ(rig_->LogLines("passes over"), 1);
    EXPECT_EQ(rig_->LogLines(EscapeControls("Free-space keeper of drive D: passes over D:\\" + text + " of uid 4244:")),
              1);
    keeper.reset();
    rig_.reset();  // the rig's mailbox services go before the next rig's are installed
  }
}

// Minutes in use now (players on each camera's oldest) are passed over, not the end of the pass: it goes on to
// the newer ones, and says nothing of minutes left.
TEST_F(KeeperTest, MinutesInUseArePassedOverAndThePassGoesOnToNewerOnes) {
  Build({"D", "D"}, "D");
  for (const int camera : {1, 2}) {
    for (const int minute : {0, 1, 2}) ASSERT_TRUE(rig_->WriteMinute('D', camera, DeleteAt(10, minute)));
  }
  std::vector<std::unique_ptr<FileDescriptorRead>> players;
  for (const int camera : {1, 2}) {
    players.push_back(std::make_unique<FileDescriptorRead>());
    ASSERT_TRUE(players.back()->Open(rig_->MinuteFolder('D', camera, DeleteAt(10, 0)), true));
  }
  ShortBy('D', 250'000);  // three minutes
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  for (const int camera : {1, 2}) {
    EXPECT_TRUE(Has('D', camera, DeleteAt(10, 0))) << camera;
    EXPECT_FALSE(Has('D', camera, DeleteAt(10, 1))) << camera;
  }
  EXPECT_NE(Has('D', 1, DeleteAt(10, 2)), Has('D', 2, DeleteAt(10, 2))) << "one of the two newest goes";
  EXPECT_EQ(rig_->LogLines("no recorded minute left"), 0);
  EXPECT_EQ(queries_['D'], 2) << "one pass freed it all";
}

// Plants a file in each set-aside folder of the drive's archive base folder the first time the index deletes
// a file: that minute's folder cannot be removed until its next try.
class StrangerArrives {
 public:
  StrangerArrives(ArchiveServiceThreadSafety& index, std::filesystem::path base) : base_(std::move(base)) {
    index.SetDeletionHookForTesting([this] {
      if (planted_) return;
      for (const auto& entry : std::filesystem::directory_iterator(base_)) {
        if (IsSetAsideName(entry.path().filename().native())) {
          testing::WriteFile(entry.path() / "stranger", "x");
          planted_ = true;
        }
      }
    });
  }

 private:
  std::filesystem::path base_;
  bool planted_ = false;
};

// The archive base folder on drive D.
std::filesystem::path ArchiveBase(RecordingRig& rig) {
  std::filesystem::path base = rig.Root().Drives().RootOf('D').value();
  for (const std::string& name : SplitFolderNames(rig.Settings().GetArchiveFolder())) base /= name;
  return base;
}

// A deleted minute whose folder stays is no recorded minute and frees nothing in the keeper's count, so the pass
// deletes as many real minutes as it needs besides; the folder is said once and tried again on its own, one
// second later, without a sweep.
TEST_F(KeeperTest, AFolderThatStaysCountsNothingAndIsTriedAgainOnItsOwn) {
  Build({"D"}, "D");
  for (const int minute : {0, 1, 2, 3}) ASSERT_TRUE(rig_->WriteMinute('D', 1, DeleteAt(10, minute)));
  const std::filesystem::path base = ArchiveBase(*rig_);
  StrangerArrives stranger(*rig_->Settings().GetArchiveService('D'), base);
  ShortBy('D', 150'000);  // two minutes
  auto keeper = Keeper('D', true);
  keeper->StepForTesting();
  for (const int minute : {0, 1, 2}) EXPECT_FALSE(Has('D', 1, DeleteAt(10, minute))) << minute;
  EXPECT_TRUE(Has('D', 1, DeleteAt(10, 3)));
  EXPECT_EQ(rig_->LogLines("no recorded minute left"), 0);
  EXPECT_EQ(rig_->LogLines("Free-space keeper of drive D: the folder D:\\\\Video Storage\\\\"), 1);
  EXPECT_EQ(rig_->LogLines("of a deleted minute cannot be removed yet (Directory not empty); it is tried again on "
                           "its own"),
            1);
  ASSERT_EQ(keeper->LeftFoldersForTesting(), 1u);
  rig_->Clock().Advance(ThreadDelArchive::kLeftRetryFirst - 1ms);
  keeper->StepForTesting();
  EXPECT_EQ(keeper->LeftFoldersForTesting(), 1u);
  rig_->Clock().Advance(1ms);
  keeper->StepForTesting();
  EXPECT_EQ(keeper->LeftFoldersForTesting(), 0u);
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    EXPECT_FALSE(IsSetAsideName(entry.path().filename().native())) << entry.path();
  }
  EXPECT_EQ(queries_['D'], 2) << "the tries read no free space";
}

// A folder that never empties (a file system mounted in the minute's folder) is tried at doubling pauses, said
// once, tried once more at the keeper's end and left for the next start, whose scan removes it once it can.
TEST_F(KeeperTest, AFolderThatNeverEmptiesIsTriedAtGrowingPausesAndLeftForTheNextStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a file system in a minute's folder";
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    Build({"D"}, "D");
    for (const int minute : {0, 1, 2}) {
      if (!rig_->WriteMinute('D', 1, DeleteAt(10, minute))) return 1;
    }
    const std::filesystem::path busy = rig_->MinuteFolder('D', 1, DeleteAt(10, 0)) / "busy";
    std::filesystem::create_directory(busy);
    if (::mount("none", busy.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    ShortBy('D', 50'000);
    auto keeper = Keeper('D', true);
    keeper->StepForTesting();
    if (Has('D', 1, DeleteAt(10, 0)) || keeper->LeftFoldersForTesting() != 1) return 2;
    const std::filesystem::path base = ArchiveBase(*rig_);
    std::filesystem::path aside;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      if (IsSetAsideName(entry.path().filename().native())) aside = entry.path();
    }
    if (aside.empty()) return 3;
    // Each try empties what it can: a marker planted again after every step counts the tries.
    int tries = 0;
    testing::WriteFile(aside / "marker", "m");
    for (int second = 0; second < 600; ++second) {
      rig_->Clock().Advance(1s);
      keeper->StepForTesting();
      if (!std::filesystem::exists(aside / "marker")) {
        ++tries;
        testing::WriteFile(aside / "marker", "m");
      }
    }
    // At 1, 3, 7, 15, 31, 63 s, then every 64 s.
    if (tries < 12 || tries > 16) return 4;
    if (rig_->LogLines("cannot be removed yet") != 1) return 5;
    keeper->BeforeDestructionForTesting();
    if (rig_->LogLines("Free-space keeper of drive D: 1 folder(s) of deleted minutes could not be removed, the "
                       "first ") != 1 ||
        rig_->LogLines("they are left for the next start") != 1) {
      return 6;
    }
    keeper.reset();
    if (::umount((aside / "busy").c_str()) != 0) return 7;
    ArchiveServiceThreadSafety restarted(rig_->Settings().GetArchiveFolder(), 'D', rig_->Root().Drives(), &rig_->Log());
    if (std::filesystem::exists(aside)) return 8;
    if (rig_->LogLines("Archive index of drive D: removed 1 folder(s) of minutes whose deletion an earlier run "
                       "left unfinished") != 1) {
      return 9;
    }
    // The folder that stayed counted nothing: the next minute went for the shortfall, the last one stays.
    const bool kept = !restarted.Contains(1, DeleteAt(10, 1)) && restarted.Contains(1, DeleteAt(10, 2));
    rig_.reset();  // the child ends with _exit, past the fixture
    return kept ? 0 : 10;
  });
  if (status == 77) GTEST_SKIP() << "root without the privilege to mount";
  EXPECT_EQ(status, 0) << "1: a minute not written, 2: the minute stayed or its folder is not kept, 3: no "
                          "set-aside folder, 4: not tried at growing pauses, 5: not said once, 6: the end did not "
                          "say what it left, 7: no unmount, 8: the next start left it, 9: the next start did not "
                          "say it, 10: not the minutes expected at the next start";
}

// A set-aside folder that an earlier run left and the start's scan cannot remove (a file system mounted in it)
// goes to the keeper, which tries it again during the run and removes it once it can.
TEST_F(KeeperTest, ASetAsideFolderTheScanCannotRemoveIsTriedAgainDuringTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a file system in a folder";
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    Build({"D"}, "D");
    if (!rig_->WriteMinute('D', 1, DeleteAt(10, 0))) return 1;
    const std::filesystem::path aside = ArchiveBase(*rig_) / ".deleting-1-200803040959-12345";
    const std::filesystem::path busy = aside / "busy";
    std::filesystem::create_directories(busy);
    if (::mount("none", busy.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    auto index = Beside('D');
    ArchiveScan scan = Scan('D');
    while (index->ScanRunning()) index->TakeScanned(scan.Next());
    if (!std::filesystem::exists(aside)) return 2;
    if (rig_->LogLines("Archive index of drive D: 1 folder(s) of minutes whose deletion an earlier run left "
                       "unfinished cannot be removed yet") != 1) {
      return 3;
    }
    fixed_['D'] = kReserve * 10;
    auto keeper = Keeper('D', true, index.get());
    keeper->StepForTesting();
    if (keeper->LeftFoldersForTesting() != 1) return 4;
    if (::umount(busy.c_str()) != 0) return 5;
    rig_->Clock().Advance(ThreadDelArchive::kLeftRetryFirst);
    keeper->StepForTesting();
    if (keeper->LeftFoldersForTesting() != 0 || std::filesystem::exists(aside)) return 6;
    if (!index->Contains(1, DeleteAt(10, 0))) return 7;
    keeper.reset();
    rig_.reset();  // the child ends with _exit, past the fixture
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "root without the privilege to mount";
  EXPECT_EQ(status, 0) << "1: a minute not written, 2: the scan removed the busy folder, 3: the scan did not say "
                          "it once, 4: the keeper did not take it, 5: no unmount, 6: not removed at the next try, "
                          "7: the recorded minute was lost";
}

// On a real file system (a size-limited tmpfs) full of one-frame minutes, whose files are a few hundred bytes long
// but each take whole blocks, a known shortfall is freed by the drive's own figures: the reserve is back after the
// sweep, and what went is at most 1.5 times what the drive needed, by its free space, not every minute whose
// length adds up to the shortfall.
TEST_F(KeeperTest, ManySmallMinutesOnARealFileSystemFreeAboutWhatTheDriveNeeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a file system for the drive";
  const TempFolder outcome;  // the child's reason to skip
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      testing::WriteFile(outcome / "skip", "root without a mount namespace of its own");
      return 77;
    }
    // A reserve of 4,000,000 bytes on a drive of 8 MiB.
    Build({"D", "D"}, "D", "free_space_disk_=0.002\r\ntrigger_=0.002\r\n");
    constexpr std::int64_t kSmallReserve = 4'000'000;
    constexpr std::int64_t kShortBy = 1'000'000;
    const std::filesystem::path folder = rig_->Root().Drives().RootOf('D').value();
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
      testing::WriteFile(outcome / "skip", "no tmpfs can be mounted here");
      return 77;
    }
    int code = [&] {
      const auto at = [](int n) { return MakeTm(2008, 3, 4 + n / 1440, n / 60 % 24, n % 60, 0); };
      int minutes = 0;
      while (rig_->Places().DefaultFreeSpace('D') > kSmallReserve - kShortBy) {
        if (minutes >= 4000) return 1;
        for (const int camera : {1, 2}) {
          if (!rig_->WriteMinute('D', camera, at(minutes), 200)) return 2;
        }
        ++minutes;
      }
      const std::int64_t before = rig_->Places().DefaultFreeSpace('D');
      const std::int64_t needed = kSmallReserve - before;
      real_.insert('D');
      auto keeper = Keeper('D', true);
      keeper->StepForTesting();
      for (int pass = 0; pass < 8; ++pass) {
        rig_->Clock().Advance(ThreadDelArchive::kPassPause);
        keeper->StepForTesting();
      }
      const std::int64_t after = rig_->Places().DefaultFreeSpace('D');
      if (after < kSmallReserve) return 3;
      if (after - before > needed * 3 / 2) return 4;
      // Oldest first: the last minutes recorded stay.
      if (!Has('D', 1, at(minutes - 1)) || Has('D', 1, at(0))) return 5;
      if (rig_->LogLines("no recorded minute left") != 0) return 6;
      return 0;
    }();
    if (code != 0) testing::WriteFile(outcome / "figures", rig_->Root().LogText());
    rig_.reset();  // the child ends with _exit, past the fixture
    return code;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(outcome / "skip");
  EXPECT_EQ(status, 0) << "1: the drive did not fill, 2: a minute not written, 3: the reserve is not back, 4: more "
                          "than 1.5 times what the drive needed was deleted, 5: not the oldest minutes, 6: said that "
                          "no minute is left";
}

// The keeper on an exFAT drive mounted through FUSE for another account, the client as an account of its own
// (the test runs as root to mount it): there a file deleted
// while open stays as ".fuse_hidden..." and keeps its folder. Below its reserve while two cameras record and a
// player holds camera 1's oldest minute, every pass frees space and every sweep brings the drive back to its
// reserve; nothing says no minute is left. The player's minute goes past its lock after the bounded passes while
// the player reads on; once it has closed it, no emptied folder or hidden file stays, at the keeper's end or
// after a restart's scan.
TEST_F(KeeperTest, OnAnExfatDriveThroughFuseEveryPassFreesSpaceAndNoEmptiedFolderStays) {
  const std::string missing = testing::FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  namespace fs = std::filesystem;
  const TempFolder outcome;  // the child's reason to skip
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      testing::WriteFile(outcome / "skip", "root without a mount namespace of its own");
      return 77;
    }
    // The drive table keeps an account's rules: run as root, the programs refuse a drive of another account.
    Build({"D", "D"}, "D", "free_space_disk_=0.02\r\ntrigger_=0.01\r\n", 4300);
    constexpr std::int64_t kFuseReserve = 30'000'000;
    int code = 0;
    {
      testing::FuseExfatDrive drive(rig_->Root().Folder() / "exfat.img", rig_->Root().Drives().RootOf('D').value(),
                                    64 << 20, 1000);
      if (!drive.Mounted()) {
        testing::WriteFile(outcome / "skip", drive.Reason());
        return 77;
      }
      code = [&] {
        const auto at = [](int n) { return MakeTm(2008, 3, 4, 10 + n / 60, n % 60, 0); };
        int next = 0;
        const auto record = [&](int minutes) {
          for (int m = 0; m < minutes; ++m, ++next) {
            for (const int camera : {1, 2}) {
              if (!rig_->WriteMinute('D', camera, at(next), 1'000'000)) return false;
            }
          }
          return true;
        };
        if (!record(18) || rig_->Places().DefaultFreeSpace('D') >= kFuseReserve) return 1;
        FileDescriptorRead player;
        if (!player.Open(rig_->MinuteFolder('D', 1, at(0)), true)) return 2;
        real_.insert('D');
        auto keeper = Keeper('D', true);
        for (int sweep = 0; sweep < 6; ++sweep) {
          readings_.clear();
          keeper->StepForTesting();
          for (int pass = 0; pass < 4; ++pass) {
            rig_->Clock().Advance(ThreadDelArchive::kPassPause);
            keeper->StepForTesting();
          }
          // Each pass reads the free space as it starts and as it ends.
          if (readings_.size() < 2 || readings_.size() % 2 != 0) return 3;
          for (std::size_t i = 0; i + 1 < readings_.size(); i += 2) {
            if (readings_[i] < kFuseReserve && readings_[i + 1] <= readings_[i]) return 4;
          }
          if (readings_.back() < kFuseReserve) return 5;
          if (!record(3)) return 6;  // below the reserve again
          rig_->Clock().Advance(16s);
        }
        if (rig_->LogLines("no recorded minute left") != 0) return 7;
        ArchiveServiceThreadSafety& index = *rig_->Settings().GetArchiveService('D');
        if (index.Contains(1, at(0)) || rig_->LogLines("that a lock kept for 3 passes is deleted all the same") != 1) {
          return 8;
        }
        // Its reader reads on: the frame of the file it holds.
        FileDescriptorRead::Record held;
        GSpecialPartFileStream part;
        const std::vector<std::uint8_t> known = testing::KnownFrameBytes(1, at(0), 0, 1'000'000);
        std::vector<std::uint8_t> bytes(known.size());
        if (player.Count() != 1 || !player.Extract(0, held, part) ||
            part.Read(reinterpret_cast<char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size())) !=
                bytes.size() ||
            bytes != known) {
          return 15;
        }
        player.CloseImage();
        keeper->BeforeDestructionForTesting();
        if (keeper->LeftFoldersForTesting() != 0) return 12;
        // Every folder below the base is a recorded minute with its files, or a folder above one.
        const fs::path base = ArchiveBase(*rig_);
        for (const auto& entry : fs::recursive_directory_iterator(rig_->Root().Drives().RootOf('D').value())) {
          const std::string name = entry.path().filename().native();
          if (name.starts_with(".fuse_hidden") || IsSetAsideName(name)) return 9;
          const fs::path below = entry.path().lexically_relative(base);
          if (entry.is_directory() && std::distance(below.begin(), below.end()) == 6 &&
              !fs::exists(entry.path() / "img.dat")) {
            return 10;
          }
          if (entry.is_directory() && fs::is_empty(entry.path())) return 11;
        }
        keeper.reset();
        // The next start finds the same minutes and nothing to remove.
        ArchiveServiceThreadSafety restarted(rig_->Settings().GetArchiveFolder(), 'D', rig_->Root().Drives(),
                                             &rig_->Log());
        for (const int camera : {1, 2}) {
          for (int n = 0; n < next; ++n) {
            if (restarted.Contains(camera, at(n)) != index.Contains(camera, at(n))) return 13;
          }
        }
        return rig_->LogLines("Archive index of drive D: removed") == 0 ? 0 : 14;
      }();
    }
    rig_.reset();  // the child ends with _exit, past the fixture
    return code;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(outcome / "skip");
  EXPECT_EQ(status, 0) << "1: not below the reserve, 2: no player, 3: not one reading at each end of a pass, 4: a "
                          "pass freed nothing, 5: a sweep left the drive below its reserve, 6: a minute not "
                          "written, 7: said that no minute is left, 8: the minute a player held stayed past the "
                          "bounded passes or was not said once, 9: a hidden or set-aside file stayed, 10: an "
                          "emptied minute folder stayed, 11: an empty folder stayed, 12: the keeper ended with "
                          "folders left, 13: the next start found other minutes, 14: the next start removed "
                          "leftovers, 15: the player could not read its minute on";
}

// An exFAT drive through FUSE, short of its reserve, whose daemon dies during the archive's read and which is
// mounted again at once: the keeper, stepping all along, deletes the old minutes oldest first as soon as the new
// read has ended, within a minute of its time, and never says that no minute is left.
TEST_F(KeeperTest, ADriveReadAgainAfterItsDaemonDiedLosesItsOldestMinutesOnceRead) {
  const std::string missing = testing::FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    tm hold;                // where the read stands when the daemon dies
    std::size_t newest;     // the newest levels read first, as the client reads
    std::int64_t short_by;  // minutes
  } rows[] = {
      {"at its first hour", MakeTm(2020, 6, 7, 0, 0, -1), 0, 10},
      {"at noon of its first day, the newest hours read first", MakeTm(2020, 6, 7, 12, 0, -1),
       ArchiveScan::kNewestLevels, 40},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TempFolder outcome;  // the child's reason to skip
    const int status = RunInChildProcess([&] {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        testing::WriteFile(outcome / "skip", "root without a mount namespace of its own");
        return 77;
      }
      Build({"D", "D"}, "D", "free_space_disk_=0.02\r\ntrigger_=0.01\r\n", 4300);
      int code = 0;
      {
        testing::FuseExfatDrive drive(rig_->Root().Folder() / "exfat.img", rig_->Root().Drives().RootOf('D').value(),
                                      64 << 20, 1000);
        if (!drive.Mounted()) {
          testing::WriteFile(outcome / "skip", drive.Reason());
          return 77;
        }
        code = [&] {
          // A minute of each camera in each hour of two days, oldest first.
          const auto at = [](int n) { return MakeTm(2020, 6, 7 + n / 24, n % 24, 10, 0); };
          std::vector<std::pair<int, tm>> minutes;
          for (int n = 0; n < 48; ++n) {
            for (const int camera : {1, 2}) {
              if (!rig_->WriteMinute('D', camera, at(n), 100'000)) return 1;
              minutes.emplace_back(camera, at(n));
            }
          }
          const auto index = Beside('D');
          auto scanner = KDBaseThread::Create<ArchiveScanner>(&rig_->Log(), *index, nullptr, row.newest);
          scanner->HoldBeforeForTesting(row.hold);
          scanner->Activate();
          if (!testing::Eventually([&] { return scanner->HeldForTesting(); })) return 2;
          const std::int64_t shortfall =
              row.short_by * testing::BlocksOf(rig_->MinuteFolder('D', 1, at(0)).parent_path());
          const std::int64_t offset =
              rig_->Places().DefaultFreeSpace('D') - ThreadDelArchive::Reserve(rig_->Settings()) + shortfall;
          ArchivePlaces places = rig_->Places();
          places.free_space = [&](char letter) -> std::int64_t {
            const std::int64_t free = rig_->Places().DefaultFreeSpace(letter);
            return free < 0 ? free : free - offset;
          };
          auto keeper =
              KDBaseThread::Create<ThreadDelArchive>(&rig_->Log(), true, index.get(), &rig_->Settings(), places);
          const auto step = [&] {
            keeper->StepForTesting();
            rig_->Clock().Advance(ThreadDelArchive::kPassPause);
          };
          for (int n = 0; n < 5; ++n) step();
          for (const auto& [camera, minute] : minutes) {
            // Only what was read goes.
            if (CompareTmMinute(minute, row.hold) >= 0 && !fs::exists(rig_->MinuteFolder('D', camera, minute)))
              return 3;
          }
          drive.KillDaemon();
          scanner->ReleaseForTesting();
          if (!testing::Eventually([&] { return rig_->LogLines("reading stopped") == 1; })) return 4;
          for (int n = 0; n < 5; ++n) step();
          if (!drive.MountAgain()) return 5;
          const auto read = [&] {
            // Each minute still on the drive is in the index (the keeper may have deleted some).
            return !index->ScanRunning() && std::all_of(minutes.begin(), minutes.end(), [&](const auto& minute) {
              return index->Contains(minute.first, minute.second) ||
                     !fs::exists(rig_->MinuteFolder('D', minute.first, minute.second));
            });
          };
          // The keeper steps on while the drive is read again, as it does beside the scan.
          for (int n = 0; n < 900 && !read(); ++n) {
            step();
            std::this_thread::sleep_for(100ms);
          }
          if (!read()) {
            std::fprintf(stderr, "%s\n", rig_->Root().LogText().c_str());
            return 6;
          }
          const auto gone = [&] {
            std::size_t first = 0;
            while (first < minutes.size() &&
                   !fs::exists(rig_->MinuteFolder('D', minutes[first].first, minutes[first].second)))
              ++first;
            for (std::size_t later = first; later < minutes.size(); ++later) {
              if (!fs::exists(rig_->MinuteFolder('D', minutes[later].first, minutes[later].second)))
                return std::size_t{999};
            }
            return first;
          };
          const auto wanted = static_cast<std::size_t>(row.short_by);
          for (int n = 0; n < 60 && gone() < wanted; ++n) step();
          const std::size_t deleted = gone();
          if (deleted == 999) return 7;
          if (deleted < wanted) {
            std::fprintf(stderr, "%zu minute(s) gone\n%s\n", deleted, rig_->Root().LogText().c_str());
            return 8;
          }
          if (rig_->LogLines("no recorded minute left") != 0) {
            std::fprintf(stderr, "%s\n", rig_->Root().LogText().c_str());
            return 9;
          }
          scanner.reset();
          return 0;
        }();
      }
      rig_.reset();  // the child ends with _exit, past the fixture
      return code;
    });
    if (status == 77) GTEST_SKIP() << ReadBytes(outcome / "skip");
    EXPECT_EQ(status, 0) << "1: a minute not written, 2: the read never reached the hold, 3: a minute deleted before "
                            "it was read, 4: the read did not stop when the daemon died, 5: not mounted again, 6: not "
                            "read again whole, 7: a minute deleted out of order, 8: the old minutes stayed past a "
                            "minute after the read, 9: said that no minute is left";
  }
}

// The client's parts with the real free-space keeper, over a drive whose free space is a capacity less the blocks
// below its folder.
class KeeperParts : public testing::StandInParts {
 public:
  KeeperParts(SettableClock& clock, DriveTable& drives) : clock_(clock), drives_(drives) {}
  Worker MakeFreeSpaceKeeper(GLog* log, KDSetup* settings, ArchiveServiceThreadSafety* index, bool active,
                             SndMessage& messages) override {
    ArchivePlaces places{drives_, messages, clock_};
    places.free_space = [this](char letter) {
      const std::optional<std::filesystem::path> folder = drives_.RootOf(letter);
      return folder ? capacity - testing::BlocksOf(*folder) : -1;
    };
    return KDBaseThread::Create<ThreadDelArchive>(log, active, index, settings, places);
  }

  std::atomic<std::int64_t> capacity{0};

 private:
  SettableClock& clock_;
  DriveTable& drives_;
};

// The keeper in the client, under the dispatcher's watchdog, on a drive so slow that a pass lasts several of the
// watchdog's intervals: every file takes a minute of the clock, while the rest of the client lives on in real
// time. The pass frees the shortfall and ends without a "hangup", the client still running.
class KeeperUnderTheWatchdogTest : public testing::DispatcherTest {
 protected:
  ~KeeperUnderTheWatchdogTest() override {
    dispatcher_.reset();  // its workers go before the parts that made them
  }

  KeeperParts keeper_parts_{clock_, root_.Drives()};
};

TEST_F(KeeperUnderTheWatchdogTest, APassLongerThanTheWatchdogsIntervalKeepsTheClientAlive) {
  keeper_parts_.absent = {"loader", "decoder", "analyzer", "recorder", "view", "print", "server"};
  root_.MapDrive('D');
  constexpr int kMinutes = 30;
  constexpr int kShortMinutes = 12;
  for (int minute = 0; minute < kMinutes; ++minute) root_.MakeMinute('D', 1, DeleteAt(10, minute));
  root_.WriteIni(
      "[common]\r\ncameras=1\r\n[camera1]\r\ndisk=D\r\n[storage]\r\nfree_space_disk_=0.001\r\n"
      "trigger_=0.001\r\n");
  current_ = std::make_unique<Current>(&root_.Log(), root_.Places(), keeper_parts_, CamlibResolve, clock_);
  numbering_ = std::make_unique<UniqueNumber>(1);
  services_ = std::make_unique<ScopedMailboxServices>(
      MailboxServices{*numbering_, current_->mailboxes, current_->messages, MailboxTiming{&clock_}});
  dispatcher_ = std::make_unique<Dispatcher>(*current_, keeper_parts_, clock_);
  const std::filesystem::path drive = root_.Drives().RootOf('D').value();
  const std::int64_t one_minute =
      testing::BlocksOf(ResolveDrivePath(root_.Drives(), ArchiveFolderPath('D', current_->settings->GetArchiveFolder(),
                                                                           1, DeleteAt(10, 0)))
                            .value());
  ASSERT_GT(one_minute, 0);
  ArchiveServiceThreadSafety* index = current_->settings->GetArchiveService('D');
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(dispatcher_->GetScanners().size(), 1u);
  KDBaseThread& scanner = *dispatcher_->GetScanners().front();
  ASSERT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); }));
  ASSERT_TRUE(index->Contains(1, DeleteAt(10, 0)));
  // Each file deleted takes a minute of the clock; the rest of the client has beaten meanwhile.
  index->SetDeletionHookForTesting([&] {
    clock_.Advance(std::chrono::minutes(1));
    const std::uint64_t beat = scanner.GetHeartbeat();
    testing::Eventually([&] { return scanner.GetHeartbeat() != beat; });
  });
  keeper_parts_.capacity = testing::BlocksOf(drive) + kReserve - kShortMinutes * one_minute + one_minute / 2;
  dispatcher_->Start();
  // The drive read, the scanner only beats as a living thread of the client, every few milliseconds while inactive.
  scanner.Deactivate();
  ASSERT_TRUE(testing::Eventually([&] { return !index->Contains(1, DeleteAt(10, kShortMinutes - 1)); },
                                  std::chrono::seconds(60)));
  const std::int64_t turns = dispatcher_->GetTurns();
  ASSERT_TRUE(testing::Eventually([&] { return dispatcher_->GetTurns() >= turns + 2; }));
  EXPECT_GT(clock_.TickNow(), 3 * Dispatcher::kWatchdogInterval) << "the pass lasted several of its intervals";
  EXPECT_TRUE(index->Contains(1, DeleteAt(10, kShortMinutes))) << "what was needed, no more";
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_FALSE(dispatcher_->IsPaused());
  EXPECT_EQ(root_.LogText().find("FATAL ERROR"), std::string::npos) << root_.LogText();
}

}  // namespace
}  // namespace kd
