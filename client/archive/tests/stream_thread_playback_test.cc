// The playback thread over a standard camera's minutes: its tiles get the decoded picture of the frame at the chosen
// scale, a seek to a time shows the frame shown then, and a step each way the next and the previous frame.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/tests/stream_fixture.h"
#include "client/archive/thread_archive_view.h"
#include "foundation/conversions.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd::testing {
namespace {

DateTime TileAt(int minute, int second, int ms = 0) { return DateTime::Encode(2008, 3, 4, 10, minute, second, ms); }

class StreamTileTest : public ::testing::Test {
 protected:
  // Camera 1 a standard camera: 60 frames 2 s apart from 10:00:00, a key frame every 9, over 10:00 (0 .. 29 and 30 ..
  // 35 past its end) and 10:01 (36 .. 59).
  StreamTileTest() : rig_({"D"}, "D"), display_(1) {
    const NumberedStream stream = EncodeNumbered(media::Codec::kH264, 60, 9, TileAt(0, 0), 2000);
    for (int m = 0; m < 2; ++m) {
      const tm minute = MakeTm(2008, 3, 4, 10, m, 0);
      WriteStreamMinuteAt(rig_.MinuteFolder('D', 1, minute), minute, stream);
      rig_.Settings().GetArchiveService('D')->Add(1, minute);
    }
    thread_ = KDBaseThread::Create<ThreadArchiveView>(&rig_.Log(), &rig_.Settings(), &display_, &lock_, rig_.Clock());
    Send("kdm_archive_params", {{"time1", DateTimeToDigits(TileAt(0, 0))}, {"time2", DateTimeToDigits(TileAt(1, 0))}});
    Send("kdm_archive_enabled", {{"cam", "1"}, {"enabled", "1"}});
  }
  void Send(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parameters) {
    Event event(name, Event::kDefaultPriority);
    for (const auto& [key, value] : parameters) event.Set(key, value);
    rig_.Mailboxes().PutToAll(event);
    thread_->Mailbox().ProcessEvents();
  }
  // The numbers of the pictures queued for the tile since the last call (-1: no number, or not at its frame's time),
  // and the width of the last.
  std::vector<int> Shown(int* width = nullptr) {
    std::vector<int> numbers;
    std::lock_guard hold(lock_);
    auto& queue = display_[0];
    while (!queue.empty()) {
      const LCommonInfo frame = queue.top();
      queue.pop();
      EXPECT_EQ(frame.source, IMAGE_SOURCE{2});
      if (frame.bitmap.IsEmpty()) {
        numbers.push_back(-2);
        continue;
      }
      const std::optional<int> number = NumberOf(*frame.bitmap.GetBitmap());
      const bool timed =
          number && std::abs((frame.time.Value() - TileAt(0, 0).Value()) * 86'400'000.0 - *number * 2000.0) < 0.5;
      numbers.push_back(timed ? *number : -1);
      if (width != nullptr) *width = frame.bitmap.GetBitmap()->Width();
    }
    return numbers;
  }

  RecordingRig rig_;
  DisplayQueues display_;
  GSysCriticalSection lock_;
  KDBaseThread::Owned<ThreadArchiveView> thread_;
};

TEST_F(StreamTileTest, ASeekAndStepsShowExactlyTheFrameAtEachTime) {
  // The tile's queue is kept in time order: each move's picture is taken before the next move.
  const auto seek = [&](const char* direction, std::optional<DateTime> at = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> parameters = {{"seek", direction}};
    if (at) parameters.emplace_back("at", DateTimeToDigits(*at));
    Send("kdm_archive_seek", parameters);
    const std::vector<int> shown = Shown();
    return shown.size() == 1 ? shown[0] : -3;
  };
  EXPECT_EQ(seek("1", TileAt(1, 1)), 30) << "10:01:00, past 10:00's end";
  EXPECT_EQ(seek("1", TileAt(0, 17, 999)), 8);
  std::vector<int> steps;
  for (const char* direction : {"1", "1", "1", "-1", "-1", "-1", "-1"}) steps.push_back(seek(direction));
  EXPECT_EQ(steps, (std::vector<int>{9, 10, 11, 10, 9, 8, 7})) << "over key frame 9 both ways";
  // Over the frames past 10:00's end into 10:01's first, and back.
  steps = {seek("1", TileAt(1, 10))};
  for (const char* direction : {"1", "-1", "-1"}) steps.push_back(seek(direction));
  EXPECT_EQ(steps, (std::vector<int>{35, 36, 35, 34}));
}

// The player window moves to a time (its slider, its time line) as the time and a direction: a standard camera's
// tile shows the frame shown at that time, also one kept past the minute before's end, where a maker's camera steps
// from the minute's edge in that direction.
TEST_F(StreamTileTest, TheWindowsMoveToATimeShowsAStandardCamerasFrameShownThen) {
  rig_.Settings().Put("camera1", "url", "rtsp://127.0.0.1:8554/main", true);
  for (const char* key : {"user", "password", "substream_url"}) rig_.Settings().Put("camera1", key, "", true);
  rig_.Settings().Put("camera1", "transport", "tcp", true);
  const struct {
    DateTime to;
    const char* direction;
    int shown;
  } cases[] = {
      {TileAt(1, 0), "1", 30},    // 10:01:00 lies in 10:00's frames past its end, before 10:01's first key frame
      {TileAt(0, 30), "-1", 15},  // back to 10:00:30, not to 10:00's last frame
      {TileAt(0, 0), "-1", 0},
  };
  for (const auto& c : cases) {
    Send("kdm_archive_params", {{"curr", DateTimeToDigits(c.to)}});
    Send("kdm_archive_seek", {{"seek", c.direction}, {"all", "1"}, {"to", DateTimeToDigits(c.to)}});
    EXPECT_EQ(Shown(), std::vector<int>{c.shown}) << c.to.Value();
  }
}

// A maker's camera ignores the time moved to: it steps from the minute's edge in the seek's direction, as before.
TEST_F(StreamTileTest, TheWindowsMoveToATimeStepsAMakersCameraFromTheMinutesEdge) {
  Send("kdm_archive_params", {{"curr", DateTimeToDigits(TileAt(0, 30))}});
  Send("kdm_archive_seek", {{"seek", "-1"}, {"all", "1"}, {"to", DateTimeToDigits(TileAt(0, 30))}});
  EXPECT_EQ(Shown(), std::vector<int>{35}) << "10:00's last frame, past its end";
}

TEST_F(StreamTileTest, TheQualityChoosesThePicturesScale) {
  for (const auto& [quality, width] : {std::pair{"0", 96}, std::pair{"1", 48}, std::pair{"2", 24}}) {
    Send("kdm_archive_params", {{"quality", quality}});
    Send("kdm_archive_seek", {{"seek", "1"}, {"at", DateTimeToDigits(TileAt(0, 20))}});
    int shown_width = 0;
    EXPECT_EQ(Shown(&shown_width), std::vector<int>{10}) << quality;
    EXPECT_EQ(shown_width, width) << quality;
  }
}

TEST_F(StreamTileTest, PlaysForwardAndBackwardEveryFrame) {
  Send("kdm_archive_rewind", {{"rewind", "-1"}});
  Send("kdm_archive_play", {{"play", "1"}});
  std::vector<int> shown = Shown();
  for (int pass = 0; pass < 200 && shown.size() < 60; ++pass) {
    thread_->Step();
    for (const int n : Shown()) shown.push_back(n);
  }
  std::vector<int> all;
  for (int n = 0; n < 60; ++n) all.push_back(n);
  EXPECT_EQ(shown, all);
  Send("kdm_archive_play", {{"play", "-1"}});
  shown.clear();
  for (int pass = 0; pass < 200 && shown.size() < 59; ++pass) {
    thread_->Step();
    for (const int n : Shown()) shown.push_back(n);
  }
  std::vector<int> back;
  for (int n = 58; n >= 0; --n) back.push_back(n);
  EXPECT_EQ(shown, back);
}

}  // namespace
}  // namespace kd::testing
