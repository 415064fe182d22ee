/*
 * Checks which settings the analyzer accepts or corrects when built, which stores and queues a
 * frame reaches under each save mode, regime and model, and what the events change and answer.
 * Apart from one test that activates the thread, the analyzer works on the test's own thread, so a
 * Run or Offer is finished before the next line. Reading a queue through the rig empties it, and
 * tests use that to discard what their preparation left. A queue looked at directly is held under
 * its lock, released again before the next step.
 */
#include "client/motion/analyzer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/motion/tests/analyzer_rig.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using ::testing::HasSubstr;

using testing::AnalyzerRig;
using testing::kFull;
using testing::kHalf;
using testing::kZoom;
using testing::Texture;

TEST(AnalyzerConstruction, SetsSpoolGridAndMasksFromTheSettings) {
  // The 200 rows are refused and become 40 while the 5 columns stand, and camera 1's mask then has
  // to fit the resulting grid.
  AnalyzerRig rig("[motion]\r\nrow=200\r\ncolumn=5\r\n[camera2]\r\nmatrix=FFF\r\n");
  rig.Settings().SetCameraProperty(1, cmMATRIX, "03FF");
  rig.Build();
  // The rig's spool starts at 0; building the analyzer brings it to 10.
  EXPECT_EQ(rig.spool.GetSize(), 10);
  EXPECT_EQ(rig.Thread().Detector().GetRows(), 40);
  EXPECT_EQ(rig.Thread().Detector().GetColumns(), 5);
  // With false as its last argument Put leaves the stored value alone and returns it, so the "x"
  // is a filler and the call is a read.
  EXPECT_EQ(rig.Settings().Put("motion", "row", "x", false), "40") << "the bad value is written over";
  EXPECT_THAT(rig.LogText(), HasSubstr("\"row\" = \"200\""));
  // 5 x 40 = 200 cells, a multiple of four: camera 1's short text is not in the form and is replaced.
  EXPECT_EQ(rig.Settings().GetCameraProperty(1, cmMATRIX), std::string(50, 'F'));
  EXPECT_EQ(rig.Thread().Detector().GetMatrix(1), std::string(50, 'F'));
}

TEST(AnalyzerConstruction, KeepsAStoredMaskInTheDetectorsForm) {
  // 5 x 3 = 15 cells: the detector's four-digit form with a three-cell first digit.
  AnalyzerRig rig("[motion]\r\nrow=3\r\ncolumn=5\r\n[camera1]\r\nmatrix=03FF\r\n[camera2]\r\nmatrix=3FF\r\n");
  // Four digits hold 3 + 4 + 4 + 4 = 15 cells, which makes 7FFF the full mask. Camera 2's text has
  // the same value as camera 1's, but its missing leading zero gets it replaced.
  rig.Build();
  EXPECT_EQ(rig.Thread().Detector().GetMatrix(1), "03FF");
  EXPECT_EQ(rig.Settings().GetCameraProperty(1, cmMATRIX), "03FF");
  EXPECT_EQ(rig.Settings().GetCameraProperty(2, cmMATRIX), "7FFF") << "three digits are not the form";
}

TEST(AnalyzerRouting, SaveModeDecidesDetectionAndRecording) {
  // The field moved picks the block's place in the last frame; motion_flag is compared only where
  // a frame is recorded.
  struct Case {
    const char* name;
    int save_mode;
    int device;
    std::uint16_t flags;
    bool moved;
    bool recorded;
    bool motion_flag;
    bool event;
  };
  const Case cases[] = {
      {"mode 0 records, no detection", 0, 0, kFrameForRecording, true, true, false, false},
      {"mode 1 records and marks", 1, 0, kFrameForRecording, true, true, true, true},
      {"mode 2 still", 2, 0, kFrameForRecording, false, false, false, false},
      {"mode 2 moved", 2, 0, kFrameForRecording, true, true, true, true},
      // The camera detects: a moved block is not the client's business, the loader's 0x40 decides.
      {"mode 2 camera-side with 0x40", 2, 1, kFrameForRecording | kFrameMotion, true, true, true, false},
      {"mode 2 camera-side moved without 0x40", 2, 1, kFrameForRecording, true, false, false, false},
      {"mode 2 camera-side 0x40 alone", 2, 1, kFrameMotion, true, false, true, false},
      {"mode 7 as 0", 7, 0, kFrameForRecording, true, true, false, false},
      {"not for recording", 1, 0, 0, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig("[camera1]\r\nmd_device=" + std::to_string(c.device) + "\r\n");
    rig.AttachedAs(1, 4);
    // Written as an operator would, past the settings' range check.
    rig.Settings().Put("camera1", "save_mode", std::to_string(c.save_mode), true);
    rig.Build();
    // Motion pictures are queued for the shown camera, which the last check of the loop depends
    // on.
    rig.Offer("kdm_show_motion", {{"cam", "1"}});
    const LCommonInfo still = rig.Frame(1, kFrameForRecording, AnalyzerRig::Block(40));
    // The same frame twice gives the detector a picture to compare with. What these two frames
    // recorded, sent and queued is cleared before the frame under test.
    rig.Run(still);
    rig.Run(still);
    rig.Recorded('D');
    rig.Sent();
    {
      std::lock_guard hold(rig.motion_lock);
      rig.motion[0] = TimeOrderedQueue<LVideoMotionInfo>();
    }
    // A block at column 200 instead of 40 is the motion; a block still at 40 is the quiet case.
    rig.Run(rig.Frame(1, c.flags, AnalyzerRig::Block(c.moved ? 200 : 40)));
    const std::vector<LoaderInfo> recorded = rig.Recorded('D');
    ASSERT_EQ(recorded.size(), c.recorded ? 1U : 0U);
    if (c.recorded) {
      EXPECT_EQ((recorded[0].flags & kFrameMotion) != 0, c.motion_flag);
    }
    EXPECT_EQ(rig.Sent(), c.event ? std::vector<std::string>{"motion 1"} : std::vector<std::string>{});
    // Half-size frames of this camera are published in latest[1] in every case, including those
    // that are not recorded.
    EXPECT_EQ(rig.latest[1]->Get(1).time.Value(), rig.latest[1]->GetTime(1).Value());
    EXPECT_FALSE(rig.latest[1]->Get(1).bitmap.IsEmpty()) << "published";
    const bool analysed = c.save_mode == 1 || c.save_mode == 2;
    std::lock_guard hold(rig.motion_lock);
    // Modes 0 and 7 queue no motion picture. Modes 1 and 2 queue one for a frame meant for
    // recording even when it is still or is not recorded in the end.
    EXPECT_EQ(rig.motion[0].empty(), !analysed || (c.flags & kFrameForRecording) == 0);
  }
  AnalyzerRig rig;
  rig.Settings().Put("camera1", "save_mode", "7", true);
  rig.Build();
  // Two frames meet the unknown mode, so a message written per frame would show up as a second
  // occurrence.
  rig.Run(rig.Frame(1, kFrameForRecording));
  rig.Run(rig.Frame(1, kFrameForRecording));
  const std::string log = rig.LogText();
  EXPECT_THAT(log, HasSubstr("undefined save regime 7"));
  EXPECT_EQ(log.find("undefined save regime 7"), log.rfind("undefined save regime 7")) << "once per camera";
}

TEST(AnalyzerRouting, MotionEventAtMostOnceASecond) {
  AnalyzerRig rig("[camera1]\r\nsave_mode=1\r\n");
  rig.Build();
  const LCommonInfo still = rig.Frame(1, kFrameForRecording, AnalyzerRig::Block(40));
  rig.Run(still);
  rig.Run(still);
  rig.Sent();
  rig.Recorded('D');
  int x = 40;
  // Frame adds a tick of its own, so the moved frames lie 601 and then 402 ticks apart. The second
  // comes 601 ticks after the first event and stays silent; the third comes 1003 ticks after it
  // and is sent, which makes two events.
  for (int gap : {0, 600, 401}) {
    rig.Clock().Advance(Clock::Ticks{gap});
    // The block has to jump every time, since a frame equal to the one before shows no motion.
    x = x == 40 ? 200 : 40;
    rig.Run(rig.Frame(1, kFrameForRecording, AnalyzerRig::Block(x)));
  }
  // Only the event is held back: the frame in the middle carries the motion flag too.
  for (const LoaderInfo& frame : rig.Recorded('D')) EXPECT_NE(frame.flags & kFrameMotion, 0);
  EXPECT_EQ(rig.Sent(), (std::vector<std::string>{"motion 1", "motion 1"}));
}

TEST(AnalyzerRouting, RegimesAndModelsChooseTheStore) {
  AnalyzerRig rig;
  rig.Build();
  LCommonInfo zoomed = rig.Frame(1, kFrameForRecording, Texture, kZoom);
  rig.Run(zoomed);
  // A zoomed frame is kept by camera and zoom in its own store and leaves latest[0] empty, yet it
  // is recorded on the camera's drive as usual.
  EXPECT_NO_THROW(rig.zoom.Get(1, zoomed.zoom));
  EXPECT_TRUE(rig.latest[0]->Get(1).stream.IsEmpty());
  EXPECT_EQ(rig.Recorded('D').size(), 1U);

  // The model overrides the regime here: this half-size frame lands in latest[0], not in
  // latest[1]. With flags 0 it is published without being meant for recording.
  LCommonInfo model1 = rig.Frame(2, 0, Texture, kHalf);
  model1.model = CAMERA_MODEL{1};
  rig.Run(model1);
  EXPECT_FALSE(rig.latest[0]->Get(2).bitmap.IsEmpty());
  EXPECT_TRUE(rig.latest[1]->Get(2).bitmap.IsEmpty());

  // The recording flag is set as well, so it is the photo flag that keeps this frame out of the
  // store and out of drive E's queue.
  rig.Run(rig.Frame(3, kFrameForRecording | kFramePhoto, Texture, kFull));
  EXPECT_TRUE(rig.latest[0]->Get(3).bitmap.IsEmpty()) << "a photo is not published";
  EXPECT_TRUE(rig.Recorded('E').empty());
}

TEST(AnalyzerRouting, FullRecordingQueueDropsAndSaysSo) {
  AnalyzerRig rig;
  rig.Build();
  // Nothing reads the queue meanwhile, so it fills to exactly the limit and the two frames after
  // the loop are dropped.
  for (std::size_t i = 0; i < Analyzer::kRecordingLimit; ++i) rig.Run(rig.Frame(1, kFrameForRecording));
  rig.Run(rig.Frame(1, kFrameForRecording));
  rig.Run(rig.Frame(1, kFrameForRecording));
  {
    // The block ends before Recorded is called, because Recorded takes the same lock.
    std::lock_guard hold(rig.recording_lock);
    EXPECT_EQ(rig.recording['D'].size(), Analyzer::kRecordingLimit);
  }
  EXPECT_THAT(rig.LogText(), HasSubstr("recording queue of drive D full, 1 frame(s) dropped"));
  // The flush marker is let in above the limit, which gives the limit plus one entry. It comes out
  // last, behind the frames that were already waiting.
  rig.Offer("kdm_archive_disk_changed", {{"disks", "DE"}});
  std::vector<LoaderInfo> frames = rig.Recorded('D');
  ASSERT_EQ(frames.size(), Analyzer::kRecordingLimit + 1);
  EXPECT_EQ(frames.back().flags, kFrameFlushMarker);
  EXPECT_EQ(frames.back().camera, 0);
  // Recorded emptied the queue, so there is room for a new frame.
  rig.Run(rig.Frame(1, kFrameForRecording));
  EXPECT_EQ(rig.Recorded('D').size(), 1U) << "accepted again";
}

TEST(AnalyzerRouting, DriveWithoutRecorderIsNotRecorded) {
  AnalyzerRig rig;
  // The analyzer works on this same map. The size check below fails if looking up drive E by
  // indexing puts an empty queue back.
  rig.recording.erase('E');  // camera 3's drive has no recorder
  rig.Build();
  rig.Run(rig.Frame(3, kFrameForRecording));
  rig.Run(rig.Frame(3, kFrameForRecording));
  std::lock_guard hold(rig.recording_lock);
  EXPECT_EQ(rig.recording.size(), 1U) << "no queue made";
  const std::string log = rig.LogText();
  EXPECT_THAT(log, HasSubstr("camera 3: no recorder for drive E"));
  EXPECT_EQ(log.find("no recorder"), log.rfind("no recorder"));
}

TEST(AnalyzerRouting, ShownCameraFeedsAtMostFourMotionPictures) {
  // Save mode 1 is needed because the default mode 0 queues no motion pictures.
  AnalyzerRig rig("[camera3]\r\nsave_mode=1\r\n");
  rig.Build();
  rig.Offer("kdm_show_motion", {{"cam", "3"}});
  for (int i = 0; i < 6; ++i) rig.Run(rig.Frame(3, kFrameForRecording));
  {
    std::lock_guard hold(rig.motion_lock);
    EXPECT_EQ(rig.motion[0].size(), Analyzer::kMotionPictureLimit);
    rig.motion[0] = TimeOrderedQueue<LVideoMotionInfo>();
  }
  // Camera 0 stands for no camera shown, so the next frame queues nothing although camera 3 is
  // still analysed.
  rig.Offer("kdm_show_motion", {{"cam", "0"}});
  rig.Run(rig.Frame(3, kFrameForRecording));
  std::lock_guard hold(rig.motion_lock);
  EXPECT_TRUE(rig.motion[0].empty());
}

// The cells that come with a motion picture: the detector's largest object in display mode 2, the camera's
// own motion block behind the JPEG for a camera that detects itself, nothing for a model without a block.
TEST(AnalyzerRouting, MotionPictureCellsComeFromTheDetectorOrTheCamerasBlock) {
  // Returns the cells of the one picture this frame produces. The queue is cleared first, or a
  // picture from an earlier frame could be on top; if no picture came, the result is an empty
  // list, because top must not be called on an empty queue.
  const auto picture_cells = [](AnalyzerRig& rig, LCommonInfo frame) {
    {
      std::lock_guard hold(rig.motion_lock);
      rig.motion[0] = TimeOrderedQueue<LVideoMotionInfo>();
    }
    rig.Run(frame);
    std::lock_guard hold(rig.motion_lock);
    EXPECT_EQ(rig.motion[0].size(), 1U);
    return rig.motion[0].empty() ? std::vector<Ordinate>{} : rig.motion[0].top().points;
  };
  {
    SCOPED_TRACE("display mode 2");
    AnalyzerRig rig("[camera1]\r\nsave_mode=1\r\n");
    rig.Build();
    rig.Offer("kdm_show_motion", {{"cam", "1"}});
    rig.Offer("motion_set", {{"cam", "1"}, {"regime_show", "2"}});
    const LCommonInfo still = rig.Frame(1, kFrameForRecording, AnalyzerRig::Block(40));
    // This run only gives the detector its first picture. The repeat below then shows no object,
    // and the block moved to column 200 does.
    rig.Run(still);
    EXPECT_TRUE(picture_cells(rig, still).empty()) << "no object";
    EXPECT_FALSE(picture_cells(rig, rig.Frame(1, kFrameForRecording, AnalyzerRig::Block(200))).empty());
  }
  struct Case {
    const char* name;
    int model;
    int shift;  // where the loader put the camera's 64 motion bytes behind the JPEG
    std::vector<Ordinate> cells;
  };
  // The 64 bytes are eight rows of eight cells, and a cell is written as column, row: byte 3 is
  // {3, 0} and byte 17 = 2 * 8 + 1 is {1, 2}.
  const Case cases[] = {
      {"shift 16", 4, 16, {{3, 0}, {1, 2}}},
      {"shift 21", 6, 21, {{3, 0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzerRig rig("[camera1]\r\nsave_mode=1\r\nmd_device=1\r\nmd_count_level=50\r\n");
    rig.AttachedAs(1, c.model);
    rig.Build();
    rig.Offer("kdm_show_motion", {{"cam", "1"}});
    LCommonInfo frame = rig.Frame(1, kFrameForRecording);
    // Room for the four JPEG bytes, the gap and the block: 4 + 16 + 64 = 84 bytes for shift 16 and
    // 89 for shift 21.
    KdStream stream(4 + c.shift + 64);
    GMemoryStream& bytes = *stream.GetStream()->GetStream();
    bytes.Write("jpeg", 4);
    // At or over the threshold of 50: the cells 3 and 17 of the block.
    char* const spare = bytes.GetBuffer() + 4;
    // All bytes behind the JPEG start at 49, one below the threshold, so only the two set next can
    // count, and reading from a wrong shift gives other cells than expected.
    std::fill(spare, bytes.GetBuffer() + bytes.GetCapacity(), char{49});
    spare[c.shift + 3] = 50;
    // Where char is signed this byte is negative, so the cell appears only if the analyzer
    // compares it as unsigned.
    spare[c.shift + 17] = static_cast<char>(255);
    frame.stream = std::move(stream);
    EXPECT_EQ(picture_cells(rig, frame), c.cells);
  }
}

TEST(AnalyzerEvents, BadPropertyValuesAreRefusedAndTheThreadGoesOn) {
  AnalyzerRig rig;
  rig.Build();
  // The refused 999 leaves both the detector and the stored setting at the rig's 10. The 30 sent
  // afterwards shows that property 62 does reach the detector.
  rig.Offer("kdm_set_camera_property", {{"property", "62"}, {"cam", "1"}, {"value", "999"}});
  EXPECT_EQ(rig.Thread().Detector().GetTrigger(1), 10);
  EXPECT_EQ(rig.Settings().GetCameraProperty(1, cmMOTION_TRIGGER), "10");
  rig.Offer("kdm_set_camera_property", {{"property", "62"}, {"cam", "1"}, {"value", "30"}});
  EXPECT_EQ(rig.Thread().Detector().GetTrigger(1), 30);

  // Each event spoils one parameter: a value that is no number, a camera that is no number, camera
  // 0, and an unreadable value for another property.
  const std::vector<std::vector<std::pair<std::string, std::string>>> bad = {
      {{"property", "11"}, {"cam", "1"}, {"value", "abc"}},
      {{"property", "11"}, {"cam", "x"}, {"value", "1"}},
      {{"property", "11"}, {"cam", "0"}, {"value", "1"}},
      {{"property", "30"}, {"cam", "1"}, {"value", "zz"}},
  };
  for (const auto& parameters : bad) rig.Offer("kdm_set_camera_property", parameters);
  rig.Offer("kdm_show_motion", {{"cam", "x"}});
  EXPECT_EQ(rig.Settings().GetCameraProperty(1, cmSAVE_MODE), "0");
  const std::string log = rig.LogText();
  EXPECT_THAT(log, HasSubstr("camera 0 is out of range"));
  EXPECT_THAT(log, HasSubstr("kdm_show_motion refused"));

  // Property 11 is the save mode. Two equal frames show no motion and would both be recorded under
  // mode 0, so an empty queue proves that the new mode is used.
  rig.Offer("kdm_set_camera_property", {{"property", "11"}, {"cam", "1"}, {"value", "2"}});
  rig.Run(rig.Frame(1, kFrameForRecording));
  rig.Run(rig.Frame(1, kFrameForRecording));
  EXPECT_TRUE(rig.Recorded('D').empty()) << "save mode 2 in force";
}

TEST(AnalyzerEvents, PhotoTimestampIsRecordedPerCameraAndBadOnesAreRefused) {
  AnalyzerRig rig;
  rig.Build();
  // Unlike the camera properties above, this event accepts camera 0, which has a value of its own:
  // setting it leaves camera 1 at nullopt.
  rig.Offer("kdm_photo_timestamp", {{"cam", "2"}, {"value", "1"}});
  rig.Offer("kdm_photo_timestamp", {{"cam", "0"}, {"value", "0"}});
  EXPECT_EQ(rig.Thread().PhotoTimestampForTesting(2), 1);
  EXPECT_EQ(rig.Thread().PhotoTimestampForTesting(0), 0);
  EXPECT_EQ(rig.Thread().PhotoTimestampForTesting(1), std::nullopt);

  const std::string before = rig.LogText();
  rig.Offer("kdm_photo_timestamp", {{"cam", "x"}, {"value", "1"}});
  rig.Offer("kdm_photo_timestamp", {{"cam", "4"}, {"value", "1"}});
  // Cutting off the earlier log leaves what the two bad events wrote, one line each.
  const std::string log = rig.LogText().substr(before.size());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_THAT(log, HasSubstr("kdm_photo_timestamp refused"));
  EXPECT_THAT(log, HasSubstr("kdm_photo_timestamp: camera 4 is out of range"));
  EXPECT_EQ(rig.Thread().PhotoTimestampForTesting(4), std::nullopt);
  EXPECT_TRUE(rig.SentEvents().empty()) << "no answer";

  // The thread goes on.
  rig.Offer("kdm_photo_timestamp", {{"cam", "2"}, {"value", "0"}});
  EXPECT_EQ(rig.Thread().PhotoTimestampForTesting(2), 0);
}

// The running thread against decoder-, recorder-, window- and server-like threads and settings events.
TEST(AnalyzerThreads, RunsBesideEveryoneWhoSharesItsQueues) {
  AnalyzerRig rig("[camera1]\r\nsave_mode=1\r\n[camera2]\r\nsave_mode=2\r\n");
  rig.Build();
  rig.Offer("kdm_show_motion", {{"cam", "1"}});
  std::vector<LCommonInfo> frames;
  // Built before the thread starts, since Frame moves the clock the analyzer uses. Cameras take
  // turns, so 40 frames are 14 of camera 1 and 13 each of cameras 2 and 3.
  for (int i = 0; i < 40; ++i) frames.push_back(rig.Frame(1 + i % 3, kFrameForRecording, AnalyzerRig::Block(i * 7)));
  rig.Thread().Activate();
  std::atomic<bool> done{false};
  std::atomic<int> recorded{0};
  std::thread decoder([&] {
    for (const LCommonInfo& frame : frames) {
      // Locked for each frame, not for the whole batch, so the analyzer can take frames in
      // between.
      std::lock_guard hold(rig.analysis_lock);
      rig.analysis.push(frame);
    }
  });
  std::thread recorder([&] {
    while (!done.load()) {
      for (char drive : {'D', 'E'}) {
        std::lock_guard hold(rig.recording_lock);
        // Both drives are already in the map, so indexing inserts nothing.
        auto& queue = rig.recording[drive];
        while (!queue.empty()) {
          queue.pop();
          recorded.fetch_add(1);
        }
      }
      std::this_thread::yield();
    }
  });
  std::thread window([&] {
    while (!done.load()) {
      {
        std::lock_guard hold(rig.motion_lock);
        while (!rig.motion[0].empty()) rig.motion[0].pop();
      }
      std::this_thread::yield();
    }
  });
  std::thread server([&] {
    while (!done.load()) {
      // The rig has no lock for the latest stores, so they are read directly while the analyzer
      // publishes into them.
      for (auto& store : rig.latest) store->Get(1);
      std::this_thread::yield();
    }
  });
  // The thread is running and handles these events itself, hence the false. They switch the object
  // size among 0, 1 and 2 while frames are being analysed.
  for (int i = 0; i < 10; ++i) rig.Offer("motion_set", {{"clmt", std::to_string(i % 3)}}, false);
  decoder.join();
  // Camera 2 (save mode 2) records only motion; cameras 1 and 3 record everything.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (recorded.load() < 27 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Comes after 27 recorded frames or 60 seconds, whichever is first. It must precede the joins,
  // because the three loops end only on this flag.
  done.store(true);
  recorder.join();
  window.join();
  server.join();
  // Camera 1's 14 frames and camera 3's 13 make 27. Camera 2 adds as many as show motion, which is
  // why the count is a lower bound.
  EXPECT_GE(recorded.load(), 27);
}

// Applies the event directly instead of through the mailbox, because Set writes its answers into
// the event and Offer does not hand its event back. It runs on the test's thread, so the analyzer
// must not be activated.
Event MotionSet(AnalyzerRig& rig, std::vector<std::pair<std::string, std::string>> parameters) {
  Event event("motion_set", Event::kDefaultPriority);
  for (auto& [key, value] : parameters) event.Set(key, std::move(value));
  Analyzer::MotionSet(&rig.Thread()).Set(event);
  return event;
}

TEST(AnalyzerEvents, MotionSetAnswersTheKeysItApplied) {
  AnalyzerRig rig;
  rig.Build();
  // The key clmt sets the detector's object size and is stored in the settings under param1.
  Event answer = MotionSet(rig, {{"clmt", "3"}});
  EXPECT_EQ(rig.Thread().Detector().GetObjectSize(), 3U);
  EXPECT_EQ(rig.Settings().Put("motion", "param1", "x", false), "3");
  EXPECT_EQ(answer.Get("clmt"), "ok");
  EXPECT_EQ(answer.Get("answer"), "ok");

  // A refused key comes back with the value that was sent instead of ok, while the overall answer
  // is ok all the same.
  for (const char* rows : {"2", "abc"}) {
    answer = MotionSet(rig, {{"row", rows}});
    EXPECT_EQ(answer.Get("row"), rows);
    EXPECT_EQ(answer.Get("answer"), "ok");
    EXPECT_EQ(rig.Settings().Put("motion", "row", "x", false), "40");
    EXPECT_EQ(rig.Thread().Detector().GetRows(), 40);
  }

  // The detector takes a tenth of the noise value, 20 becoming 2, and the settings keep 20. The
  // event names no camera, and camera 1's trigger stays at 10.
  answer = MotionSet(rig, {{"noise", "20"}, {"motion_trigger", "5"}});
  EXPECT_EQ(rig.Thread().Detector().GetNoiseCoef(), 2);
  EXPECT_EQ(rig.Settings().Put("motion", "noise_coef", "x", false), "20");
  EXPECT_EQ(answer.Get("noise"), "ok");
  EXPECT_EQ(answer.Get("motion_trigger"), "ok");
  EXPECT_EQ(rig.Thread().Detector().GetTrigger(1), 10);

  // 10 x 3 = 30 cells: the first digit holds two cells.
  answer = MotionSet(rig, {{"column", "10"}, {"matrix", "0FFFFFFF"}, {"row", "3"}, {"cam", "2"}});
  // Eight digits hold 2 + 7 * 4 = 30 cells and do not fit the former 30 x 40 grid, so column and
  // row have to be applied before the mask is judged, although row is listed after it.
  EXPECT_EQ(answer.Get("matrix"), "ok");
  EXPECT_EQ(rig.Thread().Detector().GetMatrix(2), "0FFFFFFF") << "the mask sent is in force";
  EXPECT_EQ(rig.Settings().GetCameraProperty(2, cmMATRIX), "0FFFFFFF");

  // This full mask fits the grid, so only the missing cam holds it back; the camera of the
  // previous event is not reused.
  answer = MotionSet(rig, {{"matrix", "3FFFFFFF"}});
  EXPECT_EQ(answer.Get("matrix"), "3FFFFFFF") << "no camera";
  EXPECT_EQ(answer.Get("answer"), "ok");
  EXPECT_EQ(rig.Thread().Detector().GetMatrix(2), "0FFFFFFF");
}

TEST(AnalyzerEvents, MotionGetSendsTheSettingsOfAValidCamera) {
  AnalyzerRig rig;
  rig.Build();
  // Clears whatever was sent during construction, so the size check counts the answer alone.
  rig.SentEvents();
  rig.Offer("motion_get", {{"cam", "2"}});
  std::vector<Event> sent = rig.SentEvents();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].GetName(), "kdm_motion_settings");
  EXPECT_EQ(sent[0].Get("width"), "30");
  EXPECT_EQ(sent[0].Get("height"), "40");
  EXPECT_EQ(sent[0].Get("shedule"), "not_present");
  // 30 x 40 = 1200 cells at four to a digit give 300 digits, and with no mask configured all of
  // them are F.
  for (const char* key : {"matrix", "matrix1", "matrix2", "matrix3"})
    EXPECT_EQ(sent[0].Get(key), std::string(300, 'F'));

  // The rig has three cameras, so 4 is refused with a printed message and no settings event goes
  // out.
  rig.Offer("motion_get", {{"cam", "4"}});
  sent = rig.SentEvents();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].GetName(), "print");
  EXPECT_THAT(sent[0].Get("message"), HasSubstr("cam number: out of range"));
}

}  // namespace
}  // namespace kd
