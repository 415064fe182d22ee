// The playback thread over real minutes of small JPEG frames on drive D, real settings and indexes, the
// display queues and their lock as the engine gives them, and events offered to its mailbox as the
// dispatcher does. Each frame is a flat colour telling camera and frame apart, so a decoded picture shows
// which frame it is.
#include "client/archive/thread_archive_view.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/recorder_fixture.h"
#include "foundation/conversions.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "testing/child_process.h"
#include "testing/fuse_drive.h"
#include "testing/held_descriptors.h"
#include "testing/temp_folder.h"

namespace kd::testing {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

tm ViewMinute(int hour, int minute) { return MakeTm(2008, 3, 4, hour, minute, 0); }
DateTime ViewAt(int hour, int minute, int second = 0, int ms = 0) {
  return DateTime::Encode(2008, 3, 4, hour, minute, second, ms);
}
std::string Digits(int hour, int minute, int second = 0) { return DateTimeToDigits(ViewAt(hour, minute, second)); }

// What reached a display queue, in the order taken: camera and second of the frame's time.
struct Shown {
  int camera;
  int second;
  int minute;
  bool operator==(const Shown&) const = default;
};

class PlaybackTest : public ::testing::Test {
 protected:
  explicit PlaybackTest(int cameras = 3)
      : PlaybackTest(std::vector<std::string>(static_cast<std::size_t>(cameras), "D"), "D") {}
  // Each camera's drives, camera 1 first, and the letters mapped.
  PlaybackTest(const std::vector<std::string>& disks, const std::string& drives)
      : rig_(disks, drives), display_(disks.size()) {}

  // Frames at the given seconds of the minute, each a JPEG of its camera and second.
  void Record(int camera, const tm& minute, const std::vector<int>& seconds) {
    ASSERT_TRUE(rig_.WriteFrames('D', camera, minute, FlatJpegFrames(camera, minute, seconds)));
  }

  void Make() {
    thread_ = KDBaseThread::Create<ThreadArchiveView>(&rig_.Log(), &rig_.Settings(), &display_, &lock_, rig_.Clock());
  }
  // Offers the event to the mailboxes, as the dispatcher does.
  void Offer(const std::string& name, const Parameters& parameters) {
    Event event(name, Event::kDefaultPriority);
    for (const auto& [key, value] : parameters) event.Set(key, value);
    rig_.Mailboxes().PutToAll(event);
  }
  // Offers the event and lets the suspended thread handle its mailbox here.
  void Send(const std::string& name, const Parameters& parameters) {
    Offer(name, parameters);
    thread_->Mailbox().ProcessEvents();
  }
  void Range(int h1, int m1, int h2, int m2) {
    Send("kdm_archive_params", {{"time1", Digits(h1, m1)}, {"time2", Digits(h2, m2)}});
  }

  std::size_t Queued(int camera) {
    std::lock_guard hold(lock_);
    return display_[static_cast<std::size_t>(camera - 1)].size();
  }
  // Takes every frame of the camera's queue, earliest first.
  std::vector<LCommonInfo> Take(int camera) {
    std::lock_guard hold(lock_);
    auto& queue = display_[static_cast<std::size_t>(camera - 1)];
    std::vector<LCommonInfo> frames;
    while (!queue.empty()) {
      frames.push_back(queue.top());
      queue.pop();
    }
    return frames;
  }
  // One work step, then everything the queues got, camera by camera; the pictures must match the times.
  std::vector<Shown> StepAndTake() {
    thread_->Step();
    std::vector<Shown> shown;
    for (int camera = 1; camera <= static_cast<int>(display_.size()); ++camera) {
      for (const LCommonInfo& frame : Take(camera)) shown.push_back(Describe(frame));
    }
    return shown;
  }
  // An empty picture (status 3) shows as second and minute -1.
  Shown Describe(const LCommonInfo& frame) {
    const DateTime::Fields f = frame.time.Decode();
    EXPECT_EQ(frame.source, IMAGE_SOURCE{2});
    EXPECT_EQ(frame.status, frame.bitmap.IsEmpty() ? kFrameNoPicture : kFrameHasPicture);
    if (frame.bitmap.IsEmpty()) return {frame.camera, -1, -1};
    if (!frame.bitmap.IsEmpty()) {
      EXPECT_EQ(FlatJpegIdentity(*frame.bitmap.GetBitmap()), std::make_pair(frame.camera, f.second))
          << "the picture is the frame's own";
    }
    return {frame.camera, f.second, f.minute};
  }

  std::vector<std::string> Prints() {
    std::vector<std::string> lines;
    while (!rig_.Messages().Empty()) {
      Event event = rig_.Messages().Receive();
      if (event.GetName() == "print") lines.push_back(event.Get("message"));
    }
    return lines;
  }

  RecordingRig rig_;
  DisplayQueues display_;
  GSysCriticalSection lock_;
  KDBaseThread::Owned<ThreadArchiveView> thread_;
};

TEST_F(PlaybackTest, SpeedSetsTheIntervalWhileCamerasPlay) {
  Record(1, ViewMinute(10, 0), {0, 1, 2});
  Make();
  EXPECT_EQ(thread_->GetInterval(), 50u);
  struct Case {
    const char* speed;
    unsigned interval;
  };
  for (const Case& c : {Case{"0", 320}, Case{"9", 32}, Case{"10", 1}, Case{"11", 1000}, Case{"4.9", 192}}) {
    SCOPED_TRACE(c.speed);
    Send("kdm_archive_params", {{"speed", c.speed}});
    EXPECT_EQ(thread_->GetInterval(), 50u) << "nothing plays";
    Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
    Send("kdm_archive_play", {{"play", "1"}});
    EXPECT_EQ(thread_->GetInterval(), c.interval);
    Send("kdm_archive_play", {{"play", "0"}});
    EXPECT_EQ(thread_->GetInterval(), 50u);
  }
}

TEST_F(PlaybackTest, QualityChoosesTheDecodeScale) {
  Record(1, ViewMinute(10, 0), {0, 1, 2, 3, 4});
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  struct Case {
    const char* quality;
    int width;
  };
  // 3 keeps the scale of the case before.
  for (const Case& c : {Case{"0", 64}, Case{"1", 32}, Case{"2", 16}, Case{"3", 16}, Case{"0", 64}}) {
    SCOPED_TRACE(c.quality);
    Send("kdm_archive_params", {{"quality", c.quality}});
    Send("kdm_archive_seek", {{"seek", "1"}});
    const auto frames = Take(1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_FALSE(frames[0].bitmap.IsEmpty());
    EXPECT_EQ(frames[0].bitmap.GetBitmap()->Width(), c.width);
    EXPECT_EQ(static_cast<int>(frames[0].regime), 64 / c.width);
    EXPECT_EQ(frames[0].bitmap.GetScale(), 64 / c.width);
    Describe(frames[0]);
  }
}

TEST_F(PlaybackTest, PlayingCamerasKeepTheSameTimeTheOneBehindFirst) {
  // Camera 2's recordings start 30 s before camera 1's and go on a minute longer.
  Record(1, ViewMinute(10, 0), {30, 40, 50});
  Record(2, ViewMinute(10, 0), {0, 10, 20, 30, 40, 50});
  Record(2, ViewMinute(10, 1), {0});
  for (const char* play : {"1", "5"}) {
    SCOPED_TRACE(play);
    Make();
    Range(9, 59, 10, 10);
    Send("kdm_archive_params", {{"speed", "7"}});
    Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
    Send("kdm_archive_play", {{"play", play}});
    std::vector<Shown> shown;
    for (int i = 0; i < 6; ++i) {
      for (const Shown& s : StepAndTake()) shown.push_back(s);
    }
    // Camera 3 has nothing: an empty picture, and it stops.
    const std::vector<Shown> expected = {{1, 30, 0}, {2, 0, 0},  {3, -1, -1}, {2, 10, 0}, {2, 20, 0},
                                         {2, 30, 0}, {1, 40, 0}, {2, 40, 0},  {1, 50, 0}, {2, 50, 0}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(thread_->PlayingCameras(), (std::set<int>{1, 2}));

    // Camera 1 runs out of its range and stops; camera 2 plays on, the interval stays.
    EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{2, 0, 1}}));
    EXPECT_EQ(thread_->PlayingCameras(), (std::set<int>{2}));
    EXPECT_EQ(thread_->GetInterval(), 96u);
    thread_.reset();
  }
}

// A camera playing up to a part of its drive still being read gets one picture-less record saying so and which
// drive, waits there, and plays on from where it stood once the scan has read past it.
TEST_F(PlaybackTest, APartStillBeingReadIsSaidOnceAndPlayedOnceRead) {
  Record(1, ViewMinute(10, 0), {0, 1});
  Record(1, ViewMinute(11, 0), {5});
  rig_.Rebuild(IndexScan::kBeside);
  ArchiveServiceThreadSafety& index = *rig_.Settings().GetArchiveService('D');
  ArchiveScan scan(rig_.Root().Drives(), 'D', rig_.Settings().GetArchiveFolder(), nullptr, std::nullopt, 0);
  while (!index.Frontier(1).HoldsBefore(ViewMinute(11, 0))) index.TakeScanned(scan.Next());
  Make();
  Range(9, 0, 12, 0);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  std::vector<LCommonInfo> taken;
  for (int step = 0; step < 6; ++step) {
    thread_->Step();
    for (LCommonInfo& frame : Take(1)) taken.push_back(frame);
  }
  ASSERT_EQ(taken.size(), 3u) << "two frames, then the notice once";
  EXPECT_EQ(Describe(taken[0]), (Shown{1, 0, 0}));
  EXPECT_EQ(Describe(taken[1]), (Shown{1, 1, 0}));
  EXPECT_EQ(taken[2].status, kFrameArchiveBeingRead);
  EXPECT_EQ(taken[2].archiveDrive, 'D');
  EXPECT_TRUE(taken[2].bitmap.IsEmpty());
  EXPECT_EQ(thread_->PlayingCameras(), (std::set<int>{1})) << "it waits, playing";
  while (index.ScanRunning()) index.TakeScanned(scan.Next());
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 5, 0}})) << "11:00's frame";
}

// Cameras 1 and 2 on drive D, still unread; camera 3 on drive E, read whole.
class PlaybackWhileReadTest : public PlaybackTest {
 protected:
  PlaybackWhileReadTest() : PlaybackTest({"D", "D", "E"}, "DE") {}
};

// Every tile that plays up to an unread part says so, whichever camera reached one first: a camera waiting there
// holds none of the others back, and the one whose drive is read plays its frames meanwhile.
TEST_F(PlaybackWhileReadTest, EveryCameraAtAnUnreadPartSaysSoAndTheOthersPlayMeanwhile) {
  for (const int camera : {1, 2}) Record(camera, ViewMinute(10, 0), {0, 1});
  ASSERT_TRUE(rig_.WriteFrames('E', 3, ViewMinute(10, 0), FlatJpegFrames(3, ViewMinute(10, 0), {0, 1, 2})));
  rig_.Rebuild(IndexScan::kBeside);
  ArchiveServiceThreadSafety& read_whole = *rig_.Settings().GetArchiveService('E');
  ArchiveScan scan(rig_.Root().Drives(), 'E', rig_.Settings().GetArchiveFolder(), nullptr, std::nullopt, 0);
  while (read_whole.ScanRunning()) read_whole.TakeScanned(scan.Next());
  ASSERT_FALSE(rig_.Settings().GetArchiveService('D')->Frontier(1).all);
  Make();
  Range(9, 0, 12, 0);
  Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  std::map<int, std::vector<LCommonInfo>> taken;
  for (int step = 0; step < 8; ++step) {
    thread_->Step();
    for (const int camera : {1, 2, 3}) {
      for (LCommonInfo& frame : Take(camera)) taken[camera].push_back(frame);
    }
  }
  for (const int camera : {1, 2}) {
    SCOPED_TRACE(camera);
    ASSERT_EQ(taken[camera].size(), 1u) << "the notice, once";
    EXPECT_EQ(taken[camera][0].status, kFrameArchiveBeingRead);
    EXPECT_EQ(taken[camera][0].archiveDrive, 'D');
  }
  std::vector<Shown> played;
  for (const LCommonInfo& frame : taken[3]) played.push_back(Describe(frame));
  EXPECT_EQ(played, (std::vector<Shown>{{3, 0, 0}, {3, 1, 0}, {3, 2, 0}}));
  // Each waiting camera looks again at every step: once D is read, both play.
  ArchiveServiceThreadSafety& read_later = *rig_.Settings().GetArchiveService('D');
  ArchiveScan scan_later(rig_.Root().Drives(), 'D', rig_.Settings().GetArchiveFolder(), nullptr, std::nullopt, 0);
  while (read_later.ScanRunning()) read_later.TakeScanned(scan_later.Next());
  std::vector<Shown> then;
  for (int step = 0; step < 8; ++step) {
    for (const Shown& shown : StepAndTake()) then.push_back(shown);
  }
  for (const int camera : {1, 2}) {
    EXPECT_EQ(std::count(then.begin(), then.end(), Shown{camera, 0, 0}), 1) << camera;
    EXPECT_EQ(std::count(then.begin(), then.end(), Shown{camera, 1, 0}), 1) << camera;
  }
}

TEST_F(PlaybackTest, ArchiveEnabledSetsWhichCamerasShowAndPlay) {
  Record(1, ViewMinute(10, 0), {0});
  struct Case {
    const char* name;
    bool playing;
    Parameters event;
    std::set<int> archive;
    std::set<int> plays;
  };
  const Case cases[] = {
      {"a playing camera alone", true, {{"cam", "2"}, {"enabled", "1"}}, {2}, {2}},
      {"a paused camera alone", false, {{"cam", "2"}, {"enabled", "1"}}, {2}, {}},
      {"a camera not in the archive", true, {{"cam", "2"}, {"enabled", "0"}}, {1, 3}, {1, 3}},
      {"all on", true, {{"cam", "0"}, {"enabled", "1"}}, {1, 2, 3}, {1, 2, 3}},
      {"all off", true, {{"cam", "0"}, {"enabled", "0"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
    if (c.playing) Send("kdm_archive_play", {{"play", "1"}});
    Send("kdm_archive_enabled", c.event);
    EXPECT_EQ(thread_->ArchiveCameras(), c.archive);
    EXPECT_EQ(thread_->PlayingCameras(), c.plays);
    EXPECT_EQ(thread_->GetInterval(), c.plays.empty() ? 50u : 1u) << "speed never set: 0 x 32 clamped to 1";
    thread_.reset();
  }
  // All on keeps who plays.
  Make();
  Send("kdm_archive_enabled", {{"cam", "2"}, {"enabled", "1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
  EXPECT_EQ(thread_->ArchiveCameras(), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(thread_->PlayingCameras(), (std::set<int>{2}));
}

TEST_F(PlaybackTest, AllOffForgetsTheFramesShown) {
  Record(1, ViewMinute(10, 0), {0, 1});
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_rewind", {{"rewind", "-1"}});
  ASSERT_EQ(Take(1).size(), 1u);
  Send("kdm_archive_rewind", {{"rewind", "-1"}});
  EXPECT_TRUE(Take(1).empty()) << "the frame shown last is not shown again";
  Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "0"}});
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_rewind", {{"rewind", "-1"}});
  EXPECT_EQ(Take(1).size(), 1u) << "after switching off the navigator delivers it again";
}

TEST_F(PlaybackTest, ACameraWaitsWhileFourOfItsFramesAreQueued) {
  Record(1, ViewMinute(10, 0), {0, 1, 2, 3, 4, 5, 6});
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  for (int i = 0; i < 6; ++i) thread_->Step();
  EXPECT_EQ(Queued(1), ThreadArchiveView::kQueueLimit);
  {
    std::lock_guard hold(lock_);
    display_[0].pop();
  }
  thread_->Step();
  thread_->Step();
  const auto frames = Take(1);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(Describe(frames.back()).second, 4) << "one more frame once one was taken, none skipped";
}

TEST_F(PlaybackTest, SeekMovesOneCameraOrAll) {
  for (int camera = 1; camera <= 3; ++camera) Record(camera, ViewMinute(10, 0), {0, 1, 2});
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_seek", {{"seek", "1"}});
  EXPECT_EQ(StepAndTake(), std::vector<Shown>{}) << "no camera in the archive: a single seek does nothing";
  Send("kdm_archive_seek", {{"seek", "1"}, {"all", "1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}})) << "shown or not";

  // A single seek moves the camera behind in its direction.
  Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
  Send("kdm_archive_seek", {{"seek", "1"}});
  Send("kdm_archive_seek", {{"seek", "1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 1, 0}, {2, 1, 0}}));
  Send("kdm_archive_seek", {{"seek", "-1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 0, 0}})) << "the latest, the lowest on a tie";
}

TEST_F(PlaybackTest, ShiftJumpsFiveMinutes) {
  for (const int minute : {0, 5, 10}) Record(1, ViewMinute(10, minute), {0, 1, 2});
  Make();
  Range(9, 59, 10, 20);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_rewind", {{"rewind", "-1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 0, 0}}));
  Send("kdm_archive_shift", {{"shift", "1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 0, 5}})) << "first frame five minutes on";
  Send("kdm_archive_shift", {{"shift", "1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 0, 10}}));
  Send("kdm_archive_shift", {{"shift", "-1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 2, 5}})) << "last frame five minutes back";
  Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "0"}});
  Send("kdm_archive_shift", {{"shift", "1"}});
  EXPECT_EQ(StepAndTake(), std::vector<Shown>{}) << "no camera in the archive";
}

TEST_F(PlaybackTest, AFrameThatIsNoJpegIsDroppedAndTheNextDecoded) {
  std::vector<TestFrame> frames(2);
  frames[0].time = ViewAt(10, 0, 0);
  frames[0].bytes = KnownFrameBytes(1, ViewMinute(10, 0), 0, 500);
  frames[1].time = ViewAt(10, 0, 1);
  frames[1].bytes = FlatJpeg(1, 1);
  ASSERT_TRUE(rig_.WriteFrames('D', 1, ViewMinute(10, 0), frames));
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  EXPECT_EQ(StepAndTake(), std::vector<Shown>{});
  const auto prints = Prints();
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].rfind("ThreadArchiveView::OnCurrentImage -> ", 0), 0u) << prints[0];
  EXPECT_NE(prints[0].find(", code: "), std::string::npos) << prints[0];
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 1, 0}}));
}

TEST_F(PlaybackTest, ARangeWithNothingRecordedGivesOneEmptyPicture) {
  Record(1, ViewMinute(10, 0), {0});
  Make();
  Range(11, 0, 11, 30);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_rewind", {{"rewind", "-1"}});
  const auto frames = Take(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].status, kFrameNoPicture);
  EXPECT_EQ(frames[0].source, IMAGE_SOURCE{2});
  EXPECT_EQ(frames[0].camera, 1);
  EXPECT_TRUE(frames[0].bitmap.IsEmpty());
}

TEST_F(PlaybackTest, BadValuesAreRefusedAndPlaybackGoesOn) {
  Record(1, ViewMinute(10, 0), {0, 1, 2, 3, 4, 5});
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_params", {{"speed", "9"}});
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, 0, 0}}));
  struct Case {
    const char* name;
    const char* event;
    Parameters parameters;
  };
  const Case cases[] = {
      {"curr not digits", "kdm_archive_params", {{"speed", "0"}, {"curr", "2008x"}}},
      {"curr no date", "kdm_archive_params", {{"speed", "0"}, {"curr", "20081340100000000"}}},
      {"speed no number", "kdm_archive_params", {{"speed", "fast"}, {"quality", "0"}}},
      {"time1 no date", "kdm_archive_params", {{"time1", "2008"}, {"time2", Digits(10, 5)}}},
      {"cam above the count", "kdm_archive_enabled", {{"cam", "99"}, {"enabled", "0"}}},
      {"cam negative", "kdm_archive_enabled", {{"cam", "-1"}, {"enabled", "0"}}},
      {"enabled no number", "kdm_archive_enabled", {{"cam", "1"}, {"enabled", "on"}}},
      {"play no number", "kdm_archive_play", {{"play", "stop"}}},
      {"seek no number", "kdm_archive_seek", {{"seek", "x"}}},
      {"all no number", "kdm_archive_seek", {{"seek", "1"}, {"all", "x"}}},
      {"shift no number", "kdm_archive_shift", {{"shift", ""}}},
      {"rewind no number", "kdm_archive_rewind", {{"rewind", "end"}}},
  };
  int second = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = rig_.LogLines("refused");
    const int named = rig_.LogLines(std::string(c.event) + " refused");
    Send(c.event, c.parameters);
    EXPECT_EQ(rig_.LogLines("refused"), before + 1);
    EXPECT_EQ(rig_.LogLines(std::string(c.event) + " refused"), named + 1) << "the line names the event";
    EXPECT_EQ(thread_->GetInterval(), 32u) << "nothing of the event applied";
    EXPECT_EQ(thread_->Scale(), 2);
    EXPECT_EQ(thread_->PlayingCameras(), std::set<int>{1});
    if (second <= 5) {
      EXPECT_EQ(StepAndTake(), (std::vector<Shown>{{1, second, 0}})) << "still playing";
      ++second;
    }
  }
  EXPECT_EQ(rig_.LogLines("\"2008x\""), 1) << "the line names the text";
  // A missing required key stops the handler; the mailbox prints the text.
  Send("kdm_archive_play", {});
  const auto prints = Prints();
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_NE(prints[0].find("play"), std::string::npos);
}

TEST_F(PlaybackTest, AQueuedFrameKeepsItsBytesWhenTheNextIsRead) {
  Record(1, ViewMinute(10, 0), {0, 1});
  Make();
  Range(9, 59, 10, 10);
  Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  Send("kdm_archive_seek", {{"seek", "1"}});
  std::string first;
  {
    std::lock_guard hold(lock_);
    const GMemoryStream& bytes = *display_[0].top().stream.GetStream()->GetStream();
    first.assign(bytes.GetBuffer(), bytes.GetSize());
  }
  const std::vector<std::uint8_t> recorded = FlatJpeg(1, 0);
  EXPECT_EQ(first, std::string(recorded.begin(), recorded.end()));
  Send("kdm_archive_seek", {{"seek", "1"}});
  const auto frames = Take(1);
  ASSERT_EQ(frames.size(), 2u);
  const GMemoryStream& a = *frames[0].stream.GetStream()->GetStream();
  const GMemoryStream& b = *frames[1].stream.GetStream()->GetStream();
  EXPECT_EQ(std::string(a.GetBuffer(), a.GetSize()), first);
  const std::vector<std::uint8_t> second = FlatJpeg(1, 1);
  EXPECT_EQ(std::string(b.GetBuffer(), b.GetSize()), std::string(second.begin(), second.end()));
  EXPECT_NE(a.GetBuffer(), b.GetBuffer());
}

// The real thread plays while this thread pops as the live view does; a recorder adds minutes meanwhile.
class PlaybackOnAFuseDriveTest : public PlaybackTest {
 protected:
  PlaybackOnAFuseDriveTest() : PlaybackTest({"D", "D", "E"}, "DE") {}
};

// When one camera's read says its drive is gone, every camera's minute on that drive is closed at once, so the
// drive can be mounted again while the client runs; it is said once, and both play on from where they stood
// once it is mounted again. A camera on another drive plays on meanwhile.
TEST_F(PlaybackOnAFuseDriveTest, AGoneDriveIsLetGoForEveryCameraAndPlaysOnOnceMountedAgain) {
  const std::string missing = FuseExfatDrive::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const TempFolder outcome;  // the child's reason to skip
  const int status = RunInChildProcess([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      WriteFile(outcome / "skip", "root without a mount namespace of its own");
      return 77;
    }
    const std::filesystem::path folder = rig_.Root().Drives().RootOf('D').value();
    // Root's own drive, as the client run as root wants it.
    FuseExfatDrive drive(rig_.Root().Folder() / "exfat.img", folder, 64 << 20, "umask=0022");
    if (!drive.Mounted()) {
      WriteFile(outcome / "skip", drive.Reason());
      return 77;
    }
    for (const int camera : {1, 2}) {
      // Frames padded past the read-ahead (a JPEG ends at its end marker), so the next frame is not in the page
      // cache when the daemon dies.
      std::vector<TestFrame> frames = FlatJpegFrames(camera, ViewMinute(10, 0), {0, 1, 2});
      for (TestFrame& frame : frames) frame.bytes.resize(frame.bytes.size() + (2 << 20));
      if (!rig_.WriteFrames('D', camera, ViewMinute(10, 0), frames)) return 1;
    }
    if (!rig_.WriteFrames('E', 3, ViewMinute(10, 0), FlatJpegFrames(3, ViewMinute(10, 0), {0, 1, 2}))) return 1;
    if (!drive.MountAgain()) return 2;  // nothing of the minutes cached
    Make();
    Range(9, 0, 12, 0);
    Send("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
    const auto seconds = [&](std::vector<int> cameras) {
      std::vector<int> shown;
      for (const int camera : cameras) {
        for (const LCommonInfo& frame : Take(camera)) {
          const bool right = !frame.bitmap.IsEmpty() && FlatJpegIdentity(*frame.bitmap.GetBitmap()) ==
                                                            std::make_pair(camera, frame.time.Decode().second);
          shown.push_back(right ? frame.time.Decode().second : -1);
        }
      }
      return shown;
    };
    Send("kdm_archive_seek", {{"seek", "1"}, {"all", "1"}});
    if (seconds({1, 2, 3}) != std::vector<int>{0, 0, 0}) return 3;
    if (HeldBelow(folder).size() < 2) return 4;  // both cameras' img.dat

    drive.KillDaemon();
    Send("kdm_archive_seek", {{"seek", "1"}});  // camera 1 alone
    if (!seconds({1, 2, 3}).empty()) return 5;
    if (!HeldBelow(folder).empty()) return 6;
    Send("kdm_archive_seek", {{"seek", "1"}});
    if (rig_.LogLines("Player: drive D cannot be read (Transport endpoint is not connected)") != 1) return 7;
    Send("kdm_archive_play", {{"play", "1"}});
    for (int step = 0; step < 6; ++step) thread_->Step();
    if (seconds({1, 2, 3}) != std::vector<int>{1, 2}) return 10;  // camera 3 alone, waited for by none
    if (!HeldBelow(folder).empty()) return 6;
    Send("kdm_archive_play", {{"play", "0"}});

    if (!drive.MountAgain()) return 8;
    Send("kdm_archive_seek", {{"seek", "1"}, {"all", "1"}});
    // Camera 1's frame 1 failed, so it goes on at 2; camera 2 stood at 0. Camera 1 failed twice before the mount.
    if (seconds({1, 2}) != std::vector<int>{2, 1}) return 9;
    thread_.reset();  // before the drive is unmounted
    return 0;
  });
  if (status == 77) GTEST_SKIP() << ReadBytes(outcome / "skip");
  EXPECT_EQ(status, 0) << "1: not written, 2: not mounted again, 3: the first frames not shown, 4: not held, 5: a "
                          "frame shown from the dead drive, 6: a descriptor held on the dead mount, 7: not said "
                          "once, 8: not mounted again, 9: not played on from where they stood, 10: the camera on the "
                          "other drive held back";
}

TEST_F(PlaybackTest, PlaysOnItsOwnThread) {
  for (int minute = 0; minute < 3; ++minute) {
    for (int camera = 1; camera <= 2; ++camera) Record(camera, ViewMinute(10, minute), {0, 10, 20, 30, 40, 50});
  }
  Make();
  thread_->Activate();
  Offer("kdm_archive_params", {{"time1", Digits(9, 59)}, {"time2", Digits(10, 10)}, {"speed", "10"}, {"quality", "2"}});
  Offer("kdm_archive_enabled", {{"cam", "0"}, {"enabled", "1"}});
  Offer("kdm_archive_play", {{"play", "1"}});
  std::thread recorder([&] {
    for (int minute = 5; minute < 9; ++minute) Record(3, ViewMinute(10, minute), {0});
  });
  std::vector<Shown> shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shown.size() < 36 && std::chrono::steady_clock::now() < deadline) {
    for (int camera = 1; camera <= 2; ++camera) {
      for (const LCommonInfo& frame : Take(camera)) shown.push_back(Describe(frame));
    }
    std::this_thread::yield();
  }
  recorder.join();
  ASSERT_EQ(shown.size(), 36u);
  for (int camera = 1; camera <= 2; ++camera) {
    std::vector<Shown> own;
    for (const Shown& s : shown) {
      if (s.camera == camera) own.push_back(s);
    }
    ASSERT_EQ(own.size(), 18u);
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(own[i].minute, static_cast<int>(i / 6));
      EXPECT_EQ(own[i].second, static_cast<int>(i % 6) * 10);
    }
  }
}

}  // namespace
}  // namespace kd::testing
