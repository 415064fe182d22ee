/*
 * Checks how joystick speeds turn into cursor moves and zoom steps. Most tests replace the device
 * by a function that returns speeds, advance the rig's fake clock and call PollJoystick, then
 * compare the cursor kept by the fake view. The last test instead gives the window a joystick
 * object over a fake device and goes through RefreshTick. Time comes from the fake clock alone, so
 * the distances are exact.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "platform/joystick/joystick_devices.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::LiveviewRig;

class JoystickTest : public GuiTest {
 protected:
  JoystickTest() {
    // The function reads the fixture's members at each poll, so a test changes the stick by
    // setting them. An empty result stands for an absent joystick.
    rig_.Make().SetJoystickSpeedsForTesting([this]() -> std::optional<GJoyUsage::Speeds> {
      ++polls_;
      if (!present_) return std::nullopt;
      return speeds_;
    });
    rig_.view.cursor_x = 500;
    rig_.view.cursor_y = 400;
  }
  // One step `ms` after the previous one.
  void Step(std::chrono::milliseconds ms, GJoyUsage::Speeds speeds) {
    speeds_ = speeds;
    rig_.clock.Advance(ms);
    rig_.Window().PollJoystick();
  }
  std::pair<int, int> Cursor() const { return {rig_.view.cursor_x, rig_.view.cursor_y}; }

  LiveviewRig rig_{4};
  GJoyUsage::Speeds speeds_;
  bool present_ = true;
  int polls_ = 0;
};

TEST_F(JoystickTest, TheStickMovesTheCursorByWholePixelsOfItsSpeed) {
  struct Case {
    std::chrono::milliseconds after;
    GJoyUsage::Speeds speeds;
    std::pair<int, int> cursor;
    int polls;
  };
  // A move is speed x seconds + 0.5, cut towards zero: 30 for 100 ms gives 3.5, so 3 pixels, and
  // -30 for 100 ms gives -2.5, so -2. An axis that moves nothing keeps its start time, which lets
  // slow speeds add up: 10 for 75 ms gives 0.75 + 0.5, so 1.
  const Case cases[] = {
      {0ms, {30, 0, 0}, {503, 400}, 1},    // the first step measures 100 ms
      {10ms, {30, 0, 0}, {503, 400}, 1},   // within 24 ms: no poll
      {15ms, {30, 0, 0}, {504, 400}, 2},   // 25 ms after the last step: 0.75 + 0.5
      {25ms, {10, 0, 0}, {504, 400}, 3},   // 0.25 + 0.5: nothing, the time stays
      {50ms, {10, 0, 0}, {505, 400}, 4},   // 75 ms since the last step
      {25ms, {-30, 0, 0}, {505, 400}, 5},  // -0.75 + 0.5 truncates to 0
      {25ms, {0, -30, 0}, {505, 398}, 6},  // Y's first step
      {25ms, {0, 0, 0}, {505, 398}, 7},    // rest
      {500ms, {0, 40, 0}, {505, 402}, 8},  // after a rest at most 100 ms count
  };
  for (const Case& c : cases) {
    Step(c.after, c.speeds);
    EXPECT_EQ(Cursor(), c.cursor) << c.after.count() << " " << c.speeds.x << " " << c.speeds.y;
    EXPECT_EQ(polls_, c.polls);
  }
  present_ = false;
  Step(25ms, {30, 30, 0});
  EXPECT_EQ(Cursor(), (std::pair{505, 402}));
  // Without a cursor position nothing moves.
  present_ = true;
  rig_.view.cursor_readable = false;
  const int moves = rig_.view.cursor_moves;
  Step(25ms, {30, 30, 0});
  EXPECT_EQ(rig_.view.cursor_moves, moves);
}

class JoystickWheelTest : public GuiTest {};

TEST_F(JoystickWheelTest, TheThirdAxisStepsTheOpenZoomWindow) {
  testing::ZoomRig rig(4, "[menu]\r\ntemplate_all=2\r\n");
  TGImgFrm& w = rig.Make();
  for (int camera = 1; camera <= 4; ++camera) rig.Show(testing::FrameSpec{.camera = camera});
  // Dragging over a tile that already shows a frame opens zoom window 1, which the third axis then
  // acts on.
  rig.Drag(440, 40, 480, 80);
  ASSERT_TRUE(rig.ZoomView(1).visible);
  const int zoom = w.GetZooms().View(1).zoom;
  GJoyUsage::Speeds speeds{0, 0, -1};
  w.SetJoystickSpeedsForTesting([&]() -> std::optional<GJoyUsage::Speeds> { return speeds; });
  rig.base.clock.Advance(200ms);
  w.PollJoystick();
  const int closer = w.GetZooms().View(1).zoom;
  EXPECT_GT(closer, zoom);
  // The function captured speeds by reference, so the next poll sees the change. One step each way
  // must bring back the starting zoom.
  speeds.z = 1;
  rig.base.clock.Advance(200ms);
  w.PollJoystick();
  EXPECT_EQ(w.GetZooms().View(1).zoom, zoom);
}

// A stick that sits off centre.
class MovedStick : public JoystickDevices {
 public:
  unsigned DeviceCount() override { return 1; }
  JoystickRead ReadPosition(unsigned, JoystickPosition& position) override {
    // 65535 is the maximum that Caps reports for the axes, so these readings lie at the end of the
    // range.
    position = {65535, 0, 65535, 0};
    return JoystickRead::kOk;
  }
  std::optional<JoystickCaps> Caps(unsigned) override {
    JoystickCaps caps;
    caps.xmax = caps.ymax = caps.zmax = 65535;
    caps.has_z = true;
    caps.button_count = 2;
    return caps;
  }
};

TEST_F(JoystickTest, TheWindowsOwnJoystickGivesNoSpeeds) {
  LiveviewRig rig(2);
  TGImgFrm& w = rig.Make();
  w.SetJoystickForTesting(std::make_unique<GJoyUsage>(std::make_unique<MovedStick>()));
  // Makes sure the zero speeds below do not come from a missing device.
  ASSERT_TRUE(w.Joystick().IsPresent());
  // Each tick is 25 ms after the last, past the 24 ms during which no new poll is made.
  for (int i = 0; i < 4; ++i) {
    rig.clock.Advance(25ms);
    rig.Window().RefreshTick();
  }
  const GJoyUsage::Speeds speeds = w.Joystick().GetSpeeds();
  EXPECT_EQ(speeds.x, 0);
  EXPECT_EQ(speeds.y, 0);
  EXPECT_EQ(speeds.z, 0);
  EXPECT_EQ(rig.view.cursor_moves, 0);
}

}  // namespace
}  // namespace kd
