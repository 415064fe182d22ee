// The navigator over real minute folders written by the recorder's writer on drives D and E, read through
// real indexes scanned from them.
#include "client/archive/archive_view.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/archive/tests/minute_fixture.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/drive_guard.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"
#include "testing/held_descriptors.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::ArchiveTestRoot;
using testing::TestFrame;

constexpr int kCamera = 3;

tm TmAt(int hour, int minute, int second = 0) { return MakeTm(2008, 3, 4, hour, minute, second); }
DateTime AtTime(int hour, int minute, int second = 0) { return DateTime::Encode(2008, 3, 4, hour, minute, second, 0); }

// What the navigator reported, in order: "10:01#2" for frame 2 (its ms / 1000) of minute 10:01 read from a
// drive, "out" and "none".
class Recorder {
 public:
  void Image(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame, const DateTime& time) {
    const DateTime::Fields f = time.Decode();
    std::string bytes(frame.GetSize(), '\0');
    const std::uint32_t got = frame.Read(bytes.data(), frame.GetSize());
    events.push_back(std::to_string(f.hour) + ":" + (f.minute < 10 ? "0" : "") + std::to_string(f.minute) + "#" +
                     std::to_string(f.second) + (drive != nullptr ? std::string(1, *drive) : ""));
    EXPECT_EQ(got, record.size);  // the view is positioned over the whole frame
    // Known bytes tell frame and minute apart (every test frame starts with the 100 bytes of its index).
    const std::vector<std::uint8_t> known =
        testing::KnownFrameBytes(kCamera, MakeTm(f.year, f.month, f.day, f.hour, f.minute, 0), f.second, 100);
    EXPECT_EQ(bytes.substr(0, 100), std::string(known.begin(), known.end()));
    EXPECT_EQ(record.ms, static_cast<std::uint32_t>(f.second * 1000 + f.millisecond));
  }
  void Out() { events.push_back("out"); }
  void None() { events.push_back("none"); }
  void Reading(char d) { events.push_back(std::string("read ") + d); }

  std::vector<std::string> Take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  const char* drive = nullptr;
};

class NavigatorTest : public ::testing::Test {
 protected:
  NavigatorTest() {
    std::filesystem::create_directories(root_.Folder() / "E");
    EXPECT_TRUE(root_.Drives().SetFolder('E', root_.Folder() / "E"));
  }

  // `count` frames at seconds 0.. of the minute (ms 10 × i), flags per frame when given.
  void Record(const tm& minute, int count, char drive = 'D', std::vector<std::uint16_t> flags = {},
              int sector_size = 0) {
    std::vector<TestFrame> frames = testing::KnownFrames(kCamera, minute, count, 100);
    for (std::size_t i = 0; i < flags.size(); ++i) frames[i].flags = flags[i];
    ASSERT_TRUE(testing::WriteMinute(root_, kCamera, minute, frames, sector_size, drive));
  }
  // Scans the drives (in the order given) and builds the navigator with the range. With kBeside the indexes
  // start unread and the test moves their scans (ReadUntil), which read each camera's `newest_levels` first.
  void Open(const std::string& drives, const tm& t1, const tm& t2, IndexScan scan = IndexScan::kNow,
            std::size_t newest_levels = 0) {
    stores_.clear();
    scans_.clear();
    std::vector<ArchiveServiceThreadSafety*> pointers;
    for (char d : drives) {
      stores_.push_back(std::make_unique<ArchiveServiceThreadSafety>(std::string(ArchiveTestRoot::kBase), d,
                                                                     root_.Drives(), nullptr, scan));
      scans_.push_back(std::make_unique<ArchiveScan>(root_.Drives(), d, std::string(ArchiveTestRoot::kBase), nullptr,
                                                     std::nullopt, newest_levels));
      pointers.push_back(stores_.back().get());
    }
    view_ =
        std::make_unique<ArchiveViewUse<Recorder>>(&recorder_, kCamera, std::string(ArchiveTestRoot::kBase), pointers);
    view_->BindCurrentImage(&Recorder::Image);
    view_->BindOutOfRange(&Recorder::Out);
    view_->BindNoImage(&Recorder::None);
    view_->BindBeingRead(&Recorder::Reading);
    view_->SetTimes(t1, t2);
    view_->SetCurrent(TmToDateTimeMinute(t1));
  }
  // Moves the scan of store `i` on until it has read every minute before `t` (all: to its end).
  void ReadUntil(std::size_t i, const tm& t) {
    while (stores_[i]->ScanRunning() && !stores_[i]->Frontier(kCamera).HoldsBefore(t)) {
      stores_[i]->TakeScanned(scans_[i]->Next());
    }
  }
  std::vector<std::string> Seeks(int n, int direction) {
    for (int i = 0; i < n; ++i) view_->Seek(direction);
    return recorder_.Take();
  }

  ArchiveTestRoot root_;
  std::vector<std::unique_ptr<ArchiveServiceThreadSafety>> stores_;
  std::vector<std::unique_ptr<ArchiveScan>> scans_;
  Recorder recorder_;
  std::unique_ptr<ArchiveViewUse<Recorder>> view_;
};

using Events = std::vector<std::string>;

TEST_F(NavigatorTest, WalksForwardAndBackwardAcrossAGap) {
  for (int m : {0, 1, 5}) Record(TmAt(10, m), 3);
  // A minute inside the gap that is not in the index: reaching it would show its frames.
  Open("D", TmAt(9, 59), TmAt(10, 10));
  EXPECT_EQ(Seeks(9, 1), (Events{"10:00#0", "10:00#1", "10:00#2", "10:01#0", "10:01#1", "10:01#2", "10:05#0", "10:05#1",
                                 "10:05#2"}));
  // Past the last frame: out of range, and the rewind to the range end finds the frame just shown.
  EXPECT_EQ(Seeks(1, 1), (Events{"out"}));

  // Walking back from the range end finds the frame shown last first: it is not shown twice unless forgotten.
  view_->SetCurrent(AtTime(10, 10));
  EXPECT_EQ(Seeks(2, -1), (Events{"10:05#1"}));
  view_->SetCurrent(AtTime(10, 10));
  view_->ForgetFrame();
  EXPECT_EQ(Seeks(9, -1), (Events{"10:05#2", "10:05#1", "10:05#0", "10:01#2", "10:01#1", "10:01#0", "10:00#2",
                                  "10:00#1", "10:00#0"}));
  EXPECT_EQ(Seeks(1, -1), (Events{"out"}));
  const tm current = view_->GetCurrent();
  EXPECT_EQ(CompareTmMinute(current, TmAt(10, 0)), 0);
  EXPECT_EQ(current.second, 0);
}

// A restart puts the walk at the range's start (or end) without a move: the next seek delivers the first (or
// last) frame, also one delivered before and also within the minute already current.
// Where a drive is still being read, a walk stops and says so rather than skip minutes not read yet or end: it
// stays where it stands, and goes on from there once the scan has read past it.
TEST_F(NavigatorTest, AWalkWaitsWhereADriveIsStillBeingRead) {
  Record(TmAt(10, 0), 2);
  Record(TmAt(10, 1), 1);
  Record(TmAt(11, 5), 2, 'E');
  Record(TmAt(12, 0), 1);
  Open("DE", TmAt(9, 0), TmAt(13, 0), IndexScan::kBeside);
  ReadUntil(0, TmAt(11, 0));
  ReadUntil(1, TmAt(11, 0));
  EXPECT_EQ(Seeks(5, 1), (Events{"10:00#0", "10:00#1", "10:01#0", "read D", "read D"}))
      << "both drives are read to 11:00, and D first in the list of stores";
  ReadUntil(0, TmAt(13, 0));
  EXPECT_EQ(Seeks(2, 1), (Events{"read E", "read E"})) << "E may still hold a minute before D's 12:00";
  ReadUntil(1, TmAt(13, 0));
  EXPECT_EQ(Seeks(4, 1), (Events{"11:05#0", "11:05#1", "12:00#0", "out"}));

  // A range read to its end plays to its end, though later minutes are still unread.
  Open("DE", TmAt(9, 0), TmAt(10, 30), IndexScan::kBeside);
  ReadUntil(0, TmAt(11, 0));
  ReadUntil(1, TmAt(11, 0));
  EXPECT_EQ(Seeks(4, 1), (Events{"10:00#0", "10:00#1", "10:01#0", "out"}));

  // Backward from the range's end: nothing below it may be skipped while unread.
  Open("DE", TmAt(9, 0), TmAt(13, 0), IndexScan::kBeside);
  ReadUntil(0, TmAt(13, 0));
  ReadUntil(1, TmAt(11, 0));
  view_->Rewind(1);
  EXPECT_EQ(recorder_.Take(), (Events{"read E"})) << "E may still hold a minute after D's 12:00";
  ReadUntil(1, TmAt(13, 0));
  EXPECT_EQ(Seeks(2, -1), (Events{"12:00#0", "11:05#1"}));
}

// The camera's newest hours, read first, and a minute recorded in this run play at once during a long read, both
// ways; a walk that reaches the part between waits there, and goes on once it is read.
TEST_F(NavigatorTest, TheNewestHoursAndThisRunsMinutesPlayAtOnceDuringALongRead) {
  for (int hour = 8; hour <= 12; ++hour) Record(TmAt(hour, 0), 1);
  Open("D", TmAt(9, 30), TmAt(13, 10), IndexScan::kBeside, 2);
  const auto read_down_to_11 = [&] {
    const std::optional<tm> from = stores_[0]->Frontier(kCamera).from;
    return from && CompareTmMinute(*from, TmAt(11, 0)) == 0;
  };
  while (stores_[0]->ScanRunning() && !read_down_to_11()) stores_[0]->TakeScanned(scans_[0]->Next());
  ASSERT_TRUE(read_down_to_11());
  ASSERT_FALSE(stores_[0]->Frontier(kCamera).HoldsBefore(TmAt(9, 0))) << "nothing read from below yet";
  Record(TmAt(13, 2), 2);
  stores_[0]->Add(kCamera, TmAt(13, 2));

  EXPECT_EQ(Seeks(1, 1), (Events{"read D"})) << "from 09:30 the next minute may lie in the unread part";
  view_->SetCurrent(AtTime(11, 0));
  EXPECT_EQ(Seeks(5, 1), (Events{"11:00#0", "12:00#0", "13:02#0", "13:02#1", "out"}));
  view_->SetCurrent(AtTime(13, 10));
  view_->ForgetFrame();
  EXPECT_EQ(Seeks(5, -1), (Events{"13:02#1", "13:02#0", "12:00#0", "11:00#0", "read D"})) << "10:00 is not read yet";
  ReadUntil(0, TmAt(14, 0));
  EXPECT_EQ(Seeks(2, -1), (Events{"10:00#0", "out"})) << "it goes on from where it waited";
}

TEST_F(NavigatorTest, ARestartPlaysTheRangeFromItsStartOrEndAgain) {
  for (int m : {0, 1}) Record(TmAt(10, m), 2);
  Open("D", TmAt(10, 0), TmAt(10, 1));
  EXPECT_EQ(Seeks(5, 1), (Events{"10:00#0", "10:00#1", "10:01#0", "10:01#1", "out"}));
  EXPECT_EQ(Seeks(1, 1), (Events{"out"})) << "at the end nothing more comes";
  view_->Restart(1);
  EXPECT_TRUE(recorder_.Take().empty());
  EXPECT_EQ(Seeks(2, 1), (Events{"10:00#0", "10:00#1"}));
  view_->Restart(1);
  EXPECT_EQ(Seeks(1, 1), (Events{"10:00#0"})) << "within the current minute";
  view_->Restart(-1);
  EXPECT_EQ(Seeks(2, -1), (Events{"10:01#1", "10:01#0"}));
}

TEST_F(NavigatorTest, AStepCarriesIntoTheNextMinute) {
  Record(TmAt(10, 0), 5);
  Record(TmAt(10, 1), 5);
  Record(TmAt(10, 2), 5);
  Open("D", TmAt(10, 0), TmAt(10, 10));
  view_->SetStep(4);
  // 0, 4, then index 8 of a 5-record minute: carry 3 → next minute's record 3.
  EXPECT_EQ(Seeks(3, 1), (Events{"10:00#0", "10:00#4", "10:01#3"}));
  // From record 3 forward: 7 is 2 past the end → carry 2 → record 2 of 10:02.
  EXPECT_EQ(Seeks(1, 1), (Events{"10:02#2"}));
  // Backward from record 2: -2 → carry 1 → record n - 2 = 3 of 10:01.
  EXPECT_EQ(Seeks(1, -1), (Events{"10:01#3"}));
  // A rewind clears the carry: from the range start the walk starts at record 0.
  view_->Rewind(-1);
  EXPECT_EQ(recorder_.Take(), (Events{"10:00#0"}));
  view_->SetStep(0);  // gives 1
  EXPECT_EQ(Seeks(1, 1), (Events{"10:00#1"}));
}

TEST_F(NavigatorTest, TheMotionFilterSkipsMinutesAndFrames) {
  constexpr std::uint16_t kMotion = 0x40;
  Record(TmAt(10, 0), 4, 'D', {0, kMotion, 0, kMotion});
  Record(TmAt(10, 1), 3);
  Record(TmAt(10, 2), 3, 'D', {kMotion, 0, 0});
  Open("D", TmAt(10, 0), TmAt(10, 10));
  view_->SetFrameFilter(FileDescriptorRead::kMotionFlag);
  EXPECT_EQ(Seeks(3, 1), (Events{"10:00#1", "10:00#3", "10:02#0"}));
}

TEST_F(NavigatorTest, AMinuteOnTwoDrivesIsReadFromTheStoreTheWalkChooses) {
  Record(TmAt(10, 0), 2, 'D');
  Record(TmAt(10, 1), 2, 'D');
  Record(TmAt(10, 1), 4, 'E');
  Record(TmAt(10, 5), 2, 'D');
  char drive = 0;
  recorder_.drive = &drive;
  Open("DE", TmAt(10, 0), TmAt(10, 10));
  // Located: the first store in order that holds the minute.
  view_->SetCurrent(AtTime(10, 1));
  drive = 'D';
  EXPECT_EQ(Seeks(1, 1), (Events{"10:01#0D"}));
  // Reached backward from 10:05: the tie goes to the store latest in order, E with its 4 frames.
  view_->SetCurrent(AtTime(10, 5));
  Seeks(2, -1);
  drive = 'E';
  EXPECT_EQ(Seeks(1, -1), (Events{"10:01#3E"}));
  EXPECT_EQ(view_->GetDrive(), 'E');
}

TEST_F(NavigatorTest, BrokenMinutesArePassedOver) {
  Record(TmAt(10, 0), 2);
  Record(TmAt(10, 1), 2);
  Record(TmAt(10, 2), 2);
  Record(TmAt(10, 3), 2);
  Open("D", TmAt(10, 0), TmAt(10, 10));
  // After the scan: 10:01's folder goes, 10:02's img.dat loses its second frame.
  std::filesystem::remove_all(root_.MinuteFolder(kCamera, TmAt(10, 1)));
  const auto image = root_.MinuteFolder(kCamera, TmAt(10, 2)) / "img.dat";
  std::filesystem::resize_file(image, 50);
  EXPECT_EQ(Seeks(4, 1), (Events{"10:00#0", "10:00#1", "10:03#0", "10:03#1"}));
}

TEST_F(NavigatorTest, RewindsFindTheFramesNearestTheRangeEnds) {
  Record(TmAt(10, 2), 3);
  Record(TmAt(10, 6), 3);
  Record(TmAt(10, 9), 3);
  struct Case {
    tm t1, t2;
    int direction;
    Events expected;
  } cases[] = {
      {TmAt(10, 0), TmAt(10, 8), -1, {"10:02#0"}},         {TmAt(10, 3), TmAt(10, 8), -1, {"10:06#0"}},
      {TmAt(10, 0), TmAt(10, 8), 1, {"10:06#2"}},          {TmAt(10, 3), TmAt(10, 2), 1, {}},  // not set: t1 later
      {TmAt(10, 3), TmAt(10, 5), 1, {"out", "none"}},      {TmAt(10, 3), TmAt(10, 5), -1, {"out", "none"}},
      {TmAt(10, 0), TmAt(10, 8), 0, {"out", "none"}},       // to time2, then walks forward
      {TmAt(10, 2, 10), TmAt(10, 2, 15), -1, {"10:02#0"}},  // ranges are whole minutes: this one is 10:02
      {TmAt(10, 2, 10), TmAt(10, 2, 15), 1, {"10:02#2"}},  {TmAt(10, 0), TmAt(10, 0), 1, {"out", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t1.minute * 100 + c.t2.minute);
    Open("D", TmAt(9, 0), TmAt(11, 0));
    view_->SetTimes(c.t1, c.t2);
    if (CompareTmMinute(c.t1, c.t2) > 0) {
      EXPECT_EQ(CompareTmMinute(view_->GetTime1(), TmAt(9, 0)), 0);
      continue;
    }
    view_->Rewind(c.direction);
    EXPECT_EQ(recorder_.Take(), c.expected);
  }
}

TEST_F(NavigatorTest, EqualRecordsOfDifferentMinutesAreDifferentFrames) {
  // One frame a minute at second 5, padded to whole sectors: every record is the same.
  for (int m = 0; m < 4; ++m) {
    TestFrame frame{DateTime::Encode(2008, 3, 4, 10, m, 5, 0), 0,
                    testing::KnownFrameBytes(kCamera, TmAt(10, m), 5, 300)};
    ASSERT_TRUE(testing::WriteMinute(root_, kCamera, TmAt(10, m), std::span(&frame, 1), 4096));
  }
  Open("D", TmAt(10, 0), TmAt(10, 10));
  EXPECT_EQ(Seeks(4, 1), (Events{"10:00#5", "10:01#5", "10:02#5", "10:03#5"}));
  view_->Rewind(1);
  EXPECT_EQ(recorder_.Take(), Events{});
  view_->ForgetFrame();
  view_->Rewind(1);
  EXPECT_EQ(recorder_.Take(), Events{"10:03#5"});
}

TEST_F(NavigatorTest, PropertiesCompareMinutesOnly) {
  Record(TmAt(10, 4), 2);
  Open("D", TmAt(10, 0), TmAt(10, 10));
  // current came back from the clock's now to 10:00, so it holds 59.999; another second of the same minute
  // changes nothing.
  view_->SetCurrent(AtTime(10, 0, 30));
  EXPECT_EQ(view_->GetCurrent().second, 59);
  EXPECT_EQ(view_->GetCurrent().millisecond, 999);
  view_->SetTime1(TmAt(10, 0, 40));
  EXPECT_EQ(view_->GetTime1().second, 0);
  // Set time1 after time2's minute, or time2 before time1's: nothing.
  view_->SetTime1(TmAt(10, 11));
  view_->SetTime2(TmAt(9, 0));
  EXPECT_EQ(CompareTmMinute(view_->GetTime1(), TmAt(10, 0)), 0);
  EXPECT_EQ(CompareTmMinute(view_->GetTime2(), TmAt(10, 10)), 0);
  // Either end in the other's minute: a range of that one minute.
  view_->SetTime2(TmAt(10, 0, 15));
  EXPECT_EQ(CompareTmMinute(view_->GetTime2(), TmAt(10, 0)), 0);
  view_->SetTime2(TmAt(10, 10));
  view_->SetTime1(TmAt(10, 10, 5));
  EXPECT_EQ(CompareTmMinute(view_->GetTime1(), TmAt(10, 10)), 0);
  view_->SetTime1(TmAt(10, 0));
  view_->SetCurrent(AtTime(10, 0));
  // time1 moved past current: current takes it with second 0; time2 before it: second 59.999.
  view_->SetTime1(TmAt(10, 3, 17));
  tm current = view_->GetCurrent();
  EXPECT_EQ(CompareTmMinute(current, TmAt(10, 3)), 0);
  EXPECT_EQ(current.second, 0);
  EXPECT_EQ(current.millisecond, 0);
  view_->SetCurrent(AtTime(10, 8));
  view_->SetTime2(TmAt(10, 6, 3));
  current = view_->GetCurrent();
  EXPECT_EQ(CompareTmMinute(current, TmAt(10, 6)), 0);
  EXPECT_EQ(current.second, 59);
  EXPECT_EQ(current.millisecond, 999);
  // A delivery leaves the frame's second and millisecond in current (frame 1: 1 s 10 ms).
  view_->SetCurrent(AtTime(10, 4));
  EXPECT_EQ(Seeks(2, 0), (Events{"10:04#0", "10:04#1"}));
  current = view_->GetCurrent();
  EXPECT_EQ(current.second, 1);
  EXPECT_EQ(current.millisecond, 10);
  // The unchecked setters take any order; then every walk leaves the range.
  view_->SetTimes(AtTime(10, 9), AtTime(10, 1));
  view_->Seek(1);
  EXPECT_EQ(recorder_.Take(), (Events{"out", "out", "none"}));
}

TEST(NavigatorClock, TheDefaultRangeIsTheLastHourOfTheClock) {
  SettableClock clock(DateTime::Encode(2008, 3, 4, 10, 30, 12, 345).ToWallTime());
  ArchiveViewUse<Recorder> view(nullptr, 1, "", {}, clock);
  EXPECT_EQ(CompareTmMinute(view.GetTime1(), TmAt(9, 30)), 0);
  EXPECT_EQ(CompareTmMinute(view.GetTime2(), TmAt(10, 30)), 0);
  EXPECT_EQ(view.GetCurrent().second, 12);
  EXPECT_EQ(view.GetCurrent().millisecond, 345);
}

// What a player on a drive that dies sees: frames read whole (their first bytes the known ones) and not, and the
// drives said to be gone.
class DyingDrivePlayer {
 public:
  void Image(const FileDescriptorRead::Record& record, GSpecialPartFileStream& frame, const DateTime& time) {
    const DateTime::Fields f = time.Decode();
    std::string bytes(frame.GetSize(), '\0');
    const std::vector<std::uint8_t> known =
        testing::KnownFrameBytes(kCamera, MakeTm(f.year, f.month, f.day, f.hour, f.minute, 0), f.second, 100);
    if (frame.Read(bytes.data(), frame.GetSize()) == record.size &&
        bytes.substr(0, 100) == std::string(known.begin(), known.end())) {
      ++whole;
    } else {
      ++failed;
    }
  }
  void Gone(char drive, int error) { gone.push_back({drive, error}); }
  void Ignore() {}

  int whole = 0;
  int failed = 0;
  std::vector<std::pair<char, int>> gone;
};

// A player on an exFAT drive through FUSE whose daemon dies holds nothing on the dead mount once a read has
// failed (the drive table lets go of its guard too), says so once, and plays the minute again once the drive is mounted
// again while it lives.
TEST(PlayerOnADyingDriveTest, AFailedReadLetsGoOfTheDriveAndTheMinutePlaysOnceMountedAgain) {
  const std::string missing = testing::FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  constexpr uid_t kAccount = 4300;
  const TempFolder outcome;  // the child's reason to skip
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      testing::WriteFile(outcome / "skip", "root without a mount namespace of its own");
      return 77;
    }
    ArchiveTestRoot root(std::filesystem::temp_directory_path(), kAccount);
    const std::filesystem::path folder = root.Folder() / "E";
    std::filesystem::create_directories(folder);
    if (!root.Drives().SetFolder('E', folder)) return 1;
    testing::FuseExfatDrive drive(root.Folder() / "exfat.img", folder, 64 << 20, kAccount);
    if (!drive.Mounted()) {
      testing::WriteFile(outcome / "skip", drive.Reason());
      return 77;
    }
    // Frames larger than the read-ahead, so a frame not read yet is not in the page cache when the daemon dies.
    const tm at = TmAt(10, 0);
    if (!testing::WriteMinute(root, kCamera, at, testing::KnownFrames(kCamera, at, 3, 3'000'000), 0, 'E')) return 2;
    if (!drive.MountAgain()) return 3;  // nothing of the minute cached
    // Guarded from now on as the client guards its drives: the table's guard is held on the drive too.
    root.Drives().GuardFolders(DriveGuards());
    root.Drives().LetGo('E');
    ArchiveServiceThreadSafety store(std::string(ArchiveTestRoot::kBase), 'E', root.Drives(), nullptr, IndexScan::kNow);
    DyingDrivePlayer player;
    ArchiveViewUse<DyingDrivePlayer> view(&player, kCamera, std::string(ArchiveTestRoot::kBase), {&store});
    view.BindCurrentImage(&DyingDrivePlayer::Image);
    view.BindOutOfRange(&DyingDrivePlayer::Ignore);
    view.BindNoImage(&DyingDrivePlayer::Ignore);
    view.BindDriveGone(&DyingDrivePlayer::Gone);
    view.SetTimes(TmAt(9, 59), TmAt(10, 10));
    view.SetCurrent(AtTime(10, 0));
    view.Seek(1);
    if (player.whole != 1 || testing::HeldBelow(folder).empty()) return 4;
    const std::vector<std::string> held = testing::HeldBelow(folder);
    if (std::none_of(held.begin(), held.end(),
                     [](const std::string& path) { return path.find("Kaleidan_drive") != std::string::npos; })) {
      return 11;
    }

    drive.KillDaemon();
    view.Seek(1);
    if (player.failed != 1) return 5;
    if (player.gone != std::vector<std::pair<char, int>>{{'E', ENOTCONN}}) return 6;
    if (!testing::HeldBelow(folder).empty()) return 7;  // the drive table's guard included

    if (!drive.MountAgain()) return 8;
    view.Seek(1);
    if (player.whole != 2) return 9;  // the minute opened afresh, on from where it stood
    view.Restart(1);
    for (int i = 0; i < 3; ++i) view.Seek(1);
    if (player.whole != 5 || player.failed != 1 || player.gone.size() != 1) return 10;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(outcome / "skip");
  EXPECT_EQ(status, 0) << "1: no drive E, 2: the minute not written, 3: not mounted again, 4: the first frame not "
                          "played or not held, 5: the read after the daemon died did not fail, 6: not said once "
                          "as ENOTCONN of E, 7: a descriptor held on the dead mount, 8: not mounted again, 9: "
                          "the minute not played on, 10: not played whole again, 11: no guard held on the drive";
}

}  // namespace
}  // namespace kd
