// The motion settings window beside the real analysis thread: the window's events reach the thread as the
// dispatcher would route them, and the thread's motion pictures reach the window through the shared queue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/kd_event_queue.h"
#include "client/motion/gui/t_md_form.h"
#include "client/motion/gui/t_motion_form.h"
#include "client/motion/tests/analyzer_rig.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::AnalyzerRig;

constexpr int kStill = 40;  // the block's two places, 40 x 40 pixels from y = 60
constexpr int kMoved = 200;

class MotionWindowsWithAnalysisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  // The input queue is installed before the window is built, so posts made during construction
  // land in it too. The window runs without a language, log or form list; it shares the motion
  // queue, its lock and the settings with the analysis thread.
  MotionWindowsWithAnalysisTest() : rig_("[camera2]\r\nsave_mode=1\r\n") {
    rig_.AttachedAs(2, 3);
    rig_.Build();
    installed_.emplace(input_);
    form_ = std::make_unique<TMotionForm>(
        nullptr, TMotionForm::Services{&rig_.motion, &rig_.motion_lock, nullptr, &rig_.Settings(), nullptr, nullptr});
  }

  // Hands the window's posts to the thread; answers the sensor size as the camera's loader does.
  std::vector<std::string> Route() {
    std::vector<std::string> names;
    // Checks the size anew on each pass, because the answer given below can make the window post
    // more events, which belong to the same round.
    while (input_.Size() > 0) {
      Event event = input_.Pop();
      names.push_back(event.GetName());
      if (event.GetName() == "kdm_request_sensor_size") {
        Event answer("kdm_ack_sensor_property", Event::kDefaultPriority);
        answer.Set("cam", event.Get("cam"));
        answer.Set("width", "320");
        answer.Set("height", "240");
        form_->ProcessEvent(answer);
        // The size request is answered here and not offered to the analysis thread, though its
        // name is still recorded.
        continue;
      }
      std::vector<std::pair<std::string, std::string>> parameters;
      // Rewinds the event's parameter walk, so that the loop starts with the first parameter.
      event.Reset();
      while (!event.IsEnd()) parameters.push_back(event.Next());
      rig_.Offer(event.GetName(), parameters);
    }
    return names;
  }

  void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at) {
    QWidget& target = form_->ZoneEditorForm();
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, target.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
  }

  // Counts within x0 to x1 - 1 and y0 to y1 - 1, in pixels of the editor's bitmap at three bytes
  // each. A mark is exactly (0, 128, 0).
  int GreenPixels(int x0, int y0, int x1, int y1) {
    const WinBitmap& bitmap = form_->ZoneEditorForm().Editor().Bitmap();
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const std::uint8_t* p = bitmap.ScanLine(y) + x * 3;
        if (p[0] == 0 && p[1] == 128 && p[2] == 0) ++count;
      }
    return count;
  }

  // The loop goes through the whole batch. The test calls this twice and relies on the second call
  // not seeing the first batch again.
  bool AnyRecordedWithMotion() {
    bool motion = false;
    for (const LoaderInfo& frame : rig_.Recorded('D'))
      if (frame.camera == 2 && (frame.flags & kFrameMotion) != 0) motion = true;
    return motion;
  }

  AnalyzerRig rig_;
  KdEventQueue input_;
  std::optional<ScopedInputQueue> installed_;
  // Declared last, so the window is destroyed first, while the queue, lock and settings it points
  // to still exist.
  std::unique_ptr<TMotionForm> form_;
};

TEST_F(MotionWindowsWithAnalysisTest, MarksMotionAndAnIgnoredZoneStopsIt) {
  Event detected("kdm_camera_detected", "cam", "2", Event::kDefaultPriority);
  form_->ProcessEvent(detected);
  form_->SetCamera(2);
  form_->ShowForm();
  EXPECT_THAT(Route(), ::testing::ElementsAre("kdm_request_sensor_size", "kdm_show_motion"));

  rig_.Run(rig_.Frame(2, kFrameForRecording, AnalyzerRig::Block(kStill)));
  // Motion needs two frames that differ: the block jumps from x = 40 to x = 200.
  rig_.Run(rig_.Frame(2, kFrameForRecording, AnalyzerRig::Block(kMoved)));
  EXPECT_TRUE(AnyRecordedWithMotion());
  form_->RefreshTick();
  {
    std::lock_guard hold(rig_.motion_lock);
    EXPECT_TRUE(rig_.motion.front().empty()) << "the window took every picture";
  }
  EXPECT_GT(GreenPixels(kMoved, 60, kMoved + 40, 100), 0) << "marks on the block's cells";
  EXPECT_EQ(GreenPixels(280, 150, 320, 240), 0) << "none where nothing moved";

  // A left drag over both places of the block, in the editor's own pixels.
  const TRect client = form_->ZoneEditorForm().Editor().Client();
  // Scales from the 320 x 240 frame to the widget. With a client 640 wide, fx would be 2 and the
  // drag would start at x = (40 - 10) * 2 = 60. The drag spans x 30 to 250 and y 50 to 110 of the
  // frame, ten pixels beyond the block's two places on each side.
  const double fx = client.Width() / 320.0;
  const double fy = client.Height() / 240.0;
  Mouse(QEvent::MouseButtonPress, Qt::LeftButton,
        QPoint(static_cast<int>(std::ceil((kStill - 10) * fx)), static_cast<int>(std::ceil(50 * fy))));
  Mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(client.Width() / 2, client.Height() / 2));
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton,
        QPoint(static_cast<int>(std::ceil((kMoved + 50) * fx)), static_cast<int>(std::ceil(110 * fy))));
  // The release changes the mask, the window posts it, and Route hands it to the thread, which
  // stores it in the shared settings.
  EXPECT_THAT(Route(), ::testing::ElementsAre("kdm_set_camera_property"));
  const std::string mask = form_->ZoneEditorForm().Editor().GetMatrix();
  EXPECT_EQ(rig_.Settings().GetCameraProperty(2, cmMATRIX), mask) << "the thread took the mask";

  // The last frame had the block at kMoved, so each of these four frames moves it again.
  for (int x : {kStill, kMoved, kStill, kMoved}) rig_.Run(rig_.Frame(2, kFrameForRecording, AnalyzerRig::Block(x)));
  EXPECT_FALSE(AnyRecordedWithMotion()) << "the block moves inside ignored cells only";
  std::lock_guard hold(rig_.motion_lock);
  ASSERT_FALSE(rig_.motion.front().empty());
  // A picture still arrives, but without marked points. RefreshTick has not run since, so it is
  // still in the queue.
  EXPECT_TRUE(rig_.motion.front().top().points.empty());
}

}  // namespace
}  // namespace kd
