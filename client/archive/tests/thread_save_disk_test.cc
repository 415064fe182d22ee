// The recorder of one drive over real settings, queues, writers, index and files, one step at a time on a
// clock the test moves; the stop cases run the real thread.
#include "client/archive/thread_save_disk.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "client/archive/archive_view.h"
#include "client/archive/file_descriptor_read_save.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/outside_locks.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_del_archive.h"
#include "foundation/file_views.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/service/service_status.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_scanner.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/drive_guard.h"
#include "testing/child_process.h"
#include "testing/failing_ext4_drive.h"
#include "testing/held_lock.h"
#include "testing/planted_names.h"
#include "testing/root_only_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::KnownFrameBytes;
using testing::ReadFile;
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

// Eight cameras: a drain of a busy queue ends with the idle countdown above 0, so buffers stay filled.
// Cameras 1-7 record to D, camera 8 only to E.
class RecorderTest : public ::testing::Test {
 protected:
  // `drives_for`: the account whose rules the drive table keeps; `storage`: the [storage] lines.
  explicit RecorderTest(uid_t drives_for = ::geteuid(), const std::string& storage = "")
      : rig_({"D", "D", "D", "D", "D", "D", "D", "E"}, "DE", storage, drives_for) {}

  void MakeRecorder() {
    recorder_ = KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &rig_.Statistic(), rig_.Queue('D'),
                                                     rig_.Lock(), 'D', rig_.Places());
  }
  void Push(const LoaderInfo& frame) { rig_.Push('D', frame); }
  void Step() { recorder_->StepForTesting(); }
  // The frames, then the order window's time, so that each is written before the next group.
  void Take(std::initializer_list<LoaderInfo> frames) {
    for (const LoaderInfo& frame : frames) Push(frame);
    Step();
    rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
    Step();
  }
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
  // The camera's minute folder on D as the system writes it, "D:\\...\\15".
  std::string MinuteText(int camera, int n) {
    std::string text = ArchiveFolderPath('D', rig_.Settings().GetArchiveFolder(), camera, SavedMinute(n));
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
  }
  // Count of log lines holding every one of the texts, as the log writes them (each '\\' doubled).
  int LogLinesWith(std::initializer_list<std::string> texts) {
    std::vector<std::string> logged;
    for (const std::string& text : texts) {
      std::string& escaped = logged.emplace_back();
      for (const char c : text) escaped += c == '\\' ? std::string(2, c) : std::string(1, c);
    }
    std::istringstream log(rig_.Root().LogText());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      count += std::all_of(logged.begin(), logged.end(),
                           [&](const std::string& text) { return line.find(text) != std::string::npos; });
    }
    return count;
  }
  // Gives the folder and everything below it to the account (its group the account's number too), every
  // folder with `mode`.
  static void GiveTree(const fs::path& top, uid_t account, mode_t mode) {
    const auto give = [&](const fs::path& path) {
      ASSERT_EQ(::lchown(path.c_str(), account, account), 0) << path;
      if (fs::is_directory(fs::symlink_status(path))) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
      }
    };
    give(top);
    for (const auto& entry : fs::recursive_directory_iterator(top)) give(entry.path());
  }
  std::uintmax_t Padded(std::size_t size) { return (size + Sector() - 1) / Sector() * Sector(); }

  RecordingRig rig_;
  KDBaseThread::Owned<ThreadSaveDisk> recorder_;
};

// The same recorder where the drive table keeps the rules of an account of its own, as the service's: the test,
// run as root to give folders to other accounts, tries what such an account may do on other accounts' drives
// (run as root, the programs refuse those drives: DriveTable).
class RecorderTestForAnAccount : public RecorderTest {
 protected:
  static constexpr uid_t kAccount = 4300;
  RecorderTestForAnAccount() : RecorderTest(kAccount) {}
};

// The same recorder for a keeper that reads the machine's real free space: without a reserve.
class RecorderWithoutReserveTest : public RecorderTest {
 protected:
  RecorderWithoutReserveTest() : RecorderTest(::geteuid(), testing::kNoReserveStorage) {}
};

TEST_F(RecorderTest, AFrameWaitsItsWindowThenIsWrittenAndCheckpointedWithinASecond) {
  MakeRecorder();
  Push(SavedFrame(1, 0, 5));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow - std::chrono::milliseconds(1));
  Step();
  EXPECT_EQ(ImageSize(1, 0), 0u) << "still in its window";
  rig_.Clock().Advance(std::chrono::milliseconds(1));
  Step();
  EXPECT_EQ(ImageSize(1, 0), Padded(1000));
  EXPECT_EQ(Described(1, 0), 0u) << "no checkpoint yet";
  EXPECT_FALSE(Indexed(1, 0)) << "nothing described yet";
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  EXPECT_EQ(Described(1, 0), 1u);
  EXPECT_TRUE(Indexed(1, 0)) << "described, the minute being recorded is found by its readers";
  EXPECT_EQ(rig_.Settings().GetLastSaved('D', 1).year, -1) << "not saved yet";
}

// The seconds of a minute's records, in the descriptor's order.
std::vector<int> Seconds(const std::vector<FileDescriptorRead::Record>& records) {
  std::vector<int> seconds;
  for (const auto& record : records) seconds.push_back(static_cast<int>(record.ms / 1000));
  return seconds;
}

// What a navigator plays, "minute:second" a frame, until it leaves its range.
class PlayedFrames {
 public:
  void Image(const FileDescriptorRead::Record&, GSpecialPartFileStream&, const DateTime& time) {
    const DateTime::Fields f = time.Decode();
    seen.push_back(std::to_string(f.minute) + ":" + std::to_string(f.second));
  }
  void Out() { out = true; }

  std::vector<std::string> seen;
  bool out = false;
};

// Plays the camera's minutes from `first` to `last` on drive D as the archive player and the server do,
// forward or backward.
std::vector<std::string> Play(KDSetup& settings, int camera, const tm& first, const tm& last, int direction) {
  PlayedFrames played;
  ArchiveViewUse<PlayedFrames> view(&played, camera, settings.GetArchiveFolder(), {settings.GetArchiveService('D')});
  view.BindCurrentImage(&PlayedFrames::Image);
  view.BindOutOfRange(&PlayedFrames::Out);
  view.SetTimes(first, last);
  view.Restart(direction);
  for (int moves = 0; moves < 100 && !played.out; ++moves) view.Seek(direction);
  return played.seen;
}

// The minute being recorded plays up to its last checkpoint, never past what its descriptor names, and a navigator
// at that end plays on frame by frame as later checkpoints describe more, as the player and the server's playback
// do live.
TEST_F(RecorderTest, TheMinuteBeingRecordedPlaysUpToItsLastCheckpointAndOnAsItGrows) {
  MakeRecorder();
  Take({SavedFrame(1, 0, 5), SavedFrame(1, 0, 6), SavedFrame(1, 0, 7)});
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  ASSERT_EQ(Described(1, 0), 3u);

  PlayedFrames played;
  ArchiveViewUse<PlayedFrames> view(&played, 1, rig_.Settings().GetArchiveFolder(),
                                    {rig_.Settings().GetArchiveService('D')});
  view.BindCurrentImage(&PlayedFrames::Image);
  view.SetTimes(SavedMinute(0), SavedMinute(0));
  view.Restart(1);
  for (int moves = 0; moves < 3; ++moves) view.Seek(1);
  EXPECT_EQ(played.seen, (std::vector<std::string>{"14:5", "14:6", "14:7"}));

  // Two checkpoints describe three more frames; the player, at the end of what it read, plays each in turn.
  Take({SavedFrame(1, 0, 8)});
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  Take({SavedFrame(1, 0, 9), SavedFrame(1, 0, 10)});
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  ASSERT_EQ(Described(1, 0), 6u);
  view.Seek(1);
  view.Seek(1);
  EXPECT_EQ(played.seen, (std::vector<std::string>{"14:5", "14:6", "14:7", "14:8", "14:9"}));

  // Written to img.dat but not described yet: never played.
  Take({SavedFrame(1, 0, 11)});
  ASSERT_EQ(Described(1, 0), 6u);
  for (int moves = 0; moves < 4; ++moves) view.Seek(1);
  EXPECT_EQ(played.seen, (std::vector<std::string>{"14:5", "14:6", "14:7", "14:8", "14:9", "14:10"}));

  // The minute's end (its Save) describes the rest, which plays though nobody writes the minute any more.
  Take({SavedFrame(1, 1, 0)});
  ASSERT_FALSE(rig_.Settings().GetArchiveService('D')->IsWriting(1, SavedMinute(0)));
  view.Seek(1);
  EXPECT_EQ(played.seen.back(), "14:11");
}

// Frames handed over out of time order. Within the window they reach img.dat in time order; later than the
// window they are appended after the frames already there, also to a minute the camera has ended, with
// their records last: reading img.dat size after size gives the frames the records name at their offsets
// (ReadMinute checks both ways), and a player delivers them in time order either way.
TEST_F(RecorderTest, FramesOutOfOrderWithinAndBeyondTheWindowKeepTheLayoutAndPlayInTimeOrder) {
  MakeRecorder();
  // A drive below the temporary folder is held open, which the recorder says at its start.
  const int at_start = rig_.LogLines("Recorder of drive D");
  const auto take = [&](const LoaderInfo& frame) {
    Push(frame);
    Step();
    rig_.Clock().Advance(std::chrono::milliseconds(100));
    Step();
  };
  const auto settle = [&] {
    rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
    Step();
  };
  // Within the window: seconds 3, 1, 2 taken 100 ms apart.
  take(SavedFrame(1, 0, 3));
  take(SavedFrame(1, 0, 1));
  take(SavedFrame(1, 0, 2));
  settle();
  // Beyond it: second 10, then second 8 once 10 is written.
  take(SavedFrame(1, 0, 10));
  settle();
  take(SavedFrame(1, 0, 8));
  settle();
  // The camera's next minute, then a frame of the minute before that comes later than the window.
  take(SavedFrame(1, 1, 0));
  settle();
  take(SavedFrame(1, 0, 30));
  settle();
  take(SavedFrame(1, 1, 5));
  settle();
  EXPECT_EQ(rig_.LogLines("Recorder of drive D"), at_start) << "nothing dropped";
  recorder_->BeforeDestructionForTesting();

  const auto minute0 = rig_.Described('D', 1, SavedMinute(0));
  ASSERT_TRUE(minute0.has_value());
  EXPECT_EQ(Seconds(*minute0), (std::vector<int>{1, 2, 3, 10, 8, 30})) << "records in img.dat's order";
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0,
               {{1, 1000}, {2, 1000}, {3, 1000}, {10, 1000}, {8, 1000}, {30, 1000}});
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(1)), 1, 1, {{0, 1000}, {5, 1000}});
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_TRUE(Indexed(1, 1));
  const std::vector<std::string> in_time = {"14:1", "14:2", "14:3", "14:8", "14:10", "14:30", "15:0", "15:5"};
  EXPECT_EQ(Play(rig_.Settings(), 1, SavedMinute(0), SavedMinute(1), 1), in_time);
  EXPECT_EQ(Play(rig_.Settings(), 1, SavedMinute(0), SavedMinute(1), -1),
            std::vector<std::string>(in_time.rbegin(), in_time.rend()));
}

TEST_F(RecorderTest, TheByteBoundWritesTheOldestFramesAtOnceTheWindowTheRest) {
  MakeRecorder();
  // Eight frames of camera 1 fill its window to exactly 2,097,152 bytes: nothing is written before its time.
  constexpr std::size_t kEighth = ThreadSaveDisk::kFlushThreshold / 8;
  for (int s = 8; s >= 1; --s) Push(SavedFrame(1, 0, s, kEighth));
  Step();
  EXPECT_EQ(ImageSize(1, 0), 0u) << "exactly at the bound";
  // One more byte: the oldest frame goes at once, the others wait their window.
  Push(SavedFrame(1, 0, 30, 1));
  Step();
  EXPECT_EQ(ImageSize(1, 0), Padded(kEighth));
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  EXPECT_EQ(ImageSize(1, 0), 8 * Padded(kEighth) + Padded(1));
  recorder_->BeforeDestructionForTesting();
  std::vector<std::pair<int, std::size_t>> expected;
  for (int s = 1; s <= 8; ++s) expected.emplace_back(s, kEighth);
  expected.emplace_back(30, 1);
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, expected);
}

TEST_F(RecorderTest, AMinuteChangeSavesOnlyItsCamera) {
  MakeRecorder();
  Push(SavedFrame(1, 0, 1));
  Push(SavedFrame(1, 0, 2));
  Push(SavedFrame(2, 0, 3));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  EXPECT_FALSE(Indexed(1, 0)) << "more frames of the same minute start no new minute";
  EXPECT_EQ(Described(1, 0), 0u);
  Push(SavedFrame(1, 1, 0));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(0)), 0);
  EXPECT_TRUE(rig_.Settings().GetArchiveService('D')->IsWriting(2, SavedMinute(0))) << "camera 2's minute goes on";
  EXPECT_EQ(rig_.Settings().GetLastSaved('D', 2).year, -1);
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{1, 1000}, {2, 1000}});
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 2, SavedMinute(0)), 2, 0, {{3, 1000}});
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(1)), 0) << "the latest stays";
}

// A playback holding a saved minute while a frame of it comes late: the recorder continues the minute beside
// the reader instead of waiting for it. Terminated first, so a wait would end the writer's attempts and lose
// the frame.
TEST_F(RecorderTest, AReaderOfAMinuteNeverHoldsTheRecorderUp) {
  MakeRecorder();
  Push(SavedFrame(1, 0, 1));
  Push(SavedFrame(1, 1, 0));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  ASSERT_TRUE(Indexed(1, 0));
  FileDescriptorRead reader;
  ASSERT_TRUE(reader.Open(rig_.MinuteFolder('D', 1, SavedMinute(0)), true));
  recorder_->Terminate();
  Push(SavedFrame(1, 0, 40));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  Push(SavedFrame(1, 1, 2));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  EXPECT_EQ(rig_.LogLines("cannot write"), 0);
  // The reader reads on what it loaded.
  FileDescriptorRead::Record record;
  GSpecialPartFileStream part;
  ASSERT_EQ(reader.Count(), 1);
  EXPECT_TRUE(reader.Extract(0, record, part));
  EXPECT_EQ(static_cast<std::uintmax_t>(part.GetSize()), Padded(1000));
  reader.CloseImage();
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{1, 1000}, {40, 1000}});
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(1)), 1, 1, {{0, 1000}, {2, 1000}});
}

// Every file of a folder by name, with its bytes; nothing for a folder that is not there.
std::map<std::string, std::vector<std::uint8_t>> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    files[entry.path().filename().string()] = testing::ReadFile(entry.path());
  }
  return files;
}

// A frame of a minute its camera has ended comes later than the window. Only a minute that is there exactly
// as it was saved takes it, appended after its frames; one the keeper deleted is not made again, and one
// whose files no longer agree is left byte for byte as it was (never cut, renamed aside or begun anew). Each
// case is one camera; the frame is dropped with one log line, and the camera's newest minute records on.
TEST_F(RecorderTest, ALateFrameOfAnEndedMinuteNeverMakesCutsOrRenamesIt) {
  struct Case {
    const char* name;
    std::function<void(int camera, const fs::path& folder)> change;
    bool taken;
  };
  const Case cases[] = {
      {"as saved", [](int, const fs::path&) {}, true},
      {"deleted by the keeper",
       [&](int camera, const fs::path&) {
         EXPECT_GT(rig_.Settings().GetArchiveService('D')->Remove(camera, SavedMinute(0)), 0);
       },
       false},
      {"bytes past its last record",
       [](int, const fs::path& folder) {
         std::vector<std::uint8_t> image = testing::ReadFile(folder / "img.dat");
         image.resize(image.size() + 100, 0x5A);
         testing::WriteFile(folder / "img.dat", image);
       },
       false},
      {"a record past img.dat's end",
       [](int, const fs::path& folder) { fs::resize_file(folder / "img.dat", fs::file_size(folder / "img.dat") - 1); },
       false},
      {"no descriptor (not written on a full drive)",
       [](int, const fs::path& folder) { fs::remove(folder / "descriptor2.dat"); }, false},
  };
  MakeRecorder();
  std::map<int, std::map<std::string, std::vector<std::uint8_t>>> before;
  for (int camera = 1; camera <= static_cast<int>(std::size(cases)); ++camera) {
    Take({SavedFrame(camera, 0, 1), SavedFrame(camera, 0, 2)});
    Take({SavedFrame(camera, 1, 0)});
    ASSERT_TRUE(Indexed(camera, 0)) << "minute 0 ended";
    const fs::path folder = rig_.MinuteFolder('D', camera, SavedMinute(0));
    cases[camera - 1].change(camera, folder);
    before[camera] = FolderFiles(folder);
    Take({SavedFrame(camera, 0, 30)});
    Take({SavedFrame(camera, 1, 5)});
  }
  recorder_->BeforeDestructionForTesting();
  for (int camera = 1; camera <= static_cast<int>(std::size(cases)); ++camera) {
    const Case& c = cases[camera - 1];
    SCOPED_TRACE(c.name);
    const fs::path folder = rig_.MinuteFolder('D', camera, SavedMinute(0));
    if (c.taken) {
      ExpectFrames(rig_.ReadMinute('D', camera, SavedMinute(0)), camera, 0, {{1, 1000}, {2, 1000}, {30, 1000}});
    } else {
      EXPECT_EQ(FolderFiles(folder), before[camera]);
    }
    EXPECT_EQ(fs::exists(folder), !before[camera].empty());
    EXPECT_EQ(rig_.LogLines("late frames of camera " + std::to_string(camera) + " dropped"), c.taken ? 0 : 1);
    ExpectFrames(rig_.ReadMinute('D', camera, SavedMinute(1)), camera, 1, {{0, 1000}, {5, 1000}});
  }
}

// The clock set back: frames of minutes before the camera's newest that were never recorded (after its first
// minute on the drive, in neither the index nor the folders) begin those minutes as usual; the minutes
// recorded before stay as they were.
TEST_F(RecorderTest, AClockSetBackBeginsTheMinutesNeverRecorded) {
  MakeRecorder();
  Take({SavedFrame(1, 0, 1)});
  Take({SavedFrame(1, 3, 0)});
  Take({SavedFrame(1, 1, 10), SavedFrame(1, 1, 20)});
  Take({SavedFrame(1, 2, 30)});
  Take({SavedFrame(1, 3, 5)});
  recorder_->BeforeDestructionForTesting();
  EXPECT_EQ(rig_.LogLines("dropped"), 0);
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{1, 1000}});
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(1)), 1, 1, {{10, 1000}, {20, 1000}});
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(2)), 1, 2, {{30, 1000}});
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(3)), 1, 3, {{0, 1000}, {5, 1000}});
  for (int n = 0; n <= 3; ++n) EXPECT_TRUE(Indexed(1, n)) << n;
}

// Recording does not wait for the archive to be read: with its scan held before the hour being recorded, a
// frame is written and readable and its minute indexed; once the scan has read that hour too (the minute is on
// the drive by then), the minute is in the index once.
TEST_F(RecorderTest, FramesAreRecordedBeforeTheArchiveIsReadAndEachMinuteIndexedOnce) {
  for (int hour = 0; hour < 10; ++hour) ASSERT_TRUE(rig_.WriteMinute('D', 1, MakeTm(2008, 3, 4, hour, 30, 0), 10));
  ASSERT_TRUE(rig_.WriteMinute('D', 1, MakeTm(2008, 3, 4, 10, 5, 0), 10));
  rig_.Rebuild(IndexScan::kBeside);
  ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
  // Oldest first alone, so the hour being recorded is unread while the scan is held.
  auto scanner = KDBaseThread::Create<ArchiveScanner>(&rig_.Log(), index, nullptr, 0);
  scanner->HoldBeforeForTesting(MakeTm(2008, 3, 4, 10, 0, -1));
  scanner->Activate();
  ASSERT_TRUE(WaitUntil([&] { return scanner->HeldForTesting(); }));
  MakeRecorder();
  Take({SavedFrame(1, 0, 5)});
  Take({SavedFrame(1, 1, 0)});
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{5, 1000}});
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_TRUE(index.ScanRunning()) << "recorded while the archive is still being read";
  EXPECT_FALSE(index.Contains(1, MakeTm(2008, 3, 4, 10, 5, 0))) << "not read yet";
  scanner->ReleaseForTesting();
  ASSERT_TRUE(WaitUntil([&] { return !index.ScanRunning(); }));
  int found = 0;
  for (tm t = index.GetFirst(1); t.year != -1; t = index.GetNext(1, t))
    found += CompareTmMinute(t, SavedMinute(0)) == 0;
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(index.Contains(1, MakeTm(2008, 3, 4, 10, 5, 0)));
  for (int hour = 0; hour < 10; ++hour) EXPECT_TRUE(index.Contains(1, MakeTm(2008, 3, 4, hour, 30, 0))) << hour;
  recorder_->BeforeDestructionForTesting();
  EXPECT_GT(index.Remove(1, SavedMinute(0)), 0);
  EXPECT_FALSE(index.Contains(1, SavedMinute(0))) << "one removal takes it whole";
}

TEST_F(RecorderTest, ACameraSilentForAMinuteIsSavedAndFreedForReaders) {
  MakeRecorder();
  Push(SavedFrame(3, 0, 7));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kIdleMinute - std::chrono::milliseconds(1));
  Step();
  EXPECT_EQ(rig_.Settings().GetLastSaved('D', 3).year, -1);
  EXPECT_TRUE(rig_.Settings().GetArchiveService('D')->IsWriting(3, SavedMinute(0)));
  rig_.Clock().Advance(std::chrono::milliseconds(1));
  Step();
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 3), SavedMinute(0)), 0);
  EXPECT_FALSE(rig_.Settings().GetArchiveService('D')->IsWriting(3, SavedMinute(0)));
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
  // Still in their windows when the record arrives behind them.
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

// Another account's exclusive lock (any account that may read img.dat can take one) on the minute the writer goes
// on with after a flush-all record: the writer waits a second at most, sets the locked pair aside whole and
// records the minute's next frames in a new pair; nothing is lost.
TEST_F(RecorderTest, AnotherAccountsExclusiveLockOnTheMinuteBeingWrittenCostsItASecondAtMost) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root takes another account's ids";
  MakeRecorder();
  int waits = 0;
  recorder_->SetRetryWaitForTesting([&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, FileDescriptorReadSave::kRetryPause);
    ++waits;
    return true;
  });
  Take({SavedFrame(1, 0, 1), SavedFrame(1, 0, 2), SavedFrame(1, 0, 3)});
  Push(FlushAllRecord());
  Step();
  const fs::path folder = rig_.MinuteFolder('D', 1, SavedMinute(0));
  const std::vector<std::uint8_t> saved_image = testing::ReadFile(folder / "img.dat");
  const std::vector<std::uint8_t> saved_descriptor = testing::ReadFile(folder / "descriptor2.dat");
  testing::OutsideLocks outsider({folder / "img.dat"}, LOCK_EX);
  ASSERT_TRUE(outsider.Held());
  Take({SavedFrame(1, 0, 4), SavedFrame(1, 0, 5), SavedFrame(1, 0, 6)});
  EXPECT_EQ(waits, FileDescriptorReadSave::kLockedAttempts - 1);
  EXPECT_EQ(LogLinesWith({"Recorder of drive D: " + MinuteText(1, 0) +
                          "\\img.dat stayed locked by another holder "
                          "for a second; it is kept aside as img.dat.1 with its descriptor"}),
            1)
      << rig_.Root().LogText();
  recorder_->BeforeDestructionForTesting();
  EXPECT_TRUE(outsider.LetGo());
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, {{4, 1000}, {5, 1000}, {6, 1000}});
  EXPECT_EQ(testing::ReadFile(folder / "img.dat.1"), saved_image) << "the first frames, kept whole";
  EXPECT_EQ(testing::ReadFile(folder / "descriptor2.dat.1"), saved_descriptor);
  EXPECT_EQ(rig_.LogLines("lost"), 0);
  EXPECT_EQ(rig_.LogLines("dropped"), 0);
}

// The minute a writer goes on with after a flush-all record is in the index and locked by its writer: a keeper
// short of space finds it locked pass after pass, and never deletes it past that lock.
TEST_F(RecorderTest, TheMinuteBeingWrittenOutlastsAnyNumberOfPassesOfAShortKeeper) {
  MakeRecorder();
  recorder_->Terminate();  // the thread never runs; a retry wait (a fault here) ends at once
  ArchivePlaces short_of_space = rig_.Places();
  short_of_space.free_space = [](char) -> std::int64_t { return 0; };
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig_.Log(), true, rig_.Settings().GetArchiveService('D'),
                                                       &rig_.Settings(), short_of_space);
  Take({SavedFrame(1, 0, 1)});
  Push(FlushAllRecord());
  Step();
  ASSERT_TRUE(Indexed(1, 0));
  std::vector<std::pair<int, std::size_t>> seconds = {{1, 1000}};
  for (int second = 2; second < 4 + 2 * ThreadDelArchive::kMostLockedPasses; ++second) {
    Take({SavedFrame(1, 0, second)});
    seconds.emplace_back(second, 1000);
    rig_.Clock().Advance(std::chrono::seconds(16));
    keeper->StepForTesting();
  }
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_EQ(rig_.LogLines("deleted all the same"), 0) << rig_.Root().LogText();
  recorder_->BeforeDestructionForTesting();
  ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(0)), 1, 0, seconds);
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

// Another account made the folder of camera 1's next minute in advance: the recorder writes nothing into
// it and says so in one log line, naming the folder and its owner, however many frames come, and the
// camera's later minutes and the other camera go on. Terminated first, so that a retry would end at once
// rather than wait on the test's clock.
TEST_F(RecorderTest, AnotherAccountsMinuteFolderIsRefusedOnceAndTheCameraGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  MakeRecorder();
  recorder_->Terminate();
  const fs::path foreign = rig_.MinuteFolder('D', 1, SavedMinute(1));
  fs::create_directories(foreign);
  // "nobody" on every system that has it; any id other than root's stands for another account.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  for (int n = 0; n < 3; ++n) {
    for (int second = 1; second < 4; ++second) Take({SavedFrame(1, n, second), SavedFrame(2, n, second)});
  }
  recorder_->BeforeDestructionForTesting();
  EXPECT_TRUE(fs::is_empty(foreign));
  EXPECT_FALSE(Indexed(1, 1));
  EXPECT_EQ(rig_.LogLines("Recorder of drive D: cannot write "), 1);
  EXPECT_EQ(LogLinesWith({MinuteText(1, 1) + " of uid 65534", "is refused"}), 1) << rig_.Root().LogText();
  for (const int n : {0, 2})
    ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(n)), 1, n, {{1, 1000}, {2, 1000}, {3, 1000}});
  for (const int n : {0, 1, 2})
    ExpectFrames(rig_.ReadMinute('D', 2, SavedMinute(n)), 2, n, {{1, 1000}, {2, 1000}, {3, 1000}});
}

// An archive copied onto the drive as root leaves one camera's folders root's (0755) under the service's account:
// that camera records nothing, said once with the folder's owner and mode and the command that gives it back (and
// to the service manager), while every other camera records every frame and nothing waits for it. Once the folder
// is given back the camera records again at its next try, and one line says how many frames were dropped.
TEST_F(RecorderTestForAnAccount, ACameraWhoseFolderMayNotBeWrittenCostsTheOthersNoFrameAndRecordsOnceGivenBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  ASSERT_TRUE(rig_.WriteMinute('D', 2, SavedMinute(0)));  // copied in as root
  // <camera>/<year>/<month>/<day>/<hour>/<minute>
  const fs::path camera_folder =
      rig_.MinuteFolder('D', 2, SavedMinute(0)).parent_path().parent_path().parent_path().parent_path().parent_path();
  ASSERT_TRUE(fs::is_directory(camera_folder)) << camera_folder;
  const int status = RunInChildProcess([&] {
    // Everything the service's account's, but camera 2's folders, left root's 0755 by the copy.
    const auto give = [](const fs::path& top, uid_t account) {
      bool given = ::lchown(top.c_str(), account, account) == 0;
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        given = ::lchown(entry.path().c_str(), account, account) == 0 && given;
      }
      return given;
    };
    if (!give(rig_.Root().Folder(), kAccount) || !give(camera_folder, 0)) return 1;
    // The saved set-user-ID stays root's, to give the folder back as an administrator would.
    if (::setresgid(kAccount, kAccount, 0) != 0 || ::setresuid(kAccount, kAccount, 0) != 0) return 2;
    std::vector<std::string> told;
    ServiceStatus manager([&](std::string_view line) {
      told.emplace_back(line);
      return true;
    });
    ArchivePlaces places = rig_.Places();
    places.status = &manager;
    recorder_ = KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &rig_.Statistic(), rig_.Queue('D'),
                                                     rig_.Lock(), 'D', places);
    recorder_->Terminate();
    std::chrono::milliseconds waited{0};
    recorder_->SetRetryWaitForTesting([&](std::chrono::milliseconds pause) {
      waited += pause;
      rig_.Clock().Advance(pause);
      return true;
    });
    const auto record = [&](int n, std::initializer_list<int> cameras) {
      for (int second = 0; second < 60; second += 10) {
        for (const int camera : cameras) Push(SavedFrame(camera, n, second));
        Step();
        rig_.Clock().Advance(std::chrono::seconds(10));
        Step();
      }
    };
    record(1, {1, 2, 3});
    record(2, {1, 2, 3});
    if (waited != std::chrono::milliseconds(0) || rig_.Queued('D') != 0) return 3;
    const std::string line = "Recorder of drive D: camera 2 cannot record: " + camera_folder.string();
    if (rig_.LogLines(line) != 1 ||
        LogLinesWith({line, "belongs to uid 0 (root), group root, mode 0755", "Permission denied",
                      "chown -R 4300:4300 '" + camera_folder.string() + "'"}) != 1) {
      return 4;
    }
    if (told.size() != 1 || told[0].find("STATUS=camera 2 cannot record: " + camera_folder.string()) != 0) return 5;
    // Said again while it lasts, at most every kNotAllowedRepeat.
    rig_.Clock().Advance(ThreadSaveDisk::kNotAllowedRepeat);
    record(3, {1, 2, 3});
    if (rig_.LogLines(line) != 2 || rig_.LogLines("(12 dropped so far)") != 1) return 6;
    if (::seteuid(0) != 0 || !give(camera_folder, kAccount) || ::seteuid(kAccount) != 0) return 7;
    record(4, {1, 2, 3});
    recorder_->BeforeDestructionForTesting();
    if (rig_.LogLines("Recorder of drive D: camera 2 records again; 18 frame(s) were dropped while " +
                      camera_folder.string() + " could not be written") != 1) {
      return 8;
    }
    if (told.size() != 2 || told[1] != "STATUS=") return 9;
    for (int n = 1; n <= 4; ++n) {
      for (const int camera : {1, 3}) {
        if (Described(camera, n) != 6) return 10;
      }
      if (Described(2, n) != (n == 4 ? 6 : 0)) return 11;
    }
    recorder_.reset();
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: the tree could not be given, 2: no account of its own, 3: the recorder waited for "
                          "the folder or left frames queued, 4: not one line with owner, mode and command, "
                       << "5: the service manager not told, 6: not said again with the count, 7: not given back, "
                          "8: no line saying it records again, 9: the status not cleared, 10: another camera lost "
                          "frames, 11: camera 2 did not record again\n"
                       << rig_.Root().LogText();
}

// A drive whose folder and everything below it another account owns, as a desktop mounts a USB drive for
// its user while the client runs as an account of its own (exFAT with dmask=022), or with every folder open to all (FAT
// or exFAT with umask=000, CIFS with dir_mode=0777): every camera of the drive records every frame, into folders of
// that account left from before as well. Only the drive open to all is said, once at start.
TEST_F(RecorderTestForAnAccount, ADriveOfAnotherAccountIsRecordedByEveryCamera) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a drive to another account";
  const struct {
    const char* name;
    mode_t mode;  // of the drive's folder and every folder below it
    int open_lines;
  } cases[] = {
      {"a desktop user's drive", 0755, 0},
      {"a drive of fixed open modes", 0777, 1},
  };
  const fs::path drive = *rig_.Root().Drives().RootOf('D');
  int minute = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int first = minute;
    minute += 2;
    // The folders of camera 1's minutes are there already, the desktop user's as everything else.
    for (int n = first; n < minute; ++n) fs::create_directories(rig_.MinuteFolder('D', 1, SavedMinute(n)));
    GiveTree(drive, 65534, c.mode);
    const int open_before = rig_.LogLines("every account may write D:\\");
    MakeRecorder();
    recorder_->Terminate();
    for (int n = first; n < minute; ++n) {
      for (int second = 1; second < 3; ++second) {
        for (int camera = 1; camera <= 7; ++camera) Push(SavedFrame(camera, n, second));
        Step();
        rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
        Step();
      }
    }
    recorder_->BeforeDestructionForTesting();
    EXPECT_EQ(rig_.LogLines("every account may write D:\\") - open_before, c.open_lines);
    for (int camera = 1; camera <= 7; ++camera) {
      for (int n = first; n < minute; ++n) {
        SCOPED_TRACE("camera " + std::to_string(camera) + " minute " + std::to_string(n));
        ExpectFrames(rig_.ReadMinute('D', camera, SavedMinute(n)), camera, n, {{1, 1000}, {2, 1000}});
        EXPECT_TRUE(Indexed(camera, n));
      }
    }
  }
  EXPECT_EQ(rig_.LogLines("cannot write"), 0);
}

// What another account plants on a minute's way below a desktop user's drive (its folder that user's, 0755)
// is refused still: a folder of a third account (camera 1's minute, camera 3's year: all its minutes), and
// one of the drive's owner that others may write without the sticky bit (camera 2's minute). Each refused
// folder costs one log line naming it and its owner; the planted folders stay as they were, and every
// other minute and camera records every frame.
TEST_F(RecorderTestForAnAccount, PlantedFoldersOnADesktopUsersDriveAreRefusedOnceEachWhileTheRestRecords) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders to other accounts";
  constexpr uid_t kThirdAccount = 4244;
  const fs::path drive = *rig_.Root().Drives().RootOf('D');
  const fs::path minute1 = rig_.MinuteFolder('D', 1, SavedMinute(1));
  const fs::path open_minute = rig_.MinuteFolder('D', 2, SavedMinute(1));
  const fs::path year3 =
      rig_.MinuteFolder('D', 3, SavedMinute(0)).parent_path().parent_path().parent_path().parent_path();
  for (const fs::path& folder : {minute1, open_minute, year3}) fs::create_directories(folder);
  GiveTree(drive, 65534, 0755);
  ASSERT_EQ(::chown(minute1.c_str(), kThirdAccount, kThirdAccount), 0);
  ASSERT_EQ(::chmod(open_minute.c_str(), 0777), 0);
  ASSERT_EQ(::chown(year3.c_str(), kThirdAccount, kThirdAccount), 0);
  fs::remove_all(year3 / "03");

  MakeRecorder();
  recorder_->Terminate();
  for (int n = 0; n < 3; ++n) {
    for (int second = 1; second < 4; ++second)
      Take({SavedFrame(1, n, second), SavedFrame(2, n, second), SavedFrame(3, n, second), SavedFrame(4, n, second)});
  }
  recorder_->BeforeDestructionForTesting();

  EXPECT_EQ(rig_.LogLines("Recorder of drive D: cannot write "), 3);
  std::string year_text = MinuteText(3, 0);
  for (int level = 0; level < 4; ++level) year_text.erase(year_text.rfind('\\'));
  EXPECT_EQ(LogLinesWith({MinuteText(1, 1) + " of uid 4244", "is refused"}), 1) << rig_.Root().LogText();
  EXPECT_EQ(LogLinesWith({MinuteText(2, 1) + " of uid 65534", "is refused"}), 1) << rig_.Root().LogText();
  EXPECT_EQ(LogLinesWith({year_text + " of uid 4244", "is refused"}), 1) << rig_.Root().LogText();
  EXPECT_TRUE(fs::is_empty(minute1));
  EXPECT_TRUE(fs::is_empty(open_minute));
  EXPECT_TRUE(fs::is_empty(year3));
  EXPECT_EQ(fs::status(open_minute).permissions(), fs::perms(0777));
  const std::vector<std::pair<int, std::size_t>> all = {{1, 1000}, {2, 1000}, {3, 1000}};
  for (const int camera : {1, 2}) {
    for (const int n : {0, 2}) ExpectFrames(rig_.ReadMinute('D', camera, SavedMinute(n)), camera, n, all);
    EXPECT_FALSE(Indexed(camera, 1)) << camera;
  }
  for (int n = 0; n < 3; ++n) {
    EXPECT_FALSE(Indexed(3, n)) << n;
    ExpectFrames(rig_.ReadMinute('D', 4, SavedMinute(n)), 4, n, all);
  }
}

// A drive's folder shared with a group (setgid, 02770), as the accounts of one group share it: whatever the
// umask, every folder the recorder makes is 02770 and the minute's files 0660, so every account of the group
// continues and removes what another one recorded; those already there keep their group's access too.
TEST_F(RecorderTest, UnderADriveSharedWithAGroupFoldersAndFilesKeepTheGroupsAccess) {
  const ScopedUmask umask(022);
  const fs::path drive = *rig_.Root().Drives().RootOf('D');
  ASSERT_EQ(::chmod(drive.c_str(), 02770), 0);
  std::set<fs::path> before;
  for (const auto& entry : fs::recursive_directory_iterator(drive)) before.insert(entry.path());
  MakeRecorder();
  recorder_->Terminate();
  Take({SavedFrame(1, 0, 1)});
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  Step();
  const fs::path minute = rig_.MinuteFolder('D', 1, SavedMinute(0));
  ASSERT_EQ(Described(1, 0), 1u) << "the checkpoint's descriptor";
  EXPECT_EQ(fs::status(minute / "descriptor2.dat").permissions(), fs::perms(0660)) << "checkpointed";
  Take({SavedFrame(1, 1, 1)});  // ends minute 0: Save replaces the descriptor
  recorder_->BeforeDestructionForTesting();
  for (const int n : {0, 1}) {
    const fs::path folder = rig_.MinuteFolder('D', 1, SavedMinute(n));
    ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(n)), 1, n, {{1, 1000}});
    for (const char* file : {"img.dat", "descriptor2.dat"}) {
      EXPECT_EQ(fs::status(folder / file).permissions(), fs::perms(0660)) << folder / file;
    }
    for (fs::path up = folder; up != drive; up = up.parent_path()) {
      struct stat info {};
      ASSERT_EQ(::stat(up.c_str(), &info), 0) << up;
      if (before.contains(up)) {
        EXPECT_EQ(info.st_mode & (S_ISGID | S_IRWXG | S_IWOTH), S_ISGID | S_IRWXG) << up;
      } else {
        EXPECT_EQ(info.st_mode & 07777, 02770u) << up;
      }
    }
  }
}

// For an account of its own, a drive's folder that every account may write says so once at the recorder's
// start, however many minutes it records; one with the sticky bit, or closed to others, says nothing (root
// refuses both).
TEST_F(RecorderTestForAnAccount, ADriveOpenToAllIsSaidOnceAtStart) {
  const struct {
    mode_t mode;
    int lines;
  } cases[] = {{0777, 1}, {01777, 0}, {0755, 0}};
  const fs::path drive = *rig_.Root().Drives().RootOf('D');
  int minute = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(drive.c_str(), c.mode), 0);
    const int before = rig_.LogLines("Recorder of drive D: every account may write D:\\");
    MakeRecorder();
    recorder_->Terminate();
    for (int n = minute; n < minute + 2; ++n) Take({SavedFrame(1, n, 1)});
    recorder_->BeforeDestructionForTesting();
    EXPECT_EQ(rig_.LogLines("Recorder of drive D: every account may write D:\\") - before, c.lines);
    for (int n = minute; n < minute + 2; ++n) ExpectFrames(rig_.ReadMinute('D', 1, SavedMinute(n)), 1, n, {{1, 1000}});
    minute += 2;
  }
}

// An account of its own on a desktop user's drive (the drive's folder and every folder on it uid 1000's, as a
// drive mounted for that user shows them): the user makes the folders of a minute still to come with img.dat (camera 1)
// and descriptor2.dat (camera 2) second links of a root file outside the drive, which anyone may link where
// fs.protected_hardlinks is 0. That file stays as it was (content, mode, size, its links), each planted name
// is kept aside with one log line naming it, and both cameras record every frame of that minute.
TEST_F(RecorderTestForAnAccount, AMinutesFileThatIsASecondLinkOfAFileOutsideTheDriveIsKeptAsideAndTheMinuteRecorded) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a drive to another account";
  constexpr uid_t kUser = 1000;
  const fs::path drive = *rig_.Root().Drives().RootOf('D');
  const fs::path outside = rig_.Root().Folder() / "root-only.dat";
  const std::string secret(5000, 's');
  testing::WriteFile(outside, secret);
  ASSERT_EQ(::chmod(outside.c_str(), 0666), 0);
  for (const int camera : {1, 2}) fs::create_directories(rig_.MinuteFolder('D', camera, SavedMinute(1)));
  GiveTree(drive, kUser, 0755);
  PlantName(rig_.MinuteFolder('D', 1, SavedMinute(1)) / "img.dat", Planted::kHardLink, outside);
  PlantName(rig_.MinuteFolder('D', 2, SavedMinute(1)) / "descriptor2.dat", Planted::kHardLink, outside);

  MakeRecorder();
  recorder_->Terminate();
  for (int n = 0; n < 3; ++n) {
    for (int second = 1; second < 4; ++second) Take({SavedFrame(1, n, second), SavedFrame(2, n, second)});
  }
  recorder_->BeforeDestructionForTesting();

  struct stat info {};
  ASSERT_EQ(::stat(outside.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_nlink, 3u) << "both planted names kept aside, neither deleted";
  EXPECT_EQ(ReadFile(outside), std::vector<std::uint8_t>(secret.begin(), secret.end()));
  const struct {
    int camera;
    const char* file;
  } planted[] = {{1, "img.dat"}, {2, "descriptor2.dat"}};
  for (const auto& p : planted) {
    const fs::path aside = rig_.MinuteFolder('D', p.camera, SavedMinute(1)) / (std::string(p.file) + ".1");
    EXPECT_TRUE(fs::equivalent(aside, outside)) << aside;
    EXPECT_EQ(LogLinesWith({"Recorder of drive D: the file " + MinuteText(p.camera, 1) + "\\" + p.file +
                                " is refused: it has more than one link",
                            "kept aside as " + std::string(p.file) + ".1"}),
              1)
        << rig_.Root().LogText();
  }
  EXPECT_EQ(rig_.LogLines("cannot write"), 0);
  for (const int camera : {1, 2}) {
    for (int n = 0; n < 3; ++n) {
      ExpectFrames(rig_.ReadMinute('D', camera, SavedMinute(n)), camera, n, {{1, 1000}, {2, 1000}, {3, 1000}});
      EXPECT_TRUE(Indexed(camera, n)) << camera << " " << n;
    }
  }
}

// Every file below a folder with its bytes, and every folder (as an empty text), by path.
std::map<fs::path, std::string> TreeOf(const fs::path& top) {
  std::map<fs::path, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::vector<std::uint8_t> bytes =
        entry.is_regular_file() ? testing::ReadFile(entry.path()) : std::vector<std::uint8_t>();
    tree[entry.path()] = std::string(bytes.begin(), bytes.end());
  }
  return tree;
}

// An account of its own, a drive's folder inside a folder of a desktop user (a folder of the user's home chosen
// as a drive): while both cameras record, the user renames it and puts in its place a link to another archive of
// root's, which holds minutes of the same names. The recorder goes on in the folder it found at its start,
// the keeper deletes the drive's old minutes there, and below the link's target nothing is written or
// deleted; the log says once that the drive is held open.
TEST_F(RecorderTestForAnAccount, ADriveFolderSwappedForALinkKeepsItsRecorderAndKeeper) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  const fs::path home = rig_.Root().Folder() / "home";
  const fs::path drive = home / "archive";
  const fs::path moved = home / "archive.moved";
  const fs::path other = rig_.Root().Folder() / "other-archive";
  fs::create_directories(drive);
  ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  ASSERT_TRUE(rig_.Root().Drives().SetFolder('D', drive));
  const tm old_hour = MakeTm(2007, 1, 1, 1, 0, 0);
  const auto old_minute = [&](int m) {
    tm minute = old_hour;
    minute.minute = m;
    return minute;
  };
  for (const int camera : {1, 2}) {
    for (int m = 0; m < 3; ++m) ASSERT_TRUE(rig_.WriteMinute('D', camera, old_minute(m), 2000));
  }
  fs::copy(drive, other, fs::copy_options::recursive);
  const std::map<fs::path, std::string> other_before = TreeOf(other);
  const auto moved_folder = [&](int camera, const tm& minute) {
    return moved / rig_.MinuteFolder('D', camera, minute).lexically_relative(drive);
  };

  MakeRecorder();
  recorder_->Terminate();
  Take({SavedFrame(1, 0, 1), SavedFrame(2, 0, 1)});
  fs::rename(drive, moved);
  fs::create_directory_symlink(other, drive);
  for (int n = 0; n < 3; ++n) Take({SavedFrame(1, n, 2), SavedFrame(2, n, 2)});
  recorder_->BeforeDestructionForTesting();
  for (const int camera : {1, 2}) {
    for (int n = 0; n < 3; ++n) {
      FileDescriptorRead reader;
      EXPECT_TRUE(reader.Open(moved_folder(camera, SavedMinute(n)), true)) << camera << " " << n;
      EXPECT_EQ(reader.Count(), n == 0 ? 2 : 1) << camera << " " << n;
    }
  }

  // A keeper short of every byte of its reserve deletes all it may.
  ArchivePlaces places = rig_.Places();
  places.free_space = [](char) { return std::int64_t{0}; };
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig_.Log(), true, rig_.Settings().GetArchiveService('D'),
                                                       &rig_.Settings(), places);
  keeper->StepForTesting();
  for (const int camera : {1, 2}) {
    for (int m = 0; m < 3; ++m) {
      EXPECT_FALSE(fs::exists(moved_folder(camera, old_minute(m)))) << "deleted where it was: " << camera << " " << m;
      EXPECT_FALSE(Indexed(camera, m)) << camera << " " << m;
    }
  }
  EXPECT_EQ(TreeOf(other), other_before) << "nothing written or deleted below the link's target";
  EXPECT_EQ(LogLinesWith({"Recorder of drive D: D:\\ (" + drive.string() + ") is held open"}), 1)
      << rig_.Root().LogText();
}

// Run as root, a drive's folder inside a folder of a desktop user is refused: the recorder records nothing
// there and says so once, and the keeper, however short of its reserve, deletes none of the minutes there.
TEST_F(RecorderTest, AsRootADriveInADesktopUsersFolderIsNeitherRecordedNorKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  const fs::path home = rig_.Root().Folder() / "home";
  const fs::path drive = home / "archive";
  fs::create_directories(drive);
  ASSERT_TRUE(rig_.Root().Drives().SetFolder('D', drive));
  const tm old_minute = MakeTm(2007, 1, 1, 1, 0, 0);
  for (const int camera : {1, 2}) ASSERT_TRUE(rig_.WriteMinute('D', camera, old_minute, 2000));
  // Then the folder above becomes the user's; the letter is judged again.
  ASSERT_EQ(::chown(home.c_str(), 1000, 1000), 0);
  ASSERT_TRUE(rig_.Root().Drives().SetFolder('D', drive));
  const std::map<fs::path, std::string> before = TreeOf(drive);

  MakeRecorder();
  recorder_->Terminate();
  for (int n = 0; n < 2; ++n) Take({SavedFrame(1, n, 1), SavedFrame(2, n, 1)});
  recorder_->BeforeDestructionForTesting();
  ArchivePlaces places = rig_.Places();
  places.free_space = [](char) { return std::int64_t{0}; };
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig_.Log(), true, rig_.Settings().GetArchiveService('D'),
                                                       &rig_.Settings(), places);
  keeper->StepForTesting();
  EXPECT_EQ(TreeOf(drive), before) << "nothing recorded or deleted there";
  EXPECT_EQ(LogLinesWith({"Recorder of drive D: as root the programs refuse drive D: " + drive.string() + ": " +
                          home.string() + " belongs to " + OwnerText(1000)}),
            1)
      << rig_.Root().LogText();
}

// As root, a drive whose path only root can change (below a root-owned mount folder) is reached by its path
// for each minute: a file system mounted over its folder after the recorder started (a USB drive plugged
// in) is recorded onto from the next minute, and nothing is said of holding the drive.
TEST_F(RecorderTest, ADriveMountedAfterTheStartIsRecordedOntoFromItsNextMinute) {
  const int status = RunInChildProcess([&] {
    std::string why;
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return 77;
    const fs::path usb = *top / "usb";
    fs::create_directories(usb);
    if (!rig_.Root().Drives().SetFolder('D', usb)) return 1;
    MakeRecorder();
    recorder_->Terminate();
    Take({SavedFrame(1, 0, 1), SavedFrame(2, 0, 1)});
    if (::mount("none", usb.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return 2;
    Take({SavedFrame(1, 1, 1), SavedFrame(2, 1, 1)});
    recorder_->BeforeDestructionForTesting();
    recorder_.reset();  // the child ends with _exit, past the fixture
    for (const int camera : {1, 2}) {
      if (!rig_.ReadMinute('D', camera, SavedMinute(1)) || fs::exists(rig_.MinuteFolder('D', camera, SavedMinute(0)))) {
        return 3;
      }
    }
    if (rig_.LogLines("is held open") != 0 || rig_.LogLines("cannot write") != 0) return 4;
    if (::umount(usb.c_str()) != 0) return 5;
    for (const int camera : {1, 2}) {
      if (!rig_.ReadMinute('D', camera, SavedMinute(0)) || fs::exists(rig_.MinuteFolder('D', camera, SavedMinute(1)))) {
        return 6;
      }
    }
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "needs root and a mount namespace of its own, for a folder only root can change";
  EXPECT_EQ(status, 0) << "3: the next minute not on the mounted drive, 4: held or failing, 6: the minute before "
                          "the mount not on the folder below it";
}

// A drive whose guard a member holds (a read lock on the guard's file) when the recorder starts records nothing
// and says so once; once the lock is let go, the next minute is recorded there and the recorder says once that
// the drive is recorded on again.
TEST_F(RecorderTest, ADriveWhoseGuardIsHeldAtTheStartIsRecordedOnOnceItIsLetGo) {
  const fs::path held = rig_.Root().Folder() / "held";
  fs::create_directories(held);
  const fs::path file = held / NamedMutex::WritersFile(kDriveGuardName);
  std::ofstream(file).close();
  HeldLock member(file, HeldLock::Kind::kByteRead, NamedMutex::Offset(kDriveGuardName));
  ASSERT_EQ(member.Failure(), "");
  rig_.Root().Drives().GuardFolders(DriveGuards());
  ASSERT_TRUE(rig_.Root().Drives().SetFolder('D', held));
  MakeRecorder();
  Take({SavedFrame(1, 0, 1)});
  EXPECT_EQ(ImageSize(1, 0), 0u);
  const std::string refusal = "Recorder of drive D: drive D: " + held.string() + " is refused: named mutex";
  EXPECT_EQ(LogLinesWith({refusal}), 1) << rig_.Root().LogText();
  member.Release();
  int n = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (; n < 40 && std::chrono::steady_clock::now() < deadline; ++n) {
    Take({SavedFrame(1, n, 1)});
    if (ImageSize(1, n) != 0) break;
    // The table judges the drive again at most every kGuardRetry of its own (real) clock.
    std::this_thread::sleep_for(DriveTable::kGuardRetry / 2);
  }
  ASSERT_GT(ImageSize(1, n), 0u) << "not recorded once let go";
  Take({SavedFrame(1, n + 1, 1)});
  EXPECT_GT(ImageSize(1, n + 1), 0u);
  EXPECT_TRUE(NamedMutex::ExistsForWriters(held, kDriveGuardName));
  EXPECT_EQ(LogLinesWith({refusal}), 1) << rig_.Root().LogText();
  EXPECT_EQ(LogLinesWith({"Recorder of drive D: the drive is recorded on again"}), 1) << rig_.Root().LogText();
  EXPECT_EQ(rig_.LogLines("cannot write"), 0) << rig_.Root().LogText();
}

// A member of the drive's group unlinks the recorder's guard: judged again as the drive is used, it is put back and
// said once, the drive records on, and a second client (a process of its own) then finds it held and is refused.
TEST_F(RecorderTest, AGuardAMemberUnlinkedIsPutBackSaidOnceAndKeepsASecondClientOut) {
  const fs::path drive = rig_.Root().Folder() / "guarded";
  fs::create_directories(drive);
  rig_.Root().Drives().GuardFolders(DriveGuards());
  ASSERT_TRUE(rig_.Root().Drives().SetFolder('D', drive));
  const fs::path file = drive / NamedMutex::WritersFile(kDriveGuardName);
  MakeRecorder();
  Take({SavedFrame(1, 0, 1)});
  ASSERT_GT(ImageSize(1, 0), 0u);
  ASSERT_TRUE(fs::remove(file));
  const std::string line = "Recorder of drive D: drive D: " + drive.string() + ": its guard " + file.string() +
                           " was removed or replaced (the folder's group may do so); it is put back";
  int n = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (; n < 40 && std::chrono::steady_clock::now() < deadline && rig_.LogLines(line) == 0; ++n) {
    Take({SavedFrame(1, n, 1)});
    // The table judges the guard again at most every kGuardCheck of its own (real) clock.
    std::this_thread::sleep_for(DriveTable::kGuardCheck / 2);
  }
  EXPECT_EQ(rig_.LogLines(line), 1) << rig_.Root().LogText();
  Take({SavedFrame(1, n, 1)});
  EXPECT_GT(ImageSize(1, n), 0u) << "recorded on";
  EXPECT_TRUE(NamedMutex::ExistsForWriters(drive, kDriveGuardName));
  const int second = RunInChildProcess([&] {
    const UniqueFd folder = OpenFolder(drive);
    const DriveTable::FolderGuard guard = DriveGuards()('D', folder.get(), drive);
    return !guard.held && guard.refusal.starts_with("drive D: " + drive.string() + " is re") ? 0 : 1;
  });
  EXPECT_EQ(second, 0) << "a second client takes the guard beside the recorder";
  EXPECT_EQ(rig_.LogLines(line), 1);
}

// As root, a drive whose mount folder is root's and empty records there until a drive is mounted. One of another
// account mounted there later is judged again: root's line says once that it is refused, and nothing is recorded
// on it or logged minute after minute; once it is unmounted the next minute records in the mount folder again, and
// once a drive of root's own is mounted, on that drive. The client's guard follows the folder found there.
TEST_F(RecorderTest, AsRootAnotherAccountsDriveMountedAfterTheStartIsRefusedOnceWithRootsLine) {
  const int status = RunInChildProcess([&] {
    std::string why;
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top || ::geteuid() != 0) return 77;
    const fs::path usb = *top / "usb";
    fs::create_directories(usb);
    rig_.Root().Drives().GuardFolders(DriveGuards());
    if (!rig_.Root().Drives().SetFolder('D', usb)) return 1;
    MakeRecorder();
    recorder_->Terminate();
    Take({SavedFrame(1, 0, 1)});
    if (ImageSize(1, 0) == 0 || !NamedMutex::ExistsForWriters(usb, kDriveGuardName)) return 2;
    if (::mount("none", usb.c_str(), "tmpfs", 0, "size=16m,mode=0755,uid=1000,gid=1000") != 0) return 3;
    for (int n = 1; n < 4; ++n) Take({SavedFrame(1, n, 1), SavedFrame(2, n, 1)});
    if (!fs::is_empty(usb)) return 4;
    const std::string refusal = "Recorder of drive D: as root the programs refuse drive D: " + usb.string() + ": " +
                                usb.string() + " belongs to " + OwnerText(1000) + "; run them as ";
    if (LogLinesWith({refusal}) != 1 || rig_.LogLines(std::strerror(EPERM)) != 0) return 5;
    if (::umount2(usb.c_str(), MNT_DETACH) != 0) return 6;
    Take({SavedFrame(1, 4, 1)});
    if (ImageSize(1, 4) == 0 || !NamedMutex::ExistsForWriters(usb, kDriveGuardName)) return 7;
    if (::mount("none", usb.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return 8;
    Take({SavedFrame(1, 5, 1)});
    if (ImageSize(1, 5) == 0 || !NamedMutex::ExistsForWriters(usb, kDriveGuardName)) return 9;
    recorder_->BeforeDestructionForTesting();
    recorder_.reset();  // the child ends with _exit, past the fixture
    if (LogLinesWith({refusal}) != 1 || rig_.LogLines("cannot write") != 0) return 10;
    return ::umount2(usb.c_str(), MNT_DETACH) == 0 && rig_.ReadMinute('D', 1, SavedMinute(4)) ? 0 : 11;
  });
  if (status == 77) GTEST_SKIP() << "needs root and a mount namespace of its own, for a folder only root can change";
  EXPECT_EQ(status, 0) << "2: the mount folder not recorded on or not guarded, 4: written on the other account's "
                          "drive, 5: not root's line once or the system's words, 7: not recorded or guarded once "
                          "unmounted, 9: not on root's own drive or its guard";
}

// As root, a drive mounted in root's empty mount folder and then unmounted (umount -l of a dead drive) leaves the
// bare mount folder: nothing is made there (no `Video Storage`, no guard), which would hide under the drive or keep
// it from being mounted there again; one line says the drive is away. Once a drive is mounted there again, the next
// minute is recorded on it.
TEST_F(RecorderTest, AsRootTheBareMountFolderOfAnUnmountedDriveIsNeverWritten) {
  const int status = RunInChildProcess([&] {
    std::string why;
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top || ::geteuid() != 0) return 77;
    const fs::path usb = *top / "usb";
    fs::create_directories(usb);
    if (::mount("none", usb.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return 1;
    rig_.Root().Drives().GuardFolders(DriveGuards());
    if (!rig_.Root().Drives().SetFolder('D', usb)) return 2;
    MakeRecorder();
    recorder_->Terminate();
    Take({SavedFrame(1, 0, 1)});
    if (ImageSize(1, 0) == 0) return 3;
    if (::umount2(usb.c_str(), MNT_DETACH) != 0) return 4;
    for (int n = 1; n < 4; ++n) Take({SavedFrame(1, n, 1), SavedFrame(2, n, 1)});
    if (!fs::is_empty(usb)) return 5;
    const std::string away = "Recorder of drive D: drive D: " + usb.string() + " is away";
    if (LogLinesWith({away}) != 1) return 6;
    if (::mount("none", usb.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) return 7;
    int n = 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (; n < 40 && std::chrono::steady_clock::now() < deadline; ++n) {
      Take({SavedFrame(1, n, 1)});
      if (ImageSize(1, n) != 0) break;
      // The table judges a refused drive again at most every kGuardRetry of its own (real) clock.
      std::this_thread::sleep_for(DriveTable::kGuardRetry / 2);
    }
    if (ImageSize(1, n) == 0 || !NamedMutex::ExistsForWriters(usb, kDriveGuardName)) return 8;
    recorder_->BeforeDestructionForTesting();
    recorder_.reset();  // the child ends with _exit, past the fixture
    if (LogLinesWith({away}) != 1 || rig_.LogLines("cannot write") != 0) return 9;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "needs root and a mount namespace of its own, for a folder only root can change";
  EXPECT_EQ(status, 0) << "3: the mounted drive not recorded on, 5: the bare mount folder written, 6: the drive "
                          "not said away once, 8: not recorded on the drive mounted again, 9: said again or failing";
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

// Save fails (the descriptor cannot be replaced) and the stop request ends the retries at once: the minute
// is still registered, so the free-space keeper can reclaim it; readers find no frame in it. A minute whose
// folder cannot be made has nothing on the disk and is not registered.
TEST_F(RecorderTest, AMinuteThatCouldNotBeSavedIsRegisteredForTheKeeper) {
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
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_EQ(Described(1, 0), 0u);
  EXPECT_FALSE(rig_.ReadMinute('D', 1, SavedMinute(0)));
  EXPECT_TRUE(fs::exists(rig_.MinuteFolder('D', 1, SavedMinute(0)) / "img.dat"));
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(0)), 0);
  const fs::path blocked = rig_.MinuteFolder('D', 1, SavedMinute(0)).parent_path() / "17";
  testing::WriteFile(blocked, "not a folder");
  Push(SavedFrame(1, 3, 1));
  Push(SavedFrame(1, 4, 1));
  Step();
  rig_.Clock().Advance(ThreadSaveDisk::kOrderWindow);
  Step();
  recorder_->BeforeDestructionForTesting();
  EXPECT_TRUE(Indexed(1, 1));
  EXPECT_FALSE(Indexed(1, 3));
  EXPECT_TRUE(Indexed(1, 4));
  EXPECT_EQ(CompareTmMinute(rig_.Settings().GetLastSaved('D', 1), SavedMinute(4)), 0);
}

// A new hour folder whose entry cannot be flushed in its day folder fails the minute below it: said once in the log
// with the system's reason, not on standard error only; its frames, those given before and after, are lost and
// said with the minute, which is registered all the same, and no later flush of the day folder with nothing to
// write counts. The next minute makes the hour's entry anew and flushes it; only then is the drive written again.
TEST_F(RecorderTest, AFailedFlushOfANewFoldersEntryLosesItsMinuteAndIsLogged) {
  MakeRecorder();
  fs::path minute = rig_.MinuteFolder('D', 1, SavedMinute(0));
  if (!minute.has_filename()) minute = minute.parent_path();
  const fs::path day = minute.parent_path().parent_path();
  int failures = 1;
  int day_flushes = 0;
  SetFolderSyncHookForTesting([&](int folder) {
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
    if (path != day) return 0;
    ++day_flushes;
    return failures-- > 0 ? EIO : 0;
  });
  const auto checkpoint = [&](int n, int second) {
    Take({SavedFrame(1, n, second)});
    rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
    Step();
    return Described(1, n);
  };
  EXPECT_EQ(checkpoint(0, 1), 0u);
  EXPECT_EQ(LogLinesWith({"Recorder of drive D: cannot write " + MinuteText(1, 0),
                          "cannot flush the entry of a new folder on its way: " + std::string(std::strerror(EIO))}),
            1);
  EXPECT_EQ(checkpoint(0, 2), 0u) << "the failed minute records nothing more";
  EXPECT_EQ(day_flushes, 1);
  EXPECT_EQ(rig_.LogLines("the drive can be written again"), 0);
  EXPECT_EQ(checkpoint(1, 0), 1u);
  EXPECT_EQ(day_flushes, 2) << "once the hour's entry was made anew";
  SetFolderSyncHookForTesting(nullptr);
  EXPECT_TRUE(Indexed(1, 0));
  EXPECT_EQ(LogLinesWith({"2 frame(s) of camera 1 in " + MinuteText(1, 0), "were lost",
                          "cannot flush the entry of a new folder on its way"}),
            1);
  EXPECT_EQ(rig_.LogLines("the drive can be written again; 2 frame(s) written before a failed flush were lost"), 1);
  EXPECT_EQ(LogLinesWith({"cannot write"}), 1);
}

// A drive's folder made unwritable and writable again, in a child process of the test. Root passes
// permission bits, so it gets a read-only bind mount over the folder in a mount namespace of its own, the
// drive's folder moved to a folder only root can change (so reached by its path, never held open); anyone
// else takes the write permission from the folder and every folder below it.
class UnwritableFolder {
 public:
  UnwritableFolder(DriveTable& drives, char letter) : drives_(drives), letter_(letter) {}

  // Before the process has a second thread; false when root cannot have a mount namespace of its own.
  bool Prepare() {
    if (::geteuid() != 0) {
      folder_ = drives_.RootOf(letter_).value();
      return true;
    }
    std::string why;
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return false;
    folder_ = *top / "drive";
    fs::create_directories(folder_);
    mounting_ = drives_.SetFolder(letter_, folder_);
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

  DriveTable& drives_;
  const char letter_;
  fs::path folder_;
  bool mounting_ = false;
};

// A drive that cannot be written while two cameras record to it: folders, descriptors and new minutes
// all fail, minute after minute, while frames still reach the files opened before. One log line with the
// system's reason tells the outage, none of the failed attempts sends a failure report, and one line tells
// when the drive can be written again, after which recording goes on.
TEST_F(RecorderTest, AnUnwritableDriveIsLoggedOncePerOutageWithItsReason) {
  UnwritableFolder drive(rig_.Root().Drives(), 'D');
  const auto lines = [&](const std::string& text) { return rig_.LogLines("Recorder of drive D: " + text); };
  const auto outage = [&] {
    recorder_->Terminate();  // the thread never runs; its retry waits end at once
    // A drive held open (below the temporary folder, for an account that cannot mount) says so at start.
    const int at_start = lines("");
    for (const int camera : {1, 2}) Push(SavedFrame(camera, 0, 1));
    Step();
    if (lines("") != at_start) return 1;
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
    if (lines("the drive can be written again") != 1 || lines("") != at_start + 2) return 6;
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

// An ext4 drive that turns read-only while two drives record (a read-only mount laid over it, as a drive remounted
// read-only: its files open before stay writable, every new folder and file fails with EROFS): the outage is said
// once with the system's reason, drive E's camera records every minute meanwhile, and once the drive can be
// written again that is said once and its next minute is recorded there. A remount of the image itself is refused
// by the kernel while the recorder holds files open on it.
TEST_F(RecorderTest, AnExt4DriveTurnedReadOnlyIsSaidOnceWhileTheOtherDriveRecordsAndRecordsAgainWhenWritable) {
  const std::string missing = testing::Ext4Image::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const auto d_lines = [&](const std::string& text) { return rig_.LogLines("Recorder of drive D: " + text); };
  const auto on_e = [&](int n) { return rig_.Settings().GetArchiveService('E')->Contains(8, SavedMinute(n)); };
  const int status = RunInChildProcess([&] {
    std::string why;
    const std::optional<fs::path> top = MountRootOnlyFolder(why);
    if (!top) return 77;
    const fs::path d = *top / "d";
    const fs::path e = *top / "e";
    fs::create_directories(d);
    fs::create_directories(e);
    testing::Ext4Image ext4(*top / "d.img", d, 32 << 20, {});
    if (!ext4.Mounted()) return 78;
    if (!rig_.Root().Drives().SetFolder('D', d) || !rig_.Root().Drives().SetFolder('E', e)) return 1;
    MakeRecorder();
    auto recorder_e = KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &rig_.Statistic(),
                                                           rig_.Queue('E'), rig_.Lock(), 'E', rig_.Places());
    // Neither thread runs: the test steps them, and their retry waits end at once.
    recorder_->Terminate();
    recorder_e->Terminate();
    const auto minute = [&](int n) {
      for (int second = 1; second < 4; ++second) {
        Push(SavedFrame(1, n, second));
        rig_.Push('E', SavedFrame(8, n, second));
        Step();
        recorder_e->StepForTesting();
        rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
        Step();
        recorder_e->StepForTesting();
      }
    };
    const int at_start = d_lines("");
    minute(0);
    if (d_lines("") != at_start || !Indexed(1, 0) || !on_e(0)) return 2;
    if (::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return 79;
    }
    for (int n = 1; n < 4; ++n) minute(n);
    if (d_lines("cannot write ") != 1 || rig_.LogLines(std::string(": ") + std::strerror(EROFS)) != 1) return 3;
    if (Indexed(1, 2) || Indexed(1, 3)) return 4;
    for (int n = 1; n < 4; ++n) {
      if (!on_e(n)) return 5;
    }
    if (rig_.LogLines("Recorder of drive E: ") != 0) return 6;
    if (::umount2(d.c_str(), 0) != 0) return 80;
    minute(4);
    minute(5);
    recorder_->BeforeDestructionForTesting();
    recorder_e->BeforeDestructionForTesting();
    const int code = d_lines("the drive can be written again") != 1 || d_lines("") != at_start + 2 ? 7
                     : !Indexed(1, 5) || !on_e(5)                                                  ? 8
                                                                                                   : 0;
    recorder_e.reset();
    recorder_.reset();  // the child ends with _exit, past the fixture
    return code;
  });
  if (status >= 77)
    GTEST_SKIP() << "root without a mount namespace, a loop device or a read-only bind mount: " << status;
  EXPECT_EQ(status, 0) << "2: not recorded before, 3: the outage not said once with EROFS, 4: recorded while "
                          "read-only, 5: drive E's camera lost a minute, 6: drive E said something, 7: the "
                          "drive's return not said once (or more said), 8: not recorded again once writable\n"
                       << rig_.Root().LogText();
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

// Another program holds the registry's lock exclusively for as long as it likes (any account of a shared root's
// group may), while the recorder writes: nothing waits for it. The minute being recorded keeps growing, the next
// minute begins on the drive, the keeper reads the free space, and one line names the lock and its holder. Each
// use would fail after the store's wait (200 ms here) if it waited for the lock.
TEST_F(RecorderWithoutReserveTest, ARegistryLockHeldByAnotherProgramStallsNoRecorderAndIsSaidOnce) {
  RegistryStore& registry = rig_.Root().Root().Registry();
  registry.SetLockWaitForTesting(std::chrono::milliseconds(200));
  MakeRecorder();
  ArchivePlaces places = rig_.Places();
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig_.Log(), true, rig_.Settings().GetArchiveService('D'),
                                                       &rig_.Settings(), places);
  HeldLock held(registry.LockFile(), HeldLock::Kind::kFlockExclusive);
  ASSERT_EQ(held.Failure(), "");
  const std::string line = "the registry's lock " + registry.LockFile().string() + " has been held for 200 ms by pid " +
                           std::to_string(held.Pid()) + " (";
  // Each frame half a second after the last: the recorder reads the free space at every second one.
  int second = 0;
  const auto grows = [&](int n) {
    const std::uintmax_t before = ImageSize(1, n);
    Take({SavedFrame(1, n, second++)});
    keeper->StepForTesting();
    return ImageSize(1, n) > before;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (LogLinesWith({line}) == 0 && second < 59 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(grows(0)) << "frame " << second << " not written while the lock was held";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(LogLinesWith({line}), 1) << rig_.Root().LogText();
  second = 0;
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(grows(1)) << "the next minute, frame " << frame;
  EXPECT_TRUE(Indexed(1, 0));
  recorder_->BeforeDestructionForTesting();
  EXPECT_EQ(held.Failure(), "");
  EXPECT_EQ(LogLinesWith({"the registry's lock"}), 1) << rig_.Root().LogText();
  EXPECT_EQ(LogLinesWith({"cannot"}), 0) << rig_.Root().LogText();
}

// Names another account plants in camera 1-3's saved minute 10:14 (a FIFO for img.dat, a link to /dev/zero for
// the descriptor, a link to a real folder for the minute's folder) and in camera 4's next minute (its folder a
// link) while the recorder runs. A late frame of each planted minute is dropped with its one log line, camera
// 4's minute fails once, and cameras 5-7 record every frame meanwhile; afterwards a player passes over each
// planted minute to the next and the keeper removes it, each at once. Nothing is read through the links.
TEST_F(RecorderTest, ANamePlantedInAMinuteEndsEachOfItsUsersAtOnceWhileTheOtherCamerasRecord) {
  enum class Place { kImageFifo, kDescriptorToZero, kFolderToFolder };
  const struct {
    const char* name;
    int camera;
    Place place;
  } cases[] = {
      {"img.dat a FIFO", 1, Place::kImageFifo},
      {"descriptor2.dat a link to /dev/zero", 2, Place::kDescriptorToZero},
      {"the minute's folder a link to a folder", 3, Place::kFolderToFolder},
  };
  constexpr int kNextMinuteLinked = 4;
  const int bystanders[] = {5, 6, 7};
  const fs::path elsewhere = rig_.Root().Folder() / "elsewhere";
  fs::create_directories(elsewhere);
  MakeRecorder();
  for (int camera = 1; camera <= 7; ++camera) {
    Take({SavedFrame(camera, 0, 1), SavedFrame(camera, 0, 2)});
    Take({SavedFrame(camera, 1, 0)});
    ASSERT_TRUE(Indexed(camera, 0)) << camera;
  }
  std::vector<fs::path> fifos;
  std::map<fs::path, std::vector<std::uint8_t>> aside;  // the files the folder link leads to, as they were
  for (const auto& c : cases) {
    const fs::path folder = rig_.MinuteFolder('D', c.camera, SavedMinute(0));
    switch (c.place) {
      case Place::kImageFifo:
        fs::remove(folder / "img.dat");
        PlantName(folder / "img.dat", Planted::kFifo, {});
        fifos.push_back(folder / "img.dat");
        break;
      case Place::kDescriptorToZero:
        fs::remove(folder / "descriptor2.dat");
        fs::create_symlink("/dev/zero", folder / "descriptor2.dat");
        break;
      case Place::kFolderToFolder:
        fs::rename(folder, elsewhere / "minute");
        PlantName(folder, Planted::kLink, elsewhere / "minute");
        for (const char* file : {"img.dat", "descriptor2.dat"}) {
          aside[elsewhere / "minute" / file] = ReadFile(elsewhere / "minute" / file);
        }
        break;
    }
  }
  const fs::path next = rig_.MinuteFolder('D', kNextMinuteLinked, SavedMinute(2));
  fs::create_directories(next.parent_path());
  PlantName(next, Planted::kLink, elsewhere);

  // The running thread: a recorder held up anywhere takes no frame of the bystanders.
  recorder_->Activate();
  const auto written = [&](int second) {
    for (const int camera : bystanders) {
      const auto read = rig_.ReadMinute('D', camera, SavedMinute(1));
      if (!read || read->empty() || read->size() < static_cast<std::size_t>(second / 10 + 1)) return false;
    }
    return true;
  };
  for (const int second : {10, 20, 30}) {
    for (const auto& c : cases) Push(SavedFrame(c.camera, 0, second));
    for (const int camera : bystanders) Push(SavedFrame(camera, 1, second));
    Push(SavedFrame(kNextMinuteLinked, 2, second));
    Push(FlushAllRecord());
    if (!WaitUntil([&] { return rig_.Queued('D') == 0 && written(second); })) {
      LetFifosGo(fifos);
      FAIL() << "the recorder stopped at second " << second;
    }
  }
  {
    // A recorder waiting on a FIFO is let go for its stop.
    std::atomic<bool> stopped = false;
    std::thread release([&] {
      while (!stopped) {
        LetFifosGo(fifos);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    recorder_.reset();
    stopped = true;
    release.join();
  }
  for (const int camera : bystanders) {
    ExpectFrames(rig_.ReadMinute('D', camera, SavedMinute(1)), camera, 1,
                 {{0, 1000}, {10, 1000}, {20, 1000}, {30, 1000}});
  }
  EXPECT_EQ(rig_.LogLines("cannot write"), 1) << "camera 4's minute, once";
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
      << "nothing made where camera 4's link leads";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig_.LogLines("late frames of camera " + std::to_string(c.camera) + " dropped"), 1);
    std::vector<std::string> played;
    ASSERT_TRUE(EndsWithoutWaitingOnFifos(
        [&] { played = Play(rig_.Settings(), c.camera, SavedMinute(0), SavedMinute(1), 1); }, fifos))
        << "the player waited";
    EXPECT_EQ(played, (std::vector<std::string>{"15:0"})) << "the planted minute passed over";
    ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
    ASSERT_TRUE(EndsWithoutWaitingOnFifos([&] { index.Remove(c.camera, SavedMinute(0)); }, fifos))
        << "the keeper waited";
    EXPECT_FALSE(Indexed(c.camera, 0)) << "the keeper went on past it";
    EXPECT_TRUE(Indexed(c.camera, 1));
  }
  for (const auto& [file, bytes] : aside) EXPECT_EQ(ReadFile(file), bytes) << file;
}

// Lets the keeper delete one file each time the feed allows it, so its sweep runs in step with the feed.
class DeletionGate {
 public:
  void Allow(int files) {
    std::lock_guard hold(mutex_);
    allowed_ += files;
    changed_.notify_all();
  }
  // The keeper's hook: waits, boundedly, for its turn.
  void Pass() {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, std::chrono::seconds(20), [&] { return passed_ < allowed_; });
    ++passed_;
    changed_.notify_all();
  }
  // Waits until `files` deletions have passed, at most `patience`; whether they have.
  bool WaitForPassed(int files, std::chrono::milliseconds patience) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, patience, [&] { return passed_ >= files; });
  }
  int Passed() {
    std::lock_guard hold(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int allowed_ = 0;
  int passed_ = 0;
};

// Sixteen cameras fed every 250 ms of the clock while the keeper deletes 160 old minutes, four files a quarter
// second, and a playback holds the minute a late frame of camera 16 belongs to. The clock moves only when the
// recorder has taken every frame of the round and the keeper its four deletions (or its sweep has ended): a
// recorder that waited on the clock (a retry) would take nothing more, and a keeper starved by a loaded machine
// still sweeps beside the feed.
TEST_F(RecorderTest, ARecorderFedSteadilyTakesEveryFrameWhileTheKeeperSweepsAndAPlaybackReads) {
  constexpr int kCameras = 16;
  constexpr int kRounds = 80;
  constexpr auto kInterval = std::chrono::milliseconds(250);
  RecordingRig rig(std::vector<std::string>(kCameras, "D"), "D", "free_space_disk_=0.01\r\ntrigger_=0.001\r\n");
  const tm old_hour = MakeTm(2007, 1, 1, 1, 0, 0);
  for (int camera = 1; camera <= kCameras; ++camera) {
    for (int m = 0; m < 10; ++m) {
      tm minute = old_hour;
      minute.minute = m;
      ASSERT_TRUE(rig.WriteMinute('D', camera, minute, 20'000));
    }
  }
  const fs::path cameras = rig.MinuteFolder('D', 1, old_hour)
                               .parent_path()
                               .parent_path()
                               .parent_path()
                               .parent_path()
                               .parent_path()
                               .parent_path();
  // The blocks the old minutes' files and folders take, as the drive counts them.
  const auto old_bytes = [&] {
    std::int64_t bytes = 0;
    const auto add = [&bytes](const fs::path& entry) {
      // The keeper deletes meanwhile: an entry gone since the listing counts nothing.
      struct stat info {};
      if (::lstat(entry.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        bytes += BlockBytes(info);
      }
    };
    for (int camera = 1; camera <= kCameras; ++camera) {
      const fs::path year = cameras / std::to_string(camera) / "2007";
      add(year);
      std::error_code error;
      for (fs::recursive_directory_iterator it(year, error), end; !error && it != end; it.increment(error)) {
        add(it->path());
      }
    }
    return bytes;
  };
  // Short by exactly the old minutes' blocks: the sweep deletes them and nothing recorded now.
  ArchivePlaces keeper_places = rig.Places();
  keeper_places.free_space = [&](char) { return 11'000'000 - old_bytes(); };
  DeletionGate gate;
  ArchiveServiceThreadSafety& index = *rig.Settings().GetArchiveService('D');
  index.SetDeletionHookForTesting([&] { gate.Pass(); });
  auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                       rig.Lock(), 'D', rig.Places());
  auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, &index, &rig.Settings(), keeper_places);
  recorder->Activate();
  keeper->Activate();

  const DateTime start = DateTime::Encode(2008, 3, 4, 10, 14, 50, 0);
  const auto frame_at = [&](int camera, double seconds) {
    testing::TestFrame frame;
    frame.time = DateTime(start.Value() + seconds / 86400.0);
    const tm minute = TmFromDateTime(frame.time);
    frame.bytes = KnownFrameBytes(camera, minute, static_cast<int>(seconds * 1000), 3000);
    return testing::MakeLoaderInfo(camera, frame);
  };
  const tm minute0 = MakeTm(2008, 3, 4, 10, 14, 0);
  std::optional<FileDescriptorRead> reader;
  int refused = 0;
  bool swept = false;
  for (int round = 0; round < kRounds; ++round) {
    const double seconds = 0.25 * round;
    for (int camera = 1; camera <= kCameras; ++camera) {
      // As the analysis thread queues: a frame for a full queue is not recorded.
      if (rig.Queued('D') >= 256) {
        ++refused;
        continue;
      }
      rig.Push('D', frame_at(camera, seconds));
    }
    // Camera 16's minute 10:14 is saved and played; then a frame of it comes 1.5 s late.
    if (round == 46) {
      ASSERT_TRUE(index.Contains(16, minute0));
      reader.emplace();
      ASSERT_TRUE(reader->Open(rig.MinuteFolder('D', 16, minute0), true));
    }
    if (round == 48) rig.Push('D', frame_at(16, 9.9));
    gate.Allow(4);
    if (!WaitUntil([&] { return rig.Queued('D') == 0; })) {
      gate.Allow(1'000'000);
      FAIL() << "the recorder took nothing in round " << round;
    }
    // The keeper takes its turn before the clock moves on, however slowly it is scheduled; once a wait for it
    // ends short with nothing old left, the sweep is over.
    const auto patience = std::chrono::milliseconds(2000);
    if (!swept && !gate.WaitForPassed(4 * (round + 1), patience)) swept = old_bytes() == 0;
    rig.Clock().Advance(kInterval);
  }
  const int deleted_during_feed = gate.Passed();
  gate.Allow(1'000'000);
  ASSERT_TRUE(WaitUntil([&] { return old_bytes() == 0; })) << "the keeper's sweep did not end";
  EXPECT_GT(deleted_during_feed, kRounds) << "the sweep ran beside the feed";
  reader.reset();
  keeper.reset();
  recorder.reset();

  EXPECT_EQ(refused, 0);
  EXPECT_EQ(rig.LogLines("cannot write"), 0);
  for (int camera = 1; camera <= kCameras; ++camera) {
    std::size_t records = 0;
    for (const int m : {14, 15}) {
      const auto described = rig.Described('D', camera, MakeTm(2008, 3, 4, 10, m, 0));
      ASSERT_TRUE(described.has_value()) << camera << " " << m;
      // Read by offset and size after size alike: the late frame's record comes last, as its bytes do.
      EXPECT_TRUE(rig.ReadMinute('D', camera, MakeTm(2008, 3, 4, 10, m, 0)).has_value()) << camera << " " << m;
      records += described->size();
    }
    EXPECT_EQ(records, static_cast<std::size_t>(kRounds + (camera == 16 ? 1 : 0))) << camera;
  }
}

// In a child process of the test: a mount namespace of its own and a tmpfs of `size` on the folder. False where
// that is not allowed.
bool MountSmallDrive(const fs::path& folder, const std::string& size) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
}

// Two cameras recording to an 8 MiB drive with a 2 MB reserve, the recorder and the keeper stepped on the test's
// clock. Each round of 250 ms brings one frame of 25 kB a camera, 2.5 s of frame time after the one before: a
// minute of both cameras is 1.2 MB and six seconds of the clock, and the writers fill the reserve in 10 s, well
// within the keeper's 15 s between sweeps.
class FastWriters {
 public:
  static constexpr std::int64_t kReserve = 2'000'000;
  static constexpr std::size_t kFrameBytes = 25'000;
  static constexpr int kFramesAMinute = 24;

  explicit FastWriters(RecordingRig& rig)
      : rig_(rig),
        recorder_(KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                       rig.Lock(), 'D', rig.Places())),
        keeper_(KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, rig.Settings().GetArchiveService('D'),
                                                       &rig.Settings(), rig.Places())) {}

  static std::string Storage() { return "free_space_disk_=0.001\r\ntrigger_=0.001\r\n"; }
  static tm Minute(int n) { return MakeTm(2008, 3, 4, 10 + n / 60, n % 60, 0); }

  // One round; the drive's free bytes after it.
  std::int64_t Round() {
    for (const int camera : {1, 2}) {
      testing::TestFrame frame;
      frame.time = DateTime::Encode(2008, 3, 4, 10, 0, 0, 0);
      frame.time = DateTime(frame.time.Value() + frame_ * 2.5 / 86400.0);
      frame.bytes = KnownFrameBytes(camera, TmFromDateTime(frame.time), frame_, kFrameBytes);
      rig_.Push('D', testing::MakeLoaderInfo(camera, frame));
    }
    ++frame_;
    recorder_->StepForTesting();
    rig_.Clock().Advance(std::chrono::milliseconds(250));
    keeper_->StepForTesting();
    return rig_.Places().DefaultFreeSpace('D');
  }
  // The camera's minutes in the index, oldest first.
  std::vector<tm> Indexed(int camera) {
    ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
    std::vector<tm> minutes;
    for (tm minute = index.GetFirst(camera); minute.year != -1; minute = index.GetNext(camera, minute)) {
      minutes.push_back(minute);
    }
    return minutes;
  }
  // Every minute left but each camera's last holds its frames whole.
  bool WholeMinutesLeft() {
    for (const int camera : {1, 2}) {
      const std::vector<tm> minutes = Indexed(camera);
      for (std::size_t i = 0; i + 1 < minutes.size(); ++i) {
        const auto read = rig_.ReadMinute('D', camera, minutes[i]);
        if (!read || read->size() != kFramesAMinute) return false;
      }
    }
    return true;
  }
  ThreadSaveDisk& Recorder() { return *recorder_; }

 private:
  RecordingRig& rig_;
  KDBaseThread::Owned<ThreadSaveDisk> recorder_;
  KDBaseThread::Owned<ThreadDelArchive> keeper_;
  int frame_ = 0;
};

// Writers that fill the reserve well within the keeper's 15 s: the recorder asks for room as it finds the free
// space below the reserve, so no write fails, the free space never runs out, and every minute left is whole.
TEST(SmallDriveTest, TheKeeperKeepsUpWithWritersFasterThanItsPeriod) {
  RecordingRig rig({"D", "D"}, "D", FastWriters::Storage());
  const fs::path drive = rig.Root().Drives().RootOf('D').value();
  const int status = RunInChildProcess([&] {
    if (!MountSmallDrive(drive, "8m")) return 77;
    FastWriters writers(rig);
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    // 150 s of the clock: 30 MB through an 8 MiB drive.
    for (int round = 0; round < 600; ++round) lowest = std::min(lowest, writers.Round());
    if (rig.LogLines("cannot write") != 0) return 1;
    if (rig.LogLines("lost to a full drive") != 0) return 2;
    if (lowest <= 0) return 3;
    if (writers.Indexed(1).empty() || CompareTmMinute(writers.Indexed(1).front(), FastWriters::Minute(3)) < 0) return 4;
    writers.Recorder().BeforeDestructionForTesting();
    return writers.WholeMinutesLeft() ? 0 : 5;
  });
  if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs";
  EXPECT_EQ(status, 0) << "1: a write failed, 2: frames were lost, 3: the drive ran full, 4: the keeper did not "
                          "delete the oldest minutes, 5: a minute left lacks frames";
}

// A drive filled by something else: every frame that finds no room is counted, and each camera's episode is said
// in one line, with the count and the camera, once a frame of that camera is written again.
TEST(SmallDriveTest, FramesLostToADriveFullOfSomethingElseAreSaidOncePerEpisode) {
  RecordingRig rig({"D", "D"}, "D", FastWriters::Storage());
  const fs::path drive = rig.Root().Drives().RootOf('D').value();
  const auto frame = [&](int camera, int second) {
    testing::TestFrame made;
    made.time = DateTime::Encode(2008, 3, 4, 10, 0, second, 0);
    made.bytes = KnownFrameBytes(camera, MakeTm(2008, 3, 4, 10, 0, 0), second, 25'000);
    return testing::MakeLoaderInfo(camera, made);
  };
  const int status = RunInChildProcess([&] {
    if (!MountSmallDrive(drive, "4m")) return 77;
    auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                         rig.Lock(), 'D', rig.Places());
    int second = 0;
    // Frames of the cameras, each written once its window has passed.
    const auto take = [&](std::initializer_list<int> cameras) {
      for (const int camera : cameras) rig.Push('D', frame(camera, second));
      ++second;
      recorder->StepForTesting();
      rig.Clock().Advance(ThreadSaveDisk::kOrderWindow);
      recorder->StepForTesting();
    };
    const auto fill = [&] {
      std::ofstream filler(drive / "filler", std::ios::binary | std::ios::app);
      const std::string block(65536, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
      }
      return rig.Places().DefaultFreeSpace('D') == 0;
    };
    const auto lines = [&](const std::string& text) { return rig.LogLines("Recorder of drive D: " + text); };
    take({1, 2});
    if (!fill()) return 1;
    for (int n = 0; n < 5; ++n) take(n < 3 ? std::initializer_list<int>{1, 2} : std::initializer_list<int>{1});
    if (lines("cannot write") != 1 || rig.LogLines("lost to a full drive") != 0) return 2;
    fs::remove(drive / "filler");
    take({1});
    if (lines("5 frame(s) of camera 1 from ") != 1 || rig.LogLines("lost to a full drive") != 1) return 3;
    take({2});
    if (lines("3 frame(s) of camera 2 from ") != 1 || rig.LogLines("lost to a full drive") != 2) return 4;
    if (!fill()) return 5;
    for (int n = 0; n < 4; ++n) take({1});
    fs::remove(drive / "filler");
    take({1, 2});
    if (lines("4 frame(s) of camera 1 from ") != 1 || rig.LogLines("were lost to a full drive") != 3) return 6;
    recorder->BeforeDestructionForTesting();
    // What was written is there: 1 + 1 + 1 frames of camera 1 and 1 + 1 + 1 of camera 2.
    const auto one = rig.ReadMinute('D', 1, MakeTm(2008, 3, 4, 10, 0, 0));
    const auto two = rig.ReadMinute('D', 2, MakeTm(2008, 3, 4, 10, 0, 0));
    return one && two && one->size() == 3 && two->size() == 3 ? 0 : 7;
  });
  if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs";
  EXPECT_EQ(status, 0) << "1: the drive could not be filled, 2: not one outage line, or an episode said before it "
                          "ended, 3: camera 1's episode not said with its count, 4: camera 2's, 5: no second fill, "
                          "6: the second episode not said with its count, 7: the frames written are not all there";
}

// Another account holds a shared lock on every old minute of the small drive while the writers go on: within the
// bounded passes the keeper deletes them all the same (one line), no write fails meanwhile, and the bytes the
// holder kept open come back the moment it lets go, without another pass.
TEST(SmallDriveTest, AnotherAccountsLocksOnEveryOldMinuteKeepThemOnlyForTheBoundedPasses) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root takes another account's ids";
  RecordingRig rig({"D", "D"}, "D", FastWriters::Storage());
  const fs::path drive = rig.Root().Drives().RootOf('D').value();
  const int status = RunInChildProcess([&] {
    if (!MountSmallDrive(drive, "8m")) return 77;
    FastWriters writers(rig);
    for (int round = 0; round < 200; ++round) writers.Round();
    std::vector<std::pair<int, tm>> old;
    std::vector<fs::path> files;
    std::int64_t held_bytes = 0;
    for (const int camera : {1, 2}) {
      for (const tm& minute : writers.Indexed(camera)) {
        // The minute being recorded is indexed from its first checkpoint on; only the ended ones are old.
        if (rig.Settings().GetArchiveService('D')->IsWriting(camera, minute)) continue;
        old.emplace_back(camera, minute);
        files.push_back(rig.MinuteFolder('D', camera, minute) / "img.dat");
        held_bytes += static_cast<std::int64_t>(fs::file_size(files.back()));
      }
    }
    if (old.size() < 2) return 1;
    testing::OutsideLocks outsider(files, LOCK_SH);
    if (!outsider.Held()) return 2;
    ArchiveServiceThreadSafety& index = *rig.Settings().GetArchiveService('D');
    const auto any_left = [&] {
      return std::any_of(old.begin(), old.end(), [&](const auto& held) {
        return index.Contains(held.first, held.second) || fs::exists(rig.MinuteFolder('D', held.first, held.second));
      });
    };
    // Passes at least a second apart: the fourth comes within 10 s of the clock.
    int rounds = 0;
    for (; any_left() && rounds < 40; ++rounds) {
      if (writers.Round() <= 0) return 3;
    }
    if (any_left()) return 4;
    if (rig.LogLines("that a lock kept for 3 passes") < 1) return 5;
    for (int round = 0; round < 40; ++round) {
      if (writers.Round() <= 0) return 3;
    }
    const std::int64_t before = rig.Places().DefaultFreeSpace('D');
    if (!outsider.LetGo()) return 6;
    if (rig.Places().DefaultFreeSpace('D') - before < held_bytes) return 7;
    if (rig.LogLines("cannot write") != 0 || rig.LogLines("lost to a full drive") != 0) return 8;
    writers.Recorder().BeforeDestructionForTesting();
    return writers.WholeMinutesLeft() ? 0 : 9;
  });
  if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs";
  EXPECT_EQ(status, 0) << "1: too few old minutes, 2: the locks were not taken, 3: the drive ran full, 4: a locked "
                          "minute stayed past the bounded passes, 5: not said in one line, 6: the holder did not "
                          "end, 7: its bytes did not come back, 8: a write failed or frames were lost, 9: a minute "
                          "left lacks frames";
}

// A drive far too small for a minute of two cameras (a 4 MiB file system, a 1 MB reserve): the writes fail
// once it is full, the keeper says once that the drive is too small, reclaims the minutes as they end, whether
// or not their descriptors could be written, and recording goes on in the next minute; a minute to which no
// frame could be written leaves no folder.
TEST(SmallDriveTest, RecordingResumesOnceTheKeeperReclaimsTheUnsavedMinuteAndTheReportComesOnce) {
  RecordingRig rig({"D", "D"}, "D", "free_space_disk_=0.0005\r\ntrigger_=0.0005\r\n");
  const fs::path drive = rig.Root().Drives().RootOf('D').value();
  const auto minute = [](int m) { return MakeTm(2008, 3, 4, 10, m, 0); };
  const auto frame = [&](int camera, int m, int second) {
    testing::TestFrame made;
    made.time = DateTime::Encode(2008, 3, 4, 10, m, second, 0);
    made.bytes = KnownFrameBytes(camera, minute(m), second, 100'000);
    return testing::MakeLoaderInfo(camera, made);
  };
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", drive.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
      return 77;
    }
    auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                         rig.Lock(), 'D', rig.Places());
    auto keeper = KDBaseThread::Create<ThreadDelArchive>(&rig.Log(), true, rig.Settings().GetArchiveService('D'),
                                                         &rig.Settings(), rig.Places());
    const auto take = [&](std::initializer_list<LoaderInfo> frames) {
      for (const LoaderInfo& made : frames) rig.Push('D', made);
      recorder->StepForTesting();
      rig.Clock().Advance(ThreadSaveDisk::kOrderWindow);
      recorder->StepForTesting();
    };
    const auto sweep = [&] {
      rig.Clock().Advance(std::chrono::seconds(16));
      keeper->StepForTesting();
    };
    const auto warnings = [&] {
      int count = 0;
      while (!rig.Messages().Empty()) count += rig.Messages().Receive().GetName() == "kdm_arch_disk_low" ? 1 : 0;
      return count;
    };
    const auto indexed = [&](int camera, int m) {
      return rig.Settings().GetArchiveService('D')->Contains(camera, minute(m));
    };
    // Minute 0: fifty frames of 100 kB fill the drive.
    for (int second = 0; second < 25; ++second) take({frame(1, 0, second), frame(2, 0, second)});
    if (rig.LogLines("Recorder of drive D: cannot write") != 1) return 1;
    sweep();
    if (rig.LogLines("too small") != 1 || warnings() != 1) return 2;
    // Minute 1 begins on the full drive: both minutes 0 end, unsaved or not, and are registered.
    take({frame(1, 1, 0), frame(2, 1, 0)});
    if (!indexed(1, 0) || !indexed(2, 0)) return 3;
    sweep();
    // Oldest first, as far as the reserve asks: one of the two full minutes makes room.
    const int reclaimed = (indexed(1, 0) ? 0 : 1) + (indexed(2, 0) ? 0 : 1);
    if (reclaimed == 0 || (!indexed(1, 0) && fs::exists(rig.MinuteFolder('D', 1, minute(0))))) return 4;
    // Room again: camera 1 records on in minute 1; camera 2's minute 1 got no frame and goes.
    for (int second = 1; second < 5; ++second) take({frame(1, 1, second)});
    take({frame(1, 2, 0), frame(2, 2, 0)});
    if (indexed(2, 1) || fs::exists(rig.MinuteFolder('D', 2, minute(1)))) return 5;
    const auto recorded = rig.Described('D', 1, minute(1));
    if (!indexed(1, 1) || !recorded || recorded->size() != 4) return 6;
    for (int more = 0; more < 3; ++more) sweep();
    if (rig.LogLines("too small") != 1 || warnings() != 0) return 7;
    recorder->BeforeDestructionForTesting();
    return indexed(1, 2) && indexed(2, 2) ? 0 : 8;
  });
  if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs";
  EXPECT_EQ(status, 0) << "1: not one outage line, 2: not one report, 3: an ended minute not registered, "
                          "4: the full minutes not reclaimed, 5: an empty minute left, 6: recording did not "
                          "resume, 7: the report came again, 8: the last minutes not saved";
}

// A drive whose write-back fails (ext4 without a journal whose loop device's image lies on a full tmpfs), the
// writer buffered as on exFAT with large clusters: a checkpoint's flush fails, the recorder writes on, the drive
// takes writes again, and the next checkpoint and the minute's Save work. The frames of the failed checkpoint are
// lost and said so, once for the minute and in the line that says the drive is written again; after a remount
// every frame the descriptor names is a whole JPEG, those before the failure and those after it.
TEST(FailingDriveTest, AFailedCheckpointLosesOnlyItsFramesAndSaysSoAndEveryDescribedFrameIsWhole) {
  const std::string missing = testing::FailingExt4Drive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  RecordingRig rig({"D"}, "D");
  // The sector size a large exFAT cluster gives: frames go through the page cache, without padding.
  rig.Root().ReportSectorSize('D', 32768);
  const fs::path drive = rig.Root().Drives().RootOf('D').value();
  const fs::path backing = rig.Root().Folder() / "backing";
  const fs::path skip = rig.Root().Folder() / "skip";
  fs::create_directories(backing);
  std::vector<int> seconds(50);
  std::iota(seconds.begin(), seconds.end(), 0);
  // 20 kB each, so that the frames after a checkpoint reach blocks of the image never written before.
  const std::vector<testing::TestFrame> frames = testing::FlatJpegFrames(1, kMinute0, seconds, 20'000);
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      testing::WriteFile(skip, "no mount namespace of its own");
      return 77;
    }
    testing::FailingExt4Drive ext4(backing, drive, 64 << 20);
    if (!ext4.Mounted()) {
      testing::WriteFile(skip, ext4.Reason());
      return 77;
    }
    rig.Rebuild(IndexScan::kNow);
    if (rig.Settings().GetSectorSize('D') != 0) return 1;
    const auto lines = [&](const std::string& text) { return rig.LogLines("Recorder of drive D: " + text); };
    {
      auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig.Log(), &rig.Settings(), &rig.Statistic(),
                                                           rig.Queue('D'), rig.Lock(), 'D', rig.Places());
      // The frames, written once their window has passed, then a checkpoint.
      const auto take = [&](int from, int to) {
        for (int i = from; i < to; ++i) rig.Push('D', testing::MakeLoaderInfo(1, frames[i]));
        recorder->StepForTesting();
        rig.Clock().Advance(ThreadSaveDisk::kOrderWindow);
        recorder->StepForTesting();
        rig.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
        recorder->StepForTesting();
        const auto described = rig.Described('D', 1, kMinute0);
        return described ? described->size() : 0;
      };
      if (take(0, 10) != 10) return 2;
      if (!ext4.Fill()) return 3;
      if (take(10, 40) != 10 || lines("cannot write") != 1) return 4;
      ext4.Unfill();
      if (take(40, 50) != 20) return 5;
      if (lines("the drive can be written again; 30 frame(s) written before a failed flush were lost") != 1) return 6;
      recorder->BeforeDestructionForTesting();
      if (lines("30 frame(s) of camera 1 in ") != 1 || rig.LogLines("were lost: the drive failed to flush them") != 1) {
        return 7;
      }
    }
    rig.Rebuild(IndexScan::kNow);  // nothing of the recorder's drive stays open
    if (!ext4.Remount()) return 8;
    const auto read = rig.ReadMinute('D', 1, kMinute0);
    if (!read || read->size() != 20) return 9;
    for (std::size_t i = 0; i < read->size(); ++i) {
      const int second = static_cast<int>(i < 10 ? i : i + 30);
      if (testing::WholeFlatJpeg((*read)[i]) != std::make_pair(1, second)) return 10;
    }
    return 0;
  });
  if (status == 77) {
    const std::vector<std::uint8_t> why = testing::ReadFile(skip);
    GTEST_SKIP() << std::string(why.begin(), why.end());
  }
  EXPECT_EQ(status, 0) << "1: not buffered, 2: the first checkpoint failed, 3: the drive could not be filled, "
                          "4: the failed checkpoint described frames or was not said once, 5: the frames after it not "
                          "described, 6: the drive's return said without the frames lost, 7: the minute's loss not "
                          "said once, 8: no remount, 9: not the 20 frames written around the failure described, "
                          "10: a frame described is no whole JPEG";
}

}  // namespace
}  // namespace kd
