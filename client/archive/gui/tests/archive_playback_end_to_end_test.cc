// Playback from end to end: minutes recorded through the writer, the real playback thread, the live view's
// window offscreen and the player window, with the events they post carried as the dispatcher would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "client/archive/gui/t_form_archive.h"
#include "client/archive/tests/minute_fixture.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_archive_view.h"
#include "client/archive/thread_save_disk.h"
#include "client/core/kd_event_queue.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

namespace kd {
namespace {

// Two cameras each get a recorded minute of four frames, and a real ThreadArchiveView plays them
// into an offscreen window steered by the player form. The thread, the window and the recording
// rig meet in shared display queues, a lock and the rig's settings, while the events they post
// gather in one input queue. Nothing moves that queue by itself: Pump empties it into the
// mailboxes and the window, so a test must keep pumping until the state it waits for appears. In
// each test the tool window is opened and pumped once before a transport button is clicked.
constexpr IMAGE_SOURCE kLive{1};
constexpr IMAGE_SOURCE kArchive{2};

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  // The frames lie at seconds 0, 10, 20 and 30, so the last one is 10:00:30, the time the first
  // test waits for. The window, the player and the thread are made in the body, once the input
  // queue is installed. EXPECT is used because googletest's fatal assertions cannot be used in a
  // constructor.
  EndToEndTest() : rig_(std::vector<std::string>(2, "D"), "D"), display_(2) {
    const tm minute = MakeTm(2008, 3, 4, 10, 0, 0);
    for (int camera = 1; camera <= 2; ++camera) {
      EXPECT_TRUE(rig_.WriteFrames('D', camera, minute, testing::FlatJpegFrames(camera, minute, {0, 10, 20, 30})));
    }
    window_ = std::make_unique<GImgFrmWindow>(nullptr,
                                              TGImgFrm::Services{nullptr, &lock_, &display_, &rig_.Statistic(), nullptr,
                                                                 nullptr, &rig_.Settings(), &rig_.Log()},
                                              TGImgFrm::Peers{.archive = ArchivePlayerPeer()});
    window_->resize(800, 600);
    window_->show();
    player_ = std::make_unique<TFormArchive>(nullptr, nullptr, &rig_.Settings());
    thread_ = KDBaseThread::Create<ThreadArchiveView>(&rig_.Log(), &rig_.Settings(), &display_, &lock_);
    thread_->Activate();
  }
  // The thread was given pointers to the rig's log and settings, the display queues and the lock,
  // so it is released while all of these still exist.
  ~EndToEndTest() override { thread_.reset(); }

  // One round of the GUI and the dispatcher: posted events go to the thread's mailbox and to the window.
  void Pump() {
    QCoreApplication::processEvents();
    // The size is read again on each round, so events posted while an earlier one is being handled
    // are carried in the same call.
    while (input_.Size() > 0) {
      Event event = input_.Pop();
      rig_.Mailboxes().PutToAll(event);
      window_->ProcessEvent(event);
    }
    window_->RefreshTick();
  }
  // The condition is tested before the deadline and before any pumping, so one that already holds
  // returns true at once. A false result means that 30 seconds went by, which the callers turn
  // into a failure with ASSERT_TRUE.
  template <class Condition>
  bool PumpUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
    }
    return true;
  }

  testing::RecordingRig rig_;
  DisplayQueues display_;
  GSysCriticalSection lock_;
  KdEventQueue input_;
  // Declared after input_, which it is built from, so the reverse order of destruction ends it
  // before the queue goes.
  ScopedInputQueue installed_{input_};
  std::unique_ptr<GImgFrmWindow> window_;
  std::unique_ptr<TFormArchive> player_;
  KDBaseThread::Owned<ThreadArchiveView> thread_;
};

TEST_F(EndToEndTest, TheArchiveToolWindowPlaysRecordingsIntoTheTiles) {
  TGImgFrm& core = window_->Core();
  QDockWidget* tool = window_->ToolWindow(3);
  window_->ToggleToolWindow(3);  // the operator's command, which keeps the window's own flag
  EXPECT_TRUE(player_->Player().ArchiveEnabled.Get()) << "showing the tool window switches the archive on";
  EXPECT_EQ(core.Source(1).Get(), kArchive);
  Pump();
  player_->Player().TransportClick(6);  // play forward

  const DateTime last = DateTime::Encode(2008, 3, 4, 10, 0, 30, 0);
  // FrameTimes is keyed by camera and may have no entry for camera 1 yet, hence the find. Waiting
  // for 10:00:30 means that playback has got as far as the minute's last frame.
  ASSERT_TRUE(PumpUntil([&] {
    const auto it = player_->Player().FrameTimes.find(1);
    return it != player_->Player().FrameTimes.end() && it->second == last;
  })) << "camera 1's frames reach the player through the window";
  const LCommonInfo* shown = core.Stored(kArchive, 1);
  ASSERT_NE(shown, nullptr);
  ASSERT_FALSE(shown->bitmap.IsEmpty());
  EXPECT_EQ(testing::FlatJpegIdentity(*shown->bitmap.GetBitmap()).first, 1);
  // The label is waited for separately, since the frame time reaching the player does not prove
  // that the text has been redrawn.
  ASSERT_TRUE(PumpUntil([&] { return player_->TimeLabel()->text().contains(":30."); }))
      << player_->TimeLabel()->text().toStdString();

  player_->ExitButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return tool->isHidden(); }));
  EXPECT_FALSE(player_->Player().ArchiveEnabled.Get());
  EXPECT_EQ(core.Source(1).Get(), kLive) << "Exit returns the tiles to live pictures";
  EXPECT_EQ(core.Source(2).Get(), kLive);
}

TEST_F(EndToEndTest, ASingleCameraShownAloneIsChosenBeforePlayback) {
  TGImgFrm& core = window_->Core();
  Event show("show", 5);
  show.Set("show", "single").Set("big_cam", "2");
  // The event goes straight to the window, not through the queue, so camera 2 is already shown
  // alone when the tool window opens and the player chooses its camera.
  window_->ProcessEvent(show);
  window_->ToggleToolWindow(3);
  EXPECT_EQ(player_->Player().SelectedCamera(), 2);
  EXPECT_EQ(core.Source(2).Get(), kArchive);
  Pump();
  player_->Player().TransportClick(5);  // one step forward
  ASSERT_TRUE(PumpUntil([&] { return core.Stored(kArchive, 2) != nullptr; }));
  EXPECT_EQ(core.Stored(kArchive, 1), nullptr) << "only the chosen camera plays";
}

// The minute being recorded plays in the tiles up to its last checkpoint: the player's range reaches it and the
// playback thread shows its newest described frame while the recorder still writes the minute.
TEST_F(EndToEndTest, TheMinuteBeingRecordedPlaysUpToItsLastCheckpoint) {
  // This minute directly follows the 10:00 one that the fixture wrote, so the range can only end
  // at 10:01 if the unfinished minute is counted.
  const tm recording = MakeTm(2008, 3, 4, 10, 1, 0);
  auto recorder = KDBaseThread::Create<ThreadSaveDisk>(&rig_.Log(), &rig_.Settings(), &rig_.Statistic(),
                                                       rig_.Queue('D'), rig_.Lock(), 'D', rig_.Places());
  for (const testing::TestFrame& frame : testing::FlatJpegFrames(1, recording, {1, 6})) {
    rig_.Push('D', testing::MakeLoaderInfo(1, frame));
  }
  // The recorder is stepped by hand and the rig's clock is moved on by one checkpoint interval
  // between the steps, so the checkpoint comes without real waiting and the minute stays open.
  recorder->StepForTesting();
  rig_.Clock().Advance(ThreadSaveDisk::kCheckpointInterval);
  recorder->StepForTesting();
  // A missing description counts as an empty list, so it fails here as size 0 instead of reading
  // an empty optional.
  ASSERT_EQ(rig_.Described('D', 1, recording).value_or(std::vector<FileDescriptorRead::Record>{}).size(), 2u);
  ASSERT_TRUE(rig_.Settings().GetArchiveService('D')->IsWriting(1, recording)) << "the minute is still recorded";

  TGImgFrm& core = window_->Core();
  window_->ToggleToolWindow(3);
  Pump();
  // The range's end is the start of the minute, 10:01:00, and not the time of its newest frame,
  // 10:01:06.
  EXPECT_EQ(player_->Player().End(), DateTime::Encode(2008, 3, 4, 10, 1, 0, 0)) << "the range reaches the minute";
  player_->Player().TransportClick(6);  // play forward
  const DateTime newest = DateTime::Encode(2008, 3, 4, 10, 1, 6, 0);
  ASSERT_TRUE(PumpUntil([&] {
    const auto it = player_->Player().FrameTimes.find(1);
    return it != player_->Player().FrameTimes.end() && it->second == newest;
  })) << "the newest described frame of the minute being recorded is played";
  // The identity pairs the camera with the frame's second, so (1, 6) rules out both the other
  // camera and the earlier frame at second 1.
  ASSERT_TRUE(PumpUntil([&] {
    const LCommonInfo* shown = core.Stored(kArchive, 1);
    return shown != nullptr && !shown->bitmap.IsEmpty() &&
           testing::FlatJpegIdentity(*shown->bitmap.GetBitmap()) == std::pair(1, 6);
  })) << "its picture is shown in camera 1's tile";
  recorder->BeforeDestructionForTesting();
}

}  // namespace
}  // namespace kd
