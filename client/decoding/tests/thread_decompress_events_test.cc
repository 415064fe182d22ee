/*
 * Checks how events and settings steer a ThreadDecompress, judged by what happens to queued frames
 * and not by looking into its state. Most tests offer events through the rig, let the mailbox
 * handle them, queue frames, call Step by hand and then drain the display, analysis or message
 * queue. One test builds the decoder directly on the rig's queues and lets it run on its own
 * thread. The last two tests follow the order in which a step takes zoom and camera frames, and
 * the interval it leaves for the next one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/core/client_parts.h"
#include "client/decoding/tests/decoder_rig.h"
#include "client/decoding/thread_decompress.h"
#include "foundation/date_time.h"

namespace kd::testing {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Whether a recording frame that the display does not want is still decoded: the camera's save mode.
bool DecodedForRecording(DecoderRig& rig, DecoderRig::Decoder& decoder, int camera) {
  // Going idle removes the display as a reason to decode, so a picture in the analysis record can
  // only come from the camera's save mode.
  rig.Offer("kdm_idle", {{"value", "1"}});
  decoder->Mailbox().ProcessEvents();
  rig.Queue(rig.Frame(DecoderFrameSpec{.camera = camera, .flags = kFrameForRecording}, SceneJpeg(320, 240)));
  decoder->Step();
  const auto analysed = rig.DrainAnalysis();
  EXPECT_EQ(analysed.size(), 1u);
  // The record arrives either way; what tells the cases apart is whether it holds a decoded
  // picture. The test for an empty list keeps the index valid when the count above has failed.
  return !analysed.empty() && !analysed[0].bitmap.IsEmpty();
}

TEST(ThreadDecompressEventsTest, SaveModeEvents) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Parameters>> events;
    bool decoded;
  };
  // Most cases first switch the mode on with this event, so that a later default either visibly
  // clears it or is seen to be ignored.
  const Parameters on = {{"property", "11"}, {"value", "1"}, {"cam", "2"}};
  // A fraction such as 2.5 is accepted and counts as on. With four cameras, 0 and 5 are the
  // numbers just outside the range.
  const Case cases[] = {
      {"property 11 = 1", {{"kdm_set_camera_property", on}}, true},
      {"property 11 = 2.5", {{"kdm_set_camera_property", {{"property", "11"}, {"value", "2.5"}, {"cam", "2"}}}}, true},
      {"property 11 = default",
       {{"kdm_set_camera_property", on},
        {"kdm_set_camera_property", {{"property", "11"}, {"value", "default"}, {"cam", "2"}}}},
       false},
      {"property 11 without a value", {{"kdm_set_camera_property", {{"property", "11"}, {"cam", "2"}}}}, false},
      {"another property", {{"kdm_set_camera_property", {{"property", "10"}, {"value", "1"}, {"cam", "2"}}}}, false},
      {"the default for camera 2",
       {{"kdm_set_camera_property", on}, {"kdm_set_deflt_camera_properties", {{"cam", "2"}}}},
       false},
      {"the default for camera 0 is ignored",
       {{"kdm_set_camera_property", on}, {"kdm_set_deflt_camera_properties", {{"cam", "0"}}}},
       true},
      {"the default for count + 1 is ignored",
       {{"kdm_set_camera_property", on}, {"kdm_set_deflt_camera_properties", {{"cam", "5"}}}},
       true},
      {"the default without a camera is ignored",
       {{"kdm_set_camera_property", on}, {"kdm_set_deflt_camera_properties", {}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRig rig(4);
    auto decoder = rig.MakeDecoder();
    for (const auto& [name, parameters] : c.events) rig.Offer(name, parameters);
    decoder->Mailbox().ProcessEvents();
    EXPECT_EQ(DecodedForRecording(rig, decoder, 2), c.decoded);
    // Even the events without a value or a camera pass without a message.
    EXPECT_TRUE(rig.TakePrints().empty());
  }
}

TEST(ThreadDecompressEventsTest, TheSettingsSaveModeIsReadAtConstruction) {
  DecoderRig rig(4);
  // The setting has to be written before MakeDecoder. Camera 4 is left without it as the contrast.
  rig.Settings().SetCameraProperty(3, cmSAVE_MODE, "2");
  auto decoder = rig.MakeDecoder();
  EXPECT_TRUE(DecodedForRecording(rig, decoder, 3));
  EXPECT_FALSE(DecodedForRecording(rig, decoder, 4));
}

TEST(ThreadDecompressEventsTest, IdleEmptiesEveryDisplayQueue) {
  DecoderRig rig(4);
  auto decoder = rig.MakeDecoder();
  // Each queue gets as many records as its camera's number, so the 3 found below for camera 3
  // shows that value 0 left the queue alone.
  for (int camera = 1; camera <= 4; ++camera) rig.FillDisplay(camera, camera);
  rig.Offer("kdm_idle", {{"value", "0"}});
  decoder->Mailbox().ProcessEvents();
  EXPECT_EQ(rig.DrainDisplay(3).size(), 3u);
  rig.Offer("kdm_idle", {{"value", "1"}});
  decoder->Mailbox().ProcessEvents();
  // Camera 3 was drained above; the queues of cameras 1, 2 and 4 still held records until the idle
  // event came.
  for (int camera = 1; camera <= 4; ++camera) EXPECT_TRUE(rig.DrainDisplay(camera).empty()) << camera;
}

TEST(ThreadDecompressEventsTest, ZoomWindowsOpenAndClose) {
  DecoderRig rig(4);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  // State carries over between calls on the same decoder. Exactly one record is asked for, so a
  // zoom frame left waiting by an earlier call would show up as a second one and fail.
  const auto shown = [&](const std::vector<Parameters>& zooms) {
    for (const Parameters& p : zooms) rig.Offer("kdm_zoom", p);
    decoder->Mailbox().ProcessEvents();
    rig.QueueZoom(rig.Frame(DecoderFrameSpec{.regime = IMAGE_REGIME{5}, .zoom_id = 4}, SceneJpeg(320, 240)));
    decoder->Step();
    return rig.DrainDisplay(1).size() == 1;
  };
  EXPECT_FALSE(shown({}));
  EXPECT_TRUE(shown({{{"enabled", "1"}, {"id", "4"}}}));
  EXPECT_FALSE(shown({{{"enabled", "0"}, {"id", "4"}}}));
}

// A bad parameter is refused for that one event: its text reaches the message window and the state stays.
TEST(ThreadDecompressEventsTest, BadParametersAreRefusedForTheirEvent) {
  DecoderRig rig(4);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  // The four events from here on lack the value, hold text, hold a fraction, and switch a setting
  // that is accepted without a message; hence three texts for four events, in the order offered.
  rig.Offer("kdm_idle", {});
  rig.Offer("kdm_idle", {{"value", "x"}});
  rig.Offer("kdm_zoom", {{"enabled", "1.5"}, {"id", "1"}});
  rig.Offer("kdm_test_use_intel_ipp", {{"value", "1"}});
  decoder->Mailbox().ProcessEvents();
  EXPECT_EQ(rig.TakePrints(), (std::vector<std::string>{"key: \"value\" not found", "'x' is not a valid integer value",
                                                        "'1.5' is not a valid integer value"}));
  // The first event had ended idling. The frame is still shown, so the refused idle events did not
  // change that.
  rig.Queue(rig.Frame(DecoderFrameSpec{}, SceneJpeg(320, 240)));
  decoder->Step();
  EXPECT_EQ(rig.DrainDisplay(1).size(), 1u);
}

TEST(ThreadDecompressEventsTest, SettingsThatAreNoNumberAreWrittenBack) {
  // Two values are no numbers and must be replaced by 1000 and 2 in the settings themselves; the
  // valid picture quality is left as it is.
  DecoderRig rig(4, "[test]\r\nmax_image_delay=abc\r\nall_cameras_quality=x\r\n[picture]\r\nquality=2\r\n");
  auto decoder = rig.MakeDecoder();
  EXPECT_EQ(rig.Settings().Get("test", "max_image_delay"), "1000");
  EXPECT_EQ(rig.Settings().Get("test", "all_cameras_quality"), "2");
  EXPECT_EQ(rig.Settings().Get("picture", "quality"), "2");
  EXPECT_NE(rig.Root().LogText().find("\"abc\" is not a number"), std::string::npos);
  // 1000 ms is the limit in use.
  rig.Offer("kdm_idle", {{"value", "0"}});
  decoder->Mailbox().ProcessEvents();
  // The limit is inclusive: 1000 ms old is still shown, 1001 ms is not. Separate cameras let one
  // step handle both frames.
  rig.Queue(rig.Frame(DecoderFrameSpec{.age_ms = 1000}, SceneJpeg(320, 240)));
  rig.Queue(rig.Frame(DecoderFrameSpec{.camera = 2, .age_ms = 1001}, SceneJpeg(320, 240)));
  decoder->Step();
  EXPECT_EQ(rig.DrainDisplay(1).size(), 1u);
  EXPECT_TRUE(rig.DrainDisplay(2).empty());
}

// The engine's worker start makes a decoder from its queues as ClientParts::MakeDecoder receives them; the
// decoder starts suspended and inactive, with a first interval of 15 ms.
TEST(ThreadDecompressEventsTest, MadeAsTheWorkerStartMakesIt) {
  DecoderRig rig(4);
  // The parameter types are the point here: the queues and locks come in by reference, are handed
  // on as pointers, and the result must convert to ClientParts::Worker.
  const auto make = [&](GLog* log, KDSetup* settings, KDStatistic* statistic, FrameFifos& frames,
                        GSysCriticalSection& frames_lock, int four, PrimaryQueueZoom& zoom, AnalysisQueue& analysis,
                        GSysCriticalSection& analysis_lock, DisplayQueues& display,
                        GSysCriticalSection& display_lock) -> ClientParts::Worker {
    return KDBaseThread::Create<ThreadDecompress>(log, settings, statistic, &frames, &frames_lock,
                                                  static_cast<unsigned>(four), &zoom, &analysis, &analysis_lock,
                                                  &display, &display_lock);
  };
  ClientParts::Worker worker = make(&rig.Root().Log(), &rig.Settings(), &rig.Statistic(), rig.fifos, rig.fifos_lock, 4,
                                    rig.zoom, rig.analysis, rig.analysis_lock, rig.display, rig.display_lock);
  EXPECT_EQ(worker->GetClassName(), "ThreadDecompress");
  EXPECT_TRUE(worker->IsInactive());
  EXPECT_EQ(worker->GetInterval(), 15u);
  worker->Activate();
  rig.Offer("kdm_idle", {{"value", "0"}});
  // This decoder ages frames by the real clock.
  LoaderInfo frame = rig.Frame(DecoderFrameSpec{}, SceneJpeg(320, 240));
  // The frame needs a present time, or its age by the real clock could exceed the delay limit.
  frame.time = DateTime::Now();
  rig.Queue(frame);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<LCommonInfo> shown;
  // The worker runs on its own thread, so the display queue is polled; the deadline makes a
  // missing frame fail the count instead of hanging.
  while (shown.empty() && std::chrono::steady_clock::now() < deadline) {
    shown = rig.DrainDisplay(1);
    std::this_thread::yield();
  }
  EXPECT_EQ(shown.size(), 1u);
}

TEST(ThreadDecompressPassesTest, ZoomFramesKeepTheStepGoing) {
  // The rig has four cameras, so three zoom frames end before the turn is back at camera 1, while
  // six lead through cameras 1, 2, 3, 4, 1, 2 and take its second frame as well.
  for (const int zooms : {3, 6}) {
    SCOPED_TRACE(zooms);
    DecoderRig rig(4);
    auto decoder = rig.MakeDecoder();
    rig.Offer("kdm_zoom", {{"enabled", "1"}, {"id", "1"}});
    rig.Offer("kdm_idle", {{"value", "0"}});
    decoder->Mailbox().ProcessEvents();
    const auto& jpeg = SceneJpeg(320, 240);
    for (int i = 0; i < zooms; ++i) {
      rig.QueueZoom(rig.Frame(DecoderFrameSpec{.camera = 2, .regime = IMAGE_REGIME{5}, .zoom_id = 1}, jpeg));
    }
    rig.Queue(rig.Frame(DecoderFrameSpec{.sequence = 1}, jpeg));
    rig.Queue(rig.Frame(DecoderFrameSpec{.sequence = 2}, jpeg));
    decoder->Step();
    EXPECT_TRUE(rig.zoom.Empty());
    // One zoom frame per pass: with more zoom frames than cameras the turn comes back to camera 1.
    EXPECT_EQ(rig.CameraQueueSize(1), zooms > 4 ? 0u : 1u);
    // Zoom frames are shown in the queue of the camera they came from, here camera 2, and none is
    // lost.
    EXPECT_EQ(rig.DrainDisplay(2).size(), static_cast<std::size_t>(zooms));
  }
}

TEST(ThreadDecompressPassesTest, EveryStepServesEachCameraOnceFromCameraOne) {
  DecoderRig rig(4);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  decoder->Mailbox().ProcessEvents();
  // A step that finds nothing to do sets the waiting interval of 15 ms.
  decoder->Step();
  EXPECT_EQ(decoder->GetInterval(), 15u);
  const auto& jpeg = SceneJpeg(320, 240);
  for (int camera = 1; camera <= 4; ++camera) {
    for (int i = 1; i <= 2; ++i) rig.Queue(rig.Frame(DecoderFrameSpec{.camera = camera, .sequence = i}, jpeg));
  }
  // The numbers are the frames left per camera after each step: two queued, one taken per step, so
  // 1 and then 0.
  for (const std::size_t left : {1u, 0u}) {
    decoder->Step();
    // The interval is 0 even after the step that empties the queues. Only the next step, which
    // finds no frame, brings back the 15 ms.
    EXPECT_EQ(decoder->GetInterval(), 0u);
    for (int camera = 1; camera <= 4; ++camera) {
      EXPECT_EQ(rig.CameraQueueSize(camera), left) << camera;
      EXPECT_EQ(rig.DrainDisplay(camera).size(), 1u) << camera;
    }
  }
  decoder->Step();
  EXPECT_EQ(decoder->GetInterval(), 15u);
}

}  // namespace
}  // namespace kd::testing
