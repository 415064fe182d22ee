#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/decoding/tests/decoder_rig.h"
#include "client/decoding/thread_decompress.h"

namespace kd::testing {
namespace {

using RigSetup = std::function<void(DecoderRig&)>;

struct Outcome {
  bool displayed = false;
  bool analysed = false;
  bool decoded = false;  // the record that reached a queue holds a picture
  bool counted = false;  // kind 3, too old
  bool same_camera_next = false;
};

struct PolicyCase {
  const char* name;
  int cameras;
  RigSetup setup;  // after "kdm_idle" 0 and "show_change" all
  DecoderFrameSpec frame;
  Outcome expected;
  bool zoom_queue = false;
};

Outcome RunCase(const PolicyCase& c) {
  DecoderRig rig(c.cameras);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  rig.Offer("show_change", {{"regime", "all"}});
  decoder->Mailbox().ProcessEvents();
  if (c.setup) c.setup(rig);
  decoder->Mailbox().ProcessEvents();

  const auto& jpeg = SceneJpeg(320, 240, c.frame.camera);
  const std::span<const std::uint8_t> bytes =
      c.frame.status == kFrameHasPicture ? std::span<const std::uint8_t>(jpeg) : std::span<const std::uint8_t>();
  const LoaderInfo frame = rig.Frame(c.frame, bytes);
  if (c.zoom_queue) {
    rig.QueueZoom(frame);
  } else {
    rig.Queue(frame);
  }
  // A second frame of the camera waits behind it: it is taken in the same step only when the decoder
  // drains the camera again at once.
  DecoderFrameSpec follower = c.frame;
  follower.sequence = 2;
  follower.age_ms = 0;
  follower.zoom_id = 0;
  if (!c.zoom_queue) rig.Queue(rig.Frame(follower, jpeg));
  const std::int32_t dropped_before = rig.Statistic().Get(STATISTIC{3}, c.frame.camera);

  decoder->Step();

  Outcome outcome;
  for (const LCommonInfo& record : rig.DrainDisplay(c.frame.camera)) {
    if (record.sequence != 1 || record.camera != c.frame.camera) continue;
    outcome.displayed = true;
    outcome.decoded = outcome.decoded || !record.bitmap.IsEmpty();
  }
  for (const LCommonInfo& record : rig.DrainAnalysis()) {
    if (record.sequence != 1 || record.regime != c.frame.regime) continue;
    outcome.analysed = true;
    outcome.decoded = outcome.decoded || !record.bitmap.IsEmpty();
  }
  outcome.counted = rig.Statistic().Get(STATISTIC{3}, c.frame.camera) != dropped_before;
  outcome.same_camera_next = !c.zoom_queue && rig.CameraQueueSize(c.frame.camera) == 0;
  return outcome;
}

RigSetup Events(std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> events) {
  return [events](DecoderRig& rig) {
    for (const auto& [name, parameters] : events) rig.Offer(name, parameters);
  };
}

RigSetup Then(RigSetup a, RigSetup b) {
  return [a, b](DecoderRig& rig) {
    a(rig);
    b(rig);
  };
}

RigSetup Property(int camera, CAMERA_PROPERTY property, const char* value) {
  return [=](DecoderRig& rig) { rig.Settings().SetCameraProperty(camera, property, value); };
}

RigSetup AllCameras(CAMERA_PROPERTY property, const char* value) {
  return [=](DecoderRig& rig) {
    for (int c = 1; c <= rig.Settings().GetCameraCount(); ++c) rig.Settings().SetCameraProperty(c, property, value);
  };
}

DecoderFrameSpec Half(int camera) { return DecoderFrameSpec{.camera = camera}; }
DecoderFrameSpec Full(int camera) { return DecoderFrameSpec{.camera = camera, .regime = IMAGE_REGIME{1}}; }
DecoderFrameSpec Aged(DecoderFrameSpec spec, std::int64_t age) {
  spec.age_ms = age;
  return spec;
}

TEST(ThreadDecompressPolicyTest, DecodeOrDrop) {
  const Outcome shown{true, true, true, false, false};
  const Outcome not_shown{false, true, false, false, false};
  const RigSetup single2 = Events({{"show_change", {{"regime", "single"}, {"big_cam", "2"}}}});
  const RigSetup zooms =
      Events({{"kdm_zoom", {{"enabled", "1"}, {"id", "7"}}}, {"kdm_zoom", {{"enabled", "1"}, {"id", "9"}}}});
  const RigSetup archive3 = Events({{"kdm_archive_enabled", {{"cam", "3"}, {"enabled", "1"}}}});
  const RigSetup archive_off = Events({{"kdm_archive_enabled", {{"cam", "0"}, {"enabled", "0"}}}});
  const RigSetup full_res5 =
      Events({{"kdm_0860_full_res_enabled_on_all_cameras_mode", {{"cam", "5"}, {"enabled", "1"}}}});
  const RigSetup idle = Events({{"kdm_idle", {{"value", "1"}}}});
  const RigSetup save_mode = Events({{"kdm_set_camera_property", {{"property", "11"}, {"value", "1"}, {"cam", "1"}}}});
  DecoderFrameSpec four_sensor = Full(5);
  four_sensor.model = CAMERA_MODEL{8};
  DecoderFrameSpec recorded = Half(1);
  recorded.flags = kFrameForRecording;
  DecoderFrameSpec status = Half(1);
  status.status = kFrameCameraNotAvailable;
  // What a loader pushes for each sensor when a fetch due for recording fails: no bytes, the step's flag.
  DecoderFrameSpec lost_while_recording = Full(1);
  lost_while_recording.status = kFrameCameraNotAvailable;
  lost_while_recording.flags = kFrameForRecording;
  DecoderFrameSpec model1 = Half(1);
  model1.model = CAMERA_MODEL{1};
  DecoderFrameSpec zoom3{.camera = 3, .regime = IMAGE_REGIME{5}, .zoom_id = 7};
  DecoderFrameSpec zoom_closed{.camera = 1, .regime = IMAGE_REGIME{5}, .zoom_id = 8};

  const PolicyCase cases[] = {
      {"age exactly max_image_delay", 4, nullptr, Aged(Half(1), 1000), shown},
      {"1 ms older", 4, nullptr, Aged(Half(1), 1001), {false, true, false, true, true}},
      {"1 ms older, from the future", 4, nullptr, Aged(Half(1), -1001), {false, true, false, true, true}},
      {"model 1 at exactly max_image_delay", 4, nullptr, Aged(model1, 1000), not_shown},
      {"model 1 younger", 4, nullptr, Aged(model1, 999), shown},
      {"grid, display queue holding 4", 4, [](DecoderRig& r) { r.FillDisplay(1, 4); }, Half(1), shown},
      {"grid, display queue holding 5", 4, [](DecoderRig& r) { r.FillDisplay(1, 5); }, Half(1), not_shown},
      {"single view of 2: a half frame of 3", 4, single2, Half(3), not_shown},
      {"single view of 2: a zoom frame of 3 whose window is open", 4,
       Then(single2, Events({{"kdm_zoom", {{"enabled", "1"}, {"id", "7"}}}})), zoom3, shown, true},
      {"single view of 2: camera 2 with 8 queued", 4, Then(single2, [](DecoderRig& r) { r.FillDisplay(2, 8); }),
       Half(2), shown},
      {"single view of 2: camera 2 with 9 queued", 4, Then(single2, [](DecoderRig& r) { r.FillDisplay(2, 9); }),
       Half(2), not_shown},
      {"two zoom windows open: 16 queued", 4, Then(zooms, [](DecoderRig& r) { r.FillDisplay(1, 16); }), Half(1), shown},
      {"two zoom windows open: 17 queued", 4, Then(zooms, [](DecoderRig& r) { r.FillDisplay(1, 17); }), Half(1),
       not_shown},
      {"a zoom frame whose id is not open", 4, zooms, zoom_closed, not_shown, true},
      {"analysis queue holding 32", 4, [](DecoderRig& r) { r.FillAnalysis(32); }, Half(1), shown},
      {"analysis queue holding 33",
       4,
       [](DecoderRig& r) { r.FillAnalysis(33); },
       Half(1),
       {true, false, true, false, false}},
      {"recorded frame from a queue of 2, save mode on", 4, save_mode, recorded, {false, true, true, false, true}},
      {"recorded frame from a queue of 2, save mode off", 4, nullptr, recorded, {false, true, false, false, true}},
      {"recorded frame, backlog rule off", 4,
       Then(save_mode, Events({{"kdm_test_use_primary_queue_size", {{"use", "0"}}}})), recorded, shown},
      {"a status record while inactive", 4, idle, status, {true, false, false, false, false}},
      // Only the analysis queues frames for recording: a placeholder stays out of the archive.
      {"a not-available record due for recording, save mode on",
       4,
       save_mode,
       lost_while_recording,
       {true, false, false, false, true}},
      {"archive of 3 shown: live frame of 3", 4, archive3, Half(3), not_shown},
      {"archive of 3 shown: live frame of 2", 4, archive3, Half(2), shown},
      {"archive stopped: live frame of 3", 4, Then(archive3, archive_off), Half(3), shown},
      {"four-sensor full frame in the grid", 9, AllCameras(cmSAVE_INTERVAL, "100"), four_sensor, not_shown},
      {"four-sensor full resolution on 5: camera 5", 9, Then(AllCameras(cmSAVE_INTERVAL, "100"), full_res5),
       four_sensor, shown},
      {"four-sensor full resolution on 5: camera 8", 9, Then(AllCameras(cmSAVE_INTERVAL, "100"), full_res5),
       [&] {
         DecoderFrameSpec s = four_sensor;
         s.camera = 8;
         return s;
       }(),
       shown},
      {"four-sensor full resolution on 5: camera 9", 9, Then(AllCameras(cmSAVE_INTERVAL, "100"), full_res5),
       [&] {
         DecoderFrameSpec s = four_sensor;
         s.camera = 9;
         return s;
       }(),
       not_shown},
      {"four-sensor full resolution on 5, recording at 1000 ms: camera 5", 9, full_res5, four_sensor, shown},
      {"grid of 6, full frame, save_interval 1000", 6, nullptr, Full(1), not_shown},
      {"grid of 6, full frame, save_interval 100", 6, Property(1, cmSAVE_INTERVAL, "100"), Full(1), shown},
      {"grid of 4, full frame, save_interval 1000", 4, nullptr, Full(1), shown},
      {"inactive: a frame", 4, idle, Half(1), not_shown},
      {"inactive: a model-1 frame", 4, idle, model1, shown},
      {"video not accepted: decoded for analysis alone",
       4,
       Events({{"kdm_test_video_accept", {{"value", "0"}}}}),
       Half(1),
       {false, true, true, false, false}},
      {"decoding not accepted",
       4,
       Events({{"kdm_test_decompress_accept", {{"value", "0"}}}}),
       Half(1),
       {false, true, false, false, false}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = RunCase(c);
    EXPECT_EQ(got.displayed, c.expected.displayed);
    EXPECT_EQ(got.analysed, c.expected.analysed);
    EXPECT_EQ(got.decoded, c.expected.decoded);
    EXPECT_EQ(got.counted, c.expected.counted);
    EXPECT_EQ(got.same_camera_next, c.expected.same_camera_next);
  }
}

// A camera number outside 1..count indexes no queue: the frame is dropped, logged once per number, and
// nothing else changes.
TEST(ThreadDecompressPolicyTest, FramesOfUnknownCamerasAreDropped) {
  DecoderRig rig(4);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  decoder->Mailbox().ProcessEvents();
  const auto& jpeg = SceneJpeg(320, 240);
  for (int camera : {0, 5, 0, 5}) {
    DecoderFrameSpec spec = Half(camera);
    spec.status = camera == 0 ? kFrameCameraNotAvailable : kFrameHasPicture;
    LoaderInfo frame = rig.Frame(spec, camera == 0 ? std::span<const std::uint8_t>() : std::span(jpeg));
    // A loader's record of camera 0 still travels in a queue of its own camera.
    std::lock_guard hold(rig.fifos_lock);
    rig.fifos[1].push(frame);
  }
  for (int i = 0; i < 4; ++i) decoder->Step();
  EXPECT_EQ(rig.CameraQueueSize(2), 0u);
  for (int camera = 1; camera <= 4; ++camera) EXPECT_TRUE(rig.DrainDisplay(camera).empty()) << camera;
  EXPECT_TRUE(rig.DrainAnalysis().empty());
  const std::string log = rig.Root().LogText();
  for (const char* line : {"frames of camera 0 dropped", "frames of camera 5 dropped"}) {
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kd::testing
