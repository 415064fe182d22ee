// The recorder of one drive over real settings, queues, writers, index and files, one step at a time on a
// clock the test moves; the stop cases run the real thread.
#include "client/archive/thread_save_disk.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "client/archive/file_descriptor_read_save.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/recorder_fixture.h"
#include "platform/fd/durable_write.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "testing/child_process.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::KnownFrameBytes;
using testing::RecordingRig;

const tm kMinute0 = MakeTm(2008, 3, 4, 10, 14, 0);

tm SavedMinute(int n) { return MakeTm(2008, 3, 4, 10, 14 + n, 0); }

// SavedFrame `second` of minute `n` of the camera, of known bytes.
LoaderInfo SavedFrame(int camera, int n, int second, std::size_t size = 1000, int millisecond = 0) {
  const tm minute = SavedMinute(n);
  testing::TestFrame frame;
  frame.time = DateTime::Encode(2008, 3, 4, 10, 14 + n, second, millisecond);
  frame.bytes = KnownFrameBytes(camera, minute, second, size);
  return testing::MakeLoaderInfo(camera, frame);
}

LoaderInfo FlushAllRecord() {
  LoaderInfo record;
  record.camera = 0;
  record.flags = kFrameFlushMarker;
  return record;
}

// Each read frame is the expected frame followed by zero padding only.
void ExpectFrames(const std::optional<std::vector<std::vector<std::uint8_t>>>& read, int camera, int n,
                  const std::vector<std::pair<int, std::size_t>>& seconds_and_sizes) {
  ASSERT_TRUE(read.has_value()) << "minute " << n << " of camera " << camera << " cannot be read";
  ASSERT_EQ(read->size(), seconds_and_sizes.size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    const auto& [second, size] = seconds_and_sizes[i];
    const std::vector<std::uint8_t> expected = KnownFrameBytes(camera, SavedMinute(n), second, size);
    const std::vector<std::uint8_t>& got = (*read)[i];
    ASSERT_GE(got.size(), expected.size()) << i;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << "frame " << i;
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "padding of frame " << i;
  }
}

// Eight cameras: a drain of a busy queue ends with the idle countdown above 0, so buffers stay filled.
// Cameras 1-7 record to D, camera 8 only to E.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() : rig_({"D", "D", "D", "D", "D", "D", "D", "E"}, "DE") {}

  void MakeRecorder() {
    recorder_ = KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &rig_.Statistic(), rig_.Queue('D'),
                                                     rig_.Lock(), 'D', rig_.Places());
  }
  void Push(const LoaderInfo& frame) { rig_.Push('D', frame); }
  void Step() { recorder_->StepForTesting(); }
  std::uintmax_t ImageSize(int camera, int n) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(rig_.MinuteFolder('D', camera, SavedMinute(n)) / "img.dat", error);
    return error ? 0 : size;
  }
  std::size_t Described(int camera, int n) {
    const auto records = rig_.Described('D', camera, SavedMinute(n));
    return records ? records->size() : 0;
  }
  bool Indexed(int camera, int n) { return rig_.Settings().GetArchiveService('D')->Contains(camera, SavedMinute(n)); }
  std::uint32_t Sector() { return std::max<std::uint32_t>(1, rig_.Settings().GetSectorSize('D')); }
  std::uintmax_t Padded(std::size_t size) { return (size + Sector() - 1) / Sector() * Sector(); }

  RecordingRig rig_;
  KDBaseThread::Owned<ThreadSaveDisk> recorder_;
};

TEST_F(RecorderTest, TheFirstFrameIsWrittenAtOnceAndCheckpointedWithinASecond) {
  MakeRecorder();
  Push(SavedFrame(1, 0, 5));
  Step();
  EXPECT_EQ(ImageSize(1, 0), Padded(1000)) << "idle countdown 0 at start: written when taken";
  EXPECT_EQ(Described(1, 0), 0u) << "no checkpoint yet";
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  EXPECT_EQ(Described(1, 0), 1u);
  EXPECT_FALSE(Indexed(1, 0)) << "a checkpoint registers nothing";
  EXPECT_EQ(rig_.Settings().GetLastSaved('D', 1).year, -1);
}

TEST_F(RecorderTest, ABusyQueueBuffersUpToTheThresholdThenFlushesBySizeAndByAge) {
  MakeRecorder();
  // Both cameras begin their minute first, so no later minute start flushes everything.
  Push(SavedFrame(1, 0, 0));
  Push(SavedFrame(2, 0, 0));
  Step();
  const std::uintmax_t start1 = ImageSize(1, 0);
  const std::uintmax_t start2 = ImageSize(2, 0);
  // Eight frames of camera 1 fill its buffer to exactly 2,097,152 bytes while five later ones of camera 2
  // keep the queue busy.
  constexpr std::size_t kEighth = ThreadSaveDisk::kFlushThreshold / 8;
  for (int s = 1; s <= 8; ++s) Push(SavedFrame(1, 0, s, kEighth));
  for (int s = 20; s < 25; ++s) Push(SavedFrame(2, 0, s));
  Step();
  EXPECT_EQ(ImageSize(1, 0), start1) << "exactly at the threshold: not flushed";
  EXPECT_EQ(ImageSize(2, 0), start2);
  // One more byte: flushed at that frame, oldest first.
  Push(SavedFrame(1, 0, 30, 1));
  for (int s = 40; s < 45; ++s) Push(SavedFrame(2, 0, s));
  Step();
  EXPECT_EQ(ImageSize(1, 0), start1 + 8 * Padded(kEighth) + Padded(1));
  EXPECT_EQ(ImageSize(2, 0), start2) << "camera 2 still buffered";
  rig_.Clock().Advance(ThreadSaveDisk::kMaxBufferAge);
  Step();
  EXPECT_EQ(ImageSize(2, 0), start2 + 10 * Padded(1000)) << "flushed once its oldest frame waited 500 ms";
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  std::vector<std::pair<int, std::size_t>> expected1 = {{0, 1000}};
  for (int s = 1; s <= 8; ++s) expected1.emplace_back(s, kEighth);
  expected1.emplace_back(30, 1);
  EXPECT_EQ(Described(1, 0), expected1.size());
  // Saved at the end of the thread, then readable in time order.
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, expected1);
}

TEST_F(RecorderTest, MinuteChangesSaveOnlyTheirCameraAndALateFrameContinuesItsOwnMinute) {
  MakeRecorder();
  Push(SavedFrame(1, 0, 1));
  Push(SavedFrame(1, 0, 2));
  Push(SavedFrame(2, 0, 3));
  Step();
  EXPECT_FALSE(Indexed(1, 0)) << "more frames of the same minute start no new minute";
  EXPECT_EQ(Described(1, 0), 0u);
  Push(SavedFrame(1, 1, 0));
  Step();
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(0)), 0);
  EXPECT_FALSE(Indexed(2, 0)) << "camera 2's minute goes on";
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{1, 1000}, {2, 1000}});
  // A frame of the minute before: appended to that minute, never to the current one.
  Push(SavedFrame(1, 0, 50));
  Step();
  Push(SavedFrame(1, 1, 10));
  Step();
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{1, 1000}, {2, 1000}, {50, 1000}});
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(1)), 1, 1, {{0, 1000}, {10, 1000}});
  ExpectFrames(rig_.ReadMinute('D', 2, SavedMinute(0)), 2, 0, {{3, 1000}});
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(1)), 0) << "the latest stays";
}

TEST_F(RecorderTest, ACameraSilentForAMinuteIsSavedAndFreedForReaders) {
  MakeRecorder();
  Push(SavedFrame(3, 0, 7));
  Step();
  EXPECT_FALSE(rig_.ReadMinute('D', 3, SavedMinute(0))) << "held by its writer";
  rig_.Clock().Advance(ThreadSaveDisk::kIdleMinute - std::chrono::milliseconds(1));
  Step();
  EXPECT_FALSE(Indexed(3, 0));
  rig_.Clock().Advance(std::chrono::milliseconds(1));
  Step();
  EXPECT_TRUE(Indexed(3, 0));
  ExpectFrames(rig_.ReadMinute('D', 3, SavedMinute(0)), 3, 0, {{7, 1000}});
  // Its next frame of the same minute continues it.
  Push(SavedFrame(3, 0, 9));
  Step();
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 3, SavedMinute(0)), 3, 0, {{7, 1000}, {9, 1000}});
}

TEST_F(RecorderTest, AFlushAllRecordWritesAndSavesEverythingAndTheMinuteGoesOn) {
  MakeRecorder();
  Push(FlushAllRecord());
  Step();
  EXPECT_TRUE(rig_.Settings().GetArchiveService('D')->GetCameras().empty()) << "nothing held: nothing saved";
  Push(SavedFrame(1, 0, 1));
  Push(SavedFrame(2, 0, 1));
  Step();
  // Busy: buffered, then the record arrives behind them.
  for (int s = 2; s < 8; ++s) Push(SavedFrame(1, 0, s));
  Step();
  Push(FlushAllRecord());
  Step();
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_TRUE(Indexed(2, 0));
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0,
               {{1, 1000}, {2, 1000}, {3, 1000}, {4, 1000}, {5, 1000}, {6, 1000}, {7, 1000}});
  Push(SavedFrame(1, 0, 20));
  Step();
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0,
               {{1, 1000}, {2, 1000}, {3, 1000}, {4, 1000}, {5, 1000}, {6, 1000}, {7, 1000}, {20, 1000}});
}

TEST_F(RecorderTest, FramesWithoutAWriterAreDroppedWithOneLogLinePerCamera) {
  MakeRecorder();
  LoaderInfo camera0 = SavedFrame(1, 0, 1);
  camera0.camera = 0;
  LoaderInfo camera99 = SavedFrame(1, 0, 2);
  camera99.camera = 99;
  for (int i = 0; i < 2; ++i) {
    Push(camera0);
    Push(camera99);
    Push(SavedFrame(8, 0, 3 + i));  // records only to E
  }
  Step();
  for (const int camera : {0, 99, 8}) {
    EXPECT_EQ(rig_.LogLines("no writer for camera " + std::to_string(camera) + ","), 1) << camera;
  }
  EXPECT_FALSE(fs::exists(rig_.MinuteFolder('D', 8, SavedMinute(0))));
  EXPECT_EQ(rig_.Statistic().Get(STATISTIC(6), 8), 0);
}

TEST_F(RecorderTest, StatisticsCountFramesAndWholeKilobytesWhenBuffered) {
  MakeRecorder();
  struct Row {
    std::size_t size;
    std::int64_t kilobytes;
  };
  const Row rows[] = {{1023, 0}, {2048, 2}, {1024 * 5 + 1023, 5}};
  std::int64_t kilobytes = 0;
  int second = 0;
  for (const Row& row : rows) {
    Push(SavedFrame(4, 0, second++, row.size));
    Step();
    kilobytes += row.kilobytes;
    EXPECT_EQ(rig_.Statistic().GetEx(STATISTIC_EX(1), 4), kilobytes) << row.size;
    EXPECT_EQ(rig_.Statistic().Get(STATISTIC(6), 4), second);
  }
}

// Save fails (the descriptor cannot be replaced) and the stop request ends the retries at once.
TEST_F(RecorderTest, AMinuteThatCouldNotBeSavedIsNeverRegistered) {
  MakeRecorder();
  const fs::path failing = rig_.MinuteFolder('D', 1, SavedMinute(0)).parent_path();
  SetReplaceFileFailureForTesting([&](const fs::path& path) { return path.parent_path() == failing / "14"; });
  recorder_->Terminate();  // the thread never ran; its retry waits now end at once
  Push(SavedFrame(1, 0, 1));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  EXPECT_EQ(Described(1, 0), 0u) << "the checkpoint failed too";
  Push(SavedFrame(1, 1, 1));
  Step();
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_FALSE(Indexed(1, 0));
  EXPECT_EQ(rig_.Settings().GetLastSaved('D', 1).year, -1);
  // A minute whose folder cannot be made gets no writer file and is never registered either.
  const fs::path blocked = rig_.MinuteFolder('D', 1, SavedMinute(0)).parent_path() / "17";
  fs::create_directories(blocked.parent_path());
  testing::WriteFile(blocked, "not a folder");
  Push(SavedFrame(1, 3, 1));
  Push(SavedFrame(1, 4, 1));
  Step();
  recorder_->BeforeDestructionForTesting();
  EXPECT_TRUE(Indexed(1, 1));
  EXPECT_FALSE(Indexed(1, 3));
  EXPECT_TRUE(Indexed(1, 4));
  EXPECT_FALSE(Indexed(1, 0)) << "later saves register only their own minute";
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(4)), 0);
}

// A folder made unwritable and writable again, in a child process of the test. Root passes permission bits,
// so it gets a read-only bind mount over the folder in a mount namespace of its own; anyone else takes
// the write permission from the folder and every folder below it.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {}

  // Before the process has a second thread; false when root cannot have a mount namespace of its own.
  bool Prepare() {
    if (::geteuid() != 0) return true;
    mounting_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return mounting_;
  }
  // The system's text for the failures that follow; empty when the folder could not be made unwritable.
  std::string Block() {
    if (!mounting_) {
      SetWritable(false);
      return std::strerror(EACCES);
    }
    // Files opened before stay writable, as under a bind mount laid over a drive in use.
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return "";
    }
    return std::strerror(EROFS);
  }
  bool Unblock() {
    if (mounting_) return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
    SetWritable(true);
    return true;
  }

 private:
  void SetWritable(bool writable) {
    const auto options = writable ? fs::perm_options::add : fs::perm_options::remove;
    fs::permissions(folder_, fs::perms::owner_write, options);
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_write, options);
    }
  }

  fs::path folder_;
  bool mounting_ = false;
};

// A drive that cannot be written while two cameras record to it: folders, descriptors and new minutes
// all fail, minute after minute, while frames still reach the files opened before. One log line with the
// system's reason tells the outage, none of the failed attempts sends a failure report, and one line tells
// when the drive can be written again, after which recording goes on.
TEST_F(RecorderTest, AnUnwritableDriveIsLoggedOncePerOutageWithItsReason) {
  UnwritableFolder drive(rig_.Root().Drives().RootOf('D').value());
  const auto lines = [&](const std::string& text) { return rig_.LogLines("Recorder of drive D: " + text); };
  const auto outage = [&] {
    recorder_->Terminate();  // the thread never runs; its retry waits end at once
    for (const int camera : {1, 2}) Push(SavedFrame(camera, 0, 1));
    Step();
    if (lines("") != 0) return 1;
    const std::string reason = drive.Block();
    if (reason.empty()) return 77;
    for (int n = 0; n < 3; ++n) {
      for (int second = 2; second < 5; ++second) {
        for (const int camera : {1, 2}) Push(SavedFrame(camera, n, second));
        Step();
        rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
        Step();
      }
    }
    if (lines("cannot write ") != 1) return 2;
    if (rig_.LogLines(": " + reason) != 1) return 3;
    while (!rig_.Messages().Empty()) {
      if (rig_.Messages().Receive().GetName() == FileDescriptorReadSave::kReportEvent) return 4;
    }
    if (!drive.Unblock()) return 5;
    for (const int camera : {1, 2}) Push(SavedFrame(camera, 3, 1));
    Step();
    recorder_->BeforeDestructionForTesting();
    if (lines("the drive can be written again") != 1 || lines("") != 2) return 6;
    return Indexed(1, 3) && Indexed(2, 3) ? 0 : 7;
  };
  const int status = RunInChildProcess([&] {
    if (!drive.Prepare()) return 77;
    MakeRecorder();
    const int code = outage();
    recorder_.reset();  // the child ends with _exit, past the fixture: its thread is joined here
    return code;
  });
  if (status == 77) GTEST_SKIP() << "root without the privilege to mount";
  EXPECT_EQ(status, 0) << "1: a line before the outage, 2: not one outage line, 3: not the system's reason, "
                          "4: a failure report was sent, 5: the drive stayed unwritable, 6: not one recovery "
                          "line and nothing more, 7: the minute after the outage was not recorded";
}

// Bounded wait on a condition, for the cases that run the real thread.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(RecorderTest, StoppingWritesBufferedAndQueuedFramesAndSavesEveryMinute) {
  MakeRecorder();
  Push(SavedFrame(1, 0, 0));
  Push(SavedFrame(2, 0, 0));
  for (int s = 1; s < 10; ++s) Push(SavedFrame(1, 0, s));
  recorder_->Activate();
  ASSERT_TRUE(WaitUntil([&] { return rig_.Queued('D') == 0; }));
  // More frames queued just before the stop; the thread may or may not take them in a step first.
  for (int s = 1; s < 4; ++s) Push(SavedFrame(2, 0, s));
  recorder_.reset();
  std::vector<std::pair<int, std::size_t>> expected1;
  for (int s = 0; s < 10; ++s) expected1.emplace_back(s, 1000);
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, expected1);
  ExpectFrames(rig_.ReadMinute('D', 2, SavedMinute(0)), 2, 0, {{0, 1000}, {1, 1000}, {2, 1000}, {3, 1000}});
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_TRUE(Indexed(2, 0));
  EXPECT_EQ(rig_.Queued('D'), 0u);
}

}  // namespace
}  // namespace kd
