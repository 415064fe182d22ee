/*
 * Tests the main window's zoom arithmetic and mouse handling through a rig that records views,
 * marks, drag images and posted events. ZoomArithmeticTest uses one camera over the whole window
 * to check regions, clamping, stepping and panning with exact numbers. GestureTest works on four
 * tiles and follows a press as it turns into a band, a pan or a tile drag, and RearrangeTest
 * checks how tiles change places and how that is stored. Presses and wheel turns are rate-limited
 * by the rig's clock, so tests advance it before each gesture that has to count. Reading
 * rig_.Zooms() empties the list of posted zoom events, so a call whose result is dropped merely
 * clears it.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/tests/zoom_rig.h"
#include "client/liveview/zooms.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::ZoomRig;

constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr ColorRef kGreen = Rgb(0, 128, 0);
constexpr ColorRef kCream = Rgb(255, 251, 240);

// Event::Get throws for a key the event does not hold, and that exception is turned into the
// answer. Other kinds of exception pass through and fail the test.
bool Has(const Event& event, const char* key) {
  try {
    event.Get(key);
    return true;
  } catch (const EAAException&) {
    return false;
  }
}

// --- Zoom arithmetic: one camera over the whole 800 x 600 window ------------------------------------------------

class ZoomArithmeticTest : public GuiTest {
 protected:
  // The picture is as large as the window, so window coordinates can be read as picture
  // coordinates.
  ZoomArithmeticTest() {
    rig_.Make();
    rig_.Show(FrameSpec{.width = 800, .height = 600});
  }
  TGImgFrm& W() { return rig_.Window(); }
  TGImgFrm::Zooms& Zooms() { return W().GetZooms(); }
  // Opens window 1 on camera 1 with the view.
  void OpenWith(KDZoomInfo view) {
    // View(1) relies on Open handing out id 1, so this helper needs a rig with no zoom window open
    // yet.
    Zooms().Open();
    Zooms().View(1) = view;
    W().ShowZoomWindow(1);
    // Drops the events of the opening, so that a test counts just those it causes itself.
    rig_.Zooms();
  }
  // Builds a picture without showing it, so the window's stored picture stays the one from the
  // constructor.
  LCommonInfo Picture(int width = 800, int height = 600, int scale = 2) {
    return rig_.base.Frame(FrameSpec{.width = width, .height = height, .scale = scale});
  }
  ZoomRig rig_{1, "[menu]\r\ntemplate_all=1\r\n[camera1]\r\nsave_interval=0\r\n"};
};

// At factor 5 the region is 800 / 5 by 600 / 5, or 160 x 120, leaving 640 pixels of horizontal
// play. An offset of 50 puts it at the left or top edge and -50 at the right or bottom: dx 50, 0
// and -50 give left 0, 320 and 640. At factor 48 the size is 16.67 x 12.5, which the expected
// rectangle holds as 17 x 13.
TEST_F(ZoomArithmeticTest, RegionsAreCutFromTheViewAndTheZoomFrames) {
  struct Case {
    KDZoomInfo view;
    TRect region;
  };
  const Case cases[] = {
      {{5, -50, 0}, {640, 240, 800, 360}},
      {{5, 0, 0}, {320, 240, 480, 360}},
      {{5, 50, 50}, {0, 0, 160, 120}},
      {{48, 0, -50}, {392, 587, 409, 600}},
  };
  const LCommonInfo picture = Picture();
  for (const Case& c : cases) {
    Zooms().View(1) = c.view;
    EXPECT_EQ(W().ZoomRegion(1, picture), c.region) << c.view.zoom << " " << c.view.dx;
    // Region is given no picture, so it has to reach the same rectangle from the one the window
    // has stored.
    EXPECT_EQ(Zooms().Region(1), c.region);
  }

  EXPECT_EQ(W().ZoomFrameRegion(2, picture), TRect{}) << "no zoom frame yet";
  LCommonInfo zoom_frame = rig_.base.Frame(FrameSpec{.width = 320, .height = 240, .regime = IMAGE_REGIME{5}});
  zoom_frame.zoom.id = 2;
  zoom_frame.left = 400;
  zoom_frame.top = 300;
  W().ShowFrame(zoom_frame);
  // The zoom frame lies at (400, 300) and is 320 x 240. For a picture of scale 1 its numbers are
  // halved, giving left 200 and width 160; for scale 2 they are quartered, giving left 100 and
  // width 80.
  EXPECT_EQ(W().ZoomFrameRegion(2, Picture(800, 600, 1)), (TRect{200, 150, 360, 270}));
  EXPECT_EQ(W().ZoomFrameRegion(2, Picture(800, 600, 2)), (TRect{100, 75, 180, 135}));
  // With a zoom frame stored, the region follows that frame's place and not the view's factor and
  // offsets.
  EXPECT_EQ(Zooms().Region(2), (TRect{100, 75, 180, 135}));
}

// Factors are held between 5 and 48, steps 0 and 10, and both offsets between -50 and 50. A factor
// between two steps is kept as it is, while the index moves to the next higher step.
TEST_F(ZoomArithmeticTest, ClampingKeepsFactorsBetweenTheStepsAndOffsetsWithinFifty) {
  struct Case {
    KDZoomInfo asked;
    KDZoomInfo kept;
    int index;
  };
  const Case cases[] = {
      {{11, 0, 0}, {11, 0, 0}, 6},  // not rounded; the index on 12
      {{3, -60, 7}, {5, -50, 7}, 0},
      {{60, 53, -51}, {48, 50, -50}, 10},
  };
  Zooms().Open();
  for (const Case& c : cases) {
    Zooms().CurrentView() = c.asked;
    W().ClampZoom();
    EXPECT_EQ(Zooms().CurrentView(), c.kept) << c.asked.zoom;
    EXPECT_EQ(W().ZoomSteps().index, c.index) << c.asked.zoom;
  }
}

// A band point is taken relative to the destination and scaled to the 800 x 600 picture. In the
// first case a 400 x 300 destination doubles it: (100, 50) becomes (200, 100), and the corners
// come out sorted whichever way the band was drawn. In the third the factor is 4, so x = 390 would
// be 1560 and is held at the last column, 799.
TEST_F(ZoomArithmeticTest, BandsAreMappedIntoThePicture) {
  struct Case {
    const char* what;
    TGImgFrm::TPoint from, to;
    TRect destination;
    TRect band;
  };
  const Case cases[] = {
      {"drawn backwards", {300, 200}, {100, 50}, {0, 0, 400, 300}, {200, 100, 600, 400}},
      {"starting left of and above the picture", {50, 50}, {390, 290}, {100, 100, 500, 400}, {0, 0, 580, 380}},
      {"ending past its right and bottom", {10, 10}, {390, 290}, {0, 0, 200, 150}, {40, 40, 799, 599}},
      {"an empty destination maps nothing", {10, 10}, {390, 290}, {0, 0, 0, 150}, {}},
  };
  for (const Case& c : cases) {
    rig_.base.clock.Advance(Clock::Ticks(400));
    W().GestureDown(kLeft, c.from.x, c.from.y);
    W().GestureMove(c.to.x, c.to.y);
    // The destination is passed in, so the mapping can be tried on rectangles other than the
    // tile's own.
    EXPECT_EQ(W().BandRectInPicture(c.destination, 800, 600), c.band) << c.what;
    W().GestureUp(kLeft, c.to.x, c.to.y);
  }
}

// The factor is the picture's width over the band's, limited to 5 to 48: 800 / 200 is 4 and
// becomes 5, 800 / 16 is 50 and becomes 48. The offset is 50 less the band's share of the free
// play. For the 16-pixel band that is 50 - 100 * 400 / (800 - 16) = -1.02, cut to -1.
TEST_F(ZoomArithmeticTest, BandsGiveZoomAndPlace) {
  struct Case {
    const char* what;
    TGImgFrm::TPoint from, to;
    bool zoomed;
    KDZoomInfo view;
  };
  const Case cases[] = {
      {"8 pixels wide", {100, 100}, {108, 200}, false, {}},
      {"a fifth of the width at the top left", {0, 0}, {160, 120}, true, {5, 50, 50}},
      {"wider than a fifth", {0, 0}, {200, 150}, true, {5, 50, 50}},
      {"16 pixels of 800", {400, 300}, {416, 312}, true, {48, -1, -1}},
      // Corrected to the picture's whole height: no room to place it, and no division by zero.
      {"the whole width from row 21", {0, 21}, {799, 599}, false, {}},
  };
  for (const Case& c : cases) {
    rig_.base.clock.Advance(Clock::Ticks(400));
    W().GestureDown(kLeft, c.from.x, c.from.y);
    W().GestureMove(c.to.x, c.to.y);
    LCommonInfo picture = Picture();
    // ZoomFromBand takes no arguments and works on what earlier calls left behind, so the band is
    // first drawn with the picture's size and destination.
    W().DrawBand(picture, 800, 600, {0, 0, 800, 600});
    EXPECT_EQ(W().ZoomFromBand(), c.zoomed) << c.what;
    if (c.zoomed) {
      EXPECT_EQ(Zooms().CurrentView().zoom, c.view.zoom) << c.what;
      EXPECT_EQ(Zooms().CurrentView().dx, c.view.dx) << c.what;
      EXPECT_EQ(Zooms().CurrentView().dy, c.view.dy) << c.what;
    }
    // Leaving drops the band and frees its id, so the release after it opens no window and the
    // next case starts with id 1 free again.
    W().GestureLeave();
    W().GestureUp(kLeft, c.to.x, c.to.y);
    EXPECT_TRUE(Zooms().IsFree(1)) << c.what;
  }
}

// A factor between steps moves from its index, not its value: 11 has the index of 12, so one step
// up gives 15 and one down gives 10. Left and up raise an offset by 5, right and down lower it,
// and the result is clamped: 48 + 5 ends at 50.
TEST_F(ZoomArithmeticTest, StepsAndShiftsActOnTheVisibleCurrentWindowAndAlwaysPost) {
  W().ZoomStep(0x10);
  EXPECT_TRUE(rig_.Zooms().empty()) << "no zoom window: nothing";
  struct Case {
    const char* what;
    KDZoomInfo before;
    int key;
    KDZoomInfo after;
  };
  const Case cases[] = {
      {"page down from 11", {11, 0, 0}, 34, {15, 0, 0}},
      {"page up from 11", {11, 0, 0}, 33, {10, 0, 0}},
      {"numeric-pad minus at 48", {48, 0, 0}, 109, {48, 0, 0}},
      {"numeric-pad plus at 5", {5, 0, 0}, 107, {5, 0, 0}},
      {"left at dx 50", {5, 50, 0}, 37, {5, 50, 0}},
      {"left at dx 48", {5, 48, 0}, 37, {5, 50, 0}},
      {"right", {5, 0, 0}, 39, {5, -5, 0}},
      {"up and down", {5, 0, -50}, 38, {5, 0, -45}},
      {"down at -50", {5, 0, -50}, 40, {5, 0, -50}},
  };
  OpenWith({5, 0, 0});
  for (const Case& c : cases) {
    Zooms().CurrentView() = c.before;
    int key = c.key;
    W().FormKeyDown(nullptr, key, 0);
    EXPECT_EQ(Zooms().CurrentView(), c.after) << c.what;
    const std::vector<Event> posted = rig_.Zooms();
    // One event is expected per key, even where the view is already at its limit and does not
    // change.
    ASSERT_EQ(posted.size(), 1u) << c.what;
    EXPECT_EQ(posted[0].Get("zoom"), std::to_string(c.after.zoom)) << c.what;
    EXPECT_EQ(posted[0].Get("dx"), std::to_string(c.after.dx)) << c.what;
  }
}

TEST_F(ZoomArithmeticTest, DraggingInsideAMarkPansItsRegion) {
  // A 640 x 480 picture one to one at (80, 60, 720, 540).
  rig_.Show(FrameSpec{.width = 640, .height = 480});
  OpenWith({5, 0, 0});
  W().FormPaint();
  const TRect mark = rig_.Window().ZoomMark(1).GetRect();
  // One fifth of 640 x 480 is 128 x 96. Centred, it starts at (256, 192) in the picture, and the
  // picture itself starts at (80, 60) in the window.
  ASSERT_EQ(mark, (TRect{80 + 256, 60 + 192, 80 + 384, 60 + 288}));

  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, mark.left, mark.top);  // on the mark's edge
  // Mode 0 means no gesture, 1 a band, 2 a pan and 3 a tile drag. The edge counts as part of the
  // mark, so this press pans instead of starting a band.
  ASSERT_EQ(W().MouseMode(), 2);
  W().GestureMove(mark.left + 3, mark.top);  // the first pan move sets the anchor only
  EXPECT_EQ(Zooms().CurrentView(), (KDZoomInfo{5, 0, 0}));
  struct Case {
    const char* what;
    TGImgFrm::TPoint to;
    KDZoomInfo view;
  };
  // The rows build on each other, as each starts from the view the one before left. Across the
  // picture the offset runs from 50 at x = 80 to -50 at x = 720; x = 20 would give 59 and is
  // clamped to 50. In the last row both axes come to 0, so the 50, 50 of the row before stays.
  const Case cases[] = {
      {"the picture's left edge", {80, 300}, {5, 50, 0}},
      {"within the dead zone", {83, 296}, {5, 50, 0}},
      {"the picture's right edge", {720, 300}, {5, -50, 0}},
      {"beyond the left edge, clamped", {20, 60}, {5, 50, 50}},
      {"the centre: an axis at 0 keeps its offset", {400, 300}, {5, 50, 50}},
  };
  for (const Case& c : cases) {
    W().GestureMove(c.to.x, c.to.y);
    EXPECT_EQ(Zooms().CurrentView(), c.view) << c.what;
  }
  W().GestureUp(kLeft, 400, 300);

  // A window whose camera never had a picture: its rectangle is empty, nothing pans, nothing divides by zero.
  Zooms().Form(1)->SetCamera(3, 1);
  W().GestureMove(100, 100);
  W().PanZoom();
  EXPECT_EQ(Zooms().CurrentView(), (KDZoomInfo{5, 50, 50}));
}

// --- Gestures on a 2 x 2 grid of 400 x 300 tiles -------------------------------------------------------------------

class GestureTest : public GuiTest {
 protected:
  // Each camera gets a picture twice the size of its tile, so one window pixel covers two picture
  // pixels.
  GestureTest() {
    rig_.Make();
    for (int camera = 1; camera <= 4; ++camera) rig_.Show(FrameSpec{.camera = camera});
  }
  TGImgFrm& W() { return rig_.Window(); }
  TGImgFrm::Zooms& Zooms() { return W().GetZooms(); }
  // Without a recording interval the marks follow the tile pictures.
  ZoomRig rig_{4,
               "[menu]\r\ntemplate_all=2\r\n[camera1]\r\nsave_interval=0\r\n[camera2]\r\nsave_interval=0\r\n"
               "[camera3]\r\nsave_interval=0\r\n[camera4]\r\nsave_interval=0\r\n"};
};

TEST_F(GestureTest, ABandOpensAZoomWindowOnItsRegion) {
  rig_.Drag(440, 40, 480, 80);  // camera 2
  EXPECT_TRUE(rig_.ZoomView(1).visible);
  EXPECT_EQ(rig_.ZoomView(1).caption, u"Camera 2");
  EXPECT_EQ(Zooms().Camera(1), 2);
  EXPECT_EQ(rig_.select.cameras, std::vector<int>{2});
  const std::vector<Event> posted = rig_.Zooms();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Get("id"), "1");
  EXPECT_EQ(posted[0].Get("enabled"), "1");
  EXPECT_EQ(posted[0].Get("cam"), "2");
  // 80 x 80 picture pixels from (80, 80): corrected to 106 x 80, zoom 7.
  EXPECT_EQ(posted[0].Get("zoom"), "7");
  // 100 * 80 / 694 is 11.53, so dx is 38 once the cast cuts off the fraction.
  EXPECT_EQ(posted[0].Get("dx"), std::to_string(static_cast<int>(50.0 - 100.0 * 80 / (800 - 106))));
  EXPECT_TRUE(Has(posted[0], "dy"));
  W().FormPaint();
  EXPECT_EQ(rig_.Mark(1).colour, kGreen);
  EXPECT_TRUE(rig_.Mark(1).visible);

  // These 8 window pixels cover 16 picture pixels, a width that is accepted when the picture is
  // shown one to one. The limit therefore depends on the band's size in the window.
  rig_.Drag(40, 40, 48, 100);  // 8 pixels wide
  EXPECT_FALSE(rig_.ZoomView(2).visible);
  EXPECT_TRUE(Zooms().IsFree(2));
  EXPECT_TRUE(rig_.Zooms().empty());

  // Gets id 2, which the refused band has given back.
  rig_.Drag(40, 40, 90, 90);  // a second window, on camera 1
  W().FormPaint();
  EXPECT_EQ(rig_.Mark(2).colour, kGreen);
  EXPECT_EQ(rig_.Mark(1).colour, kCream) << "no longer current";
}

// The clock stands still between the first press and its release, so the second press comes 250 ms
// after both. It must not even select camera 2.
TEST_F(GestureTest, PressesWithin300MsAreIgnored) {
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, 40, 40);
  W().GestureUp(kLeft, 40, 40);
  rig_.base.clock.Advance(Clock::Ticks(250));
  W().GestureDown(kLeft, 440, 40);
  EXPECT_EQ(W().SelectedCamera(), 1);
  EXPECT_EQ(W().MouseMode(), 0);
  EXPECT_EQ(rig_.select.cameras, std::vector<int>{1});
  W().GestureUp(kLeft, 440, 40);
  EXPECT_TRUE(Zooms().IsFree(1));
}

TEST_F(GestureTest, FourOpenWindowsLeaveNoRoomForABand) {
  for (int i = 0; i < 4; ++i) rig_.Drag(40 + i, 40, 200, 200);
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(rig_.ZoomView(id).visible) << id;
  rig_.base.clock.Advance(Clock::Ticks(400));
  // This point lies on camera 2's tile, away from the marks on camera 1, so a band would start
  // here if an id from 1 to 4 were free.
  W().GestureDown(kLeft, 440, 200);
  EXPECT_EQ(W().MouseMode(), 0);
  EXPECT_EQ(W().BandCamera(), 0);
  W().GestureUp(kLeft, 440, 200);

  // Id 3 lies in the middle of the range, so the next band has to reuse the gap and not the id
  // after the highest one.
  rig_.Form(3).Hide();  // closing one frees its id
  rig_.Zooms();
  rig_.Drag(440, 40, 480, 80);
  EXPECT_TRUE(rig_.ZoomView(3).visible);
  EXPECT_EQ(Zooms().Camera(3), 2);
}

TEST_F(GestureTest, AFourSensorCameraTakesOneZoomButItsMarkStillPans) {
  rig_.base.settings->SetCamera(2, KDSetup::Camera(CAMERA_MODEL{8}, false, 50000, 2));
  rig_.Drag(440, 40, 560, 130);
  ASSERT_TRUE(rig_.ZoomView(1).visible);
  W().FormPaint();
  // Starts outside the first window's mark; a press on the mark would pan and leave the refusal
  // untested.
  rig_.Drag(600, 200, 700, 280);
  EXPECT_FALSE(rig_.ZoomView(2).visible) << "a second band on it is refused";
  EXPECT_TRUE(Zooms().IsFree(2));

  const TRect mark = W().ZoomMark(1).GetRect();
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, (mark.left + mark.right) / 2, (mark.top + mark.bottom) / 2);
  EXPECT_EQ(W().MouseMode(), 2);
  W().GestureUp(kLeft, mark.left, mark.top);
}

TEST_F(GestureTest, ABandLeavingItsTileBecomesATileDrag) {
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, 100, 100);  // camera 1
  W().GestureMove(150, 150);
  EXPECT_EQ(W().MouseMode(), 1);
  // The id is taken as soon as the band exists, before any window opens, and must be given back if
  // the band turns into something else.
  EXPECT_FALSE(Zooms().IsFree(1));
  W().GestureMove(500, 150);  // place 2
  EXPECT_EQ(W().MouseMode(), 3);
  EXPECT_TRUE(Zooms().IsFree(1));
  EXPECT_TRUE(rig_.drag.icon_visible);
  EXPECT_EQ(rig_.drag.icon.x, 500);
  // Places count from 1, row by row: 2 is top right and 4 bottom right. A drop target of 0 means
  // none.
  EXPECT_EQ(W().DropTarget().Get(), 2);
  EXPECT_FALSE(rig_.drag.frame_visible) << "place 2 shows a camera";
  W().GestureMove(500, 450);
  EXPECT_EQ(W().DropTarget().Get(), 4);

  W().GestureMove(900, 450);  // the pointer leaves the window
  EXPECT_EQ(W().MouseMode(), 3) << "the mode is kept";
  EXPECT_FALSE(rig_.drag.icon_visible);
  EXPECT_EQ(W().DropTarget().Get(), 0);
  W().GestureUp(kLeft, 900, 450);
  EXPECT_EQ(W().CameraPlaces()[1], 1) << "released outside: nothing moved";
}

// A band that ends this way has to return its id, or one of the four zoom windows would be lost.
TEST_F(GestureTest, LeavingTheWindowDuringABandFreesItsId) {
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, 100, 100);
  W().GestureMove(150, 150);
  W().GestureMove(150, -5);
  EXPECT_EQ(W().BandCamera(), 0);
  EXPECT_TRUE(Zooms().IsFree(1));
  W().GestureUp(kLeft, 150, -5);
  EXPECT_FALSE(rig_.ZoomView(1).visible);
}

// The second turn comes 100 ms after the first and is dropped. The third comes 129 ms after the
// dropped one and 229 ms after the first, so it passes from whichever of the two the wait is
// counted.
TEST_F(GestureTest, TheWheelStepsTheCurrentWindowAtMostEvery128Ms) {
  rig_.Drag(440, 40, 480, 80);
  const int zoom = Zooms().View(1).zoom;
  rig_.Zooms();
  rig_.base.clock.Advance(Clock::Ticks(200));
  W().MouseWheel(true, 500, 100);
  rig_.base.clock.Advance(Clock::Ticks(100));
  W().MouseWheel(true, 500, 100);
  EXPECT_EQ(rig_.Zooms().size(), 1u);
  EXPECT_GT(Zooms().View(1).zoom, zoom);
  rig_.base.clock.Advance(Clock::Ticks(129));
  W().MouseWheel(false, 500, 100);
  // Returning to the same factor needs a start that is itself a step: from 11, one step up to 15
  // and one back would end on 12.
  EXPECT_EQ(Zooms().View(1).zoom, zoom);
}

TEST_F(GestureTest, WithoutAVisibleZoomWindowTheWheelTogglesTheViewOfTheCameraUnderIt) {
  W().FullScreen().Set(false);  // a 2-pixel margin outside every tile
  rig_.base.clock.Advance(Clock::Ticks(200));
  W().GestureMove(1, 100);
  W().MouseWheel(true, 1, 100);
  EXPECT_EQ(W().ShowRegime().Get(), SHOW_REGIME{1}) << "outside every tile: nothing";
  rig_.base.clock.Advance(Clock::Ticks(200));
  // The pointer is moved first, so that it is on camera 3's tile, bottom left, when the wheel
  // turns.
  W().GestureMove(100, 400);
  W().MouseWheel(true, 100, 400);
  EXPECT_EQ(W().ShowRegime().Get(), SHOW_REGIME{2});
  EXPECT_EQ(W().BigCamera(), 3);
  rig_.base.clock.Advance(Clock::Ticks(200));
  W().MouseWheel(false, 100, 400);
  EXPECT_EQ(W().ShowRegime().Get(), SHOW_REGIME{1});
}

// The visibility of marks has to follow a change of view at once: nothing is painted between the
// switches and the checks.
TEST_F(GestureTest, TheSingleViewShowsOnlyTheMarksOfItsCamera) {
  rig_.Drag(440, 340, 500, 400);  // camera 4
  W().FormPaint();
  ASSERT_TRUE(rig_.Mark(1).visible);
  W().SetBigCamera(3);
  W().ShowRegime().Set(SHOW_REGIME{2});
  EXPECT_FALSE(rig_.Mark(1).visible);
  W().ShowRegime().Set(SHOW_REGIME{1});
  EXPECT_TRUE(rig_.Mark(1).visible);
  W().SetBigCamera(4);
  W().ShowRegime().Set(SHOW_REGIME{2});
  EXPECT_TRUE(rig_.Mark(1).visible);
}

TEST_F(GestureTest, ClosingAWindowTellsTheCameraAndHidesItsMark) {
  rig_.Drag(440, 40, 480, 80);
  W().FormPaint();
  ASSERT_TRUE(rig_.Mark(1).visible);
  rig_.Zooms();
  rig_.Form(1).Hide();
  const std::vector<Event> posted = rig_.Zooms();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Get("enabled"), "0");
  // The event still names camera 2 although Camera(1) reads 0 afterwards, so the number has to be
  // read before the window lets go of its camera.
  EXPECT_EQ(posted[0].Get("cam"), "2");
  EXPECT_FALSE(Has(posted[0], "zoom"));
  EXPECT_FALSE(Has(posted[0], "dx"));
  EXPECT_FALSE(Has(posted[0], "dy"));
  EXPECT_FALSE(rig_.Mark(1).visible);
  EXPECT_EQ(Zooms().Camera(1), 0);
}

TEST_F(GestureTest, HidingTheMainWindowClosesEveryZoomWindow) {
  rig_.Drag(440, 40, 480, 80);
  rig_.Drag(40, 40, 80, 80);
  W().FormHide();
  EXPECT_FALSE(rig_.ZoomView(1).visible);
  EXPECT_FALSE(rig_.ZoomView(2).visible);
  EXPECT_TRUE(Zooms().IsFree(1) && Zooms().IsFree(2));
}

TEST_F(GestureTest, InTheSingleViewTheBandIsTheBigCamerasAndNoDragStarts) {
  W().SetBigCamera(3);
  W().ShowRegime().Set(SHOW_REGIME{2});
  rig_.Show(FrameSpec{.camera = 3, .regime = IMAGE_REGIME{1}});
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, 100, 100);
  EXPECT_EQ(W().BandCamera(), 3);
  W().GestureMove(600, 500);  // over what is place 4 in the grid
  EXPECT_EQ(W().MouseMode(), 1);
  // Painting draws the band before the release judges it, the same order as DrawBand and
  // ZoomFromBand in the arithmetic tests.
  W().FormPaint();
  W().GestureUp(kLeft, 600, 500);
  EXPECT_TRUE(rig_.ZoomView(1).visible);
  EXPECT_EQ(Zooms().Camera(1), 3);
}

TEST_F(GestureTest, OnlyTheLeftButtonDraws) {
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kRight, 100, 100);
  EXPECT_EQ(W().MouseMode(), 0);
  // Camera 0 means none: the right button does not select the tile either.
  EXPECT_EQ(W().SelectedCamera(), 0);
  W().GestureUp(kRight, 100, 100);
}

// --- Tile drag and camera drop on a 3 x 3 grid -----------------------------------------------------------------------

class RearrangeTest : public GuiTest {
 protected:
  // Places 5, 7, 8 and 9 stay empty. Cameras 2, 3 and 5 sit on places that differ from their
  // numbers, so mixing up a camera with its place shows.
  RearrangeTest() {
    rig_.Make();
    rig_.base.view.panel_calls = 0;
  }
  TGImgFrm& W() { return rig_.Window(); }
  // The centre of a place's tile.
  TGImgFrm::TPoint At(int place) {
    const TRect& r = W().PlaceRects().at(place);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::string Stored(int camera) { return rig_.base.settings->GetCameraProperty(camera, cmVIDEO_ALL_PLACE); }
  // The first argument is the place where the drag starts, not a camera: TileDrag(2, ...) moves
  // camera 3.
  void TileDrag(int camera_place, TGImgFrm::TPoint to) {
    const TGImgFrm::TPoint from = At(camera_place);
    rig_.base.clock.Advance(Clock::Ticks(400));
    W().GestureDown(kLeft, from.x, from.y);
    W().GestureMove(to.x, to.y);
    W().GestureUp(kLeft, to.x, to.y);
  }
  ZoomRig rig_{
      5,
      "[menu]\r\ntemplate_all=3\r\n[camera1]\r\nvideo_all_place=1\r\n[camera2]\r\nvideo_all_place=3\r\n"
      "[camera3]\r\nvideo_all_place=2\r\n[camera4]\r\nvideo_all_place=4\r\n[camera5]\r\nvideo_all_place=6\r\n"};
};

TEST_F(RearrangeTest, TileDragsSwapOrMoveCamerasAndStoreTheirPlaces) {
  std::vector<int> written;
  // The writer stands in for storing a place; it notes the order of the writes and passes them to
  // the settings that Stored reads.
  W().SetPlaceWriter([&](int camera, int place) {
    written.push_back(camera);
    rig_.base.settings->SetCameraProperty(camera, cmVIDEO_ALL_PLACE, std::to_string(place));
  });
  TileDrag(2, At(6));  // camera 3 onto camera 5
  EXPECT_EQ(W().CameraPlaces()[3], 6);
  EXPECT_EQ(W().CameraPlaces()[5], 2);
  EXPECT_EQ(Stored(3), "6");
  EXPECT_EQ(Stored(5), "2");
  EXPECT_EQ(written, (std::vector<int>{5, 3})) << "the other camera first";
  EXPECT_EQ(W().CameraTiles().at(3).tileRect, W().PlaceRects().at(6));
  EXPECT_GT(rig_.base.view.panel_calls, 0) << "title panels brought up to date";
  EXPECT_FALSE(rig_.drag.icon_visible);

  written.clear();
  rig_.base.view.fills.clear();
  TileDrag(6, At(9));  // camera 3 onto the empty place 9
  EXPECT_EQ(W().CameraPlaces()[3], 9);
  EXPECT_EQ(Stored(3), "9");
  EXPECT_EQ(written, std::vector<int>{3});
  ASSERT_FALSE(rig_.base.view.fills.empty());
  EXPECT_EQ(rig_.base.view.fills.front(), W().VideoArea()) << "blank until the next refresh";
}

TEST_F(RearrangeTest, ReleasingOnItsOwnPlaceOrNowhereChangesNothing) {
  // Out of full screen a margin of 2 pixels lies left of the first column: in the window, on no place.
  W().FullScreen().Set(false);
  const TGImgFrm::TPoint own = At(2);
  // The first release is 5 pixels from the centre of the camera's own tile, the second in the
  // margin at x = 1.
  for (TGImgFrm::TPoint to : {TGImgFrm::TPoint{own.x + 5, own.y}, TGImgFrm::TPoint{1, 100}}) {
    rig_.base.view.panel_calls = 0;
    rig_.base.clock.Advance(Clock::Ticks(400));
    W().GestureDown(kLeft, own.x, own.y);
    // Leaving the tile turns the band into a tile drag, so the release tests a drag that came back
    // and not a band.
    W().GestureMove(At(1).x, At(1).y);  // a drag now
    ASSERT_EQ(W().MouseMode(), 3);
    W().GestureMove(to.x, to.y);
    W().GestureUp(kLeft, to.x, to.y);
    EXPECT_EQ(W().CameraPlaces()[3], 2) << to.x;
    EXPECT_EQ(W().CameraPlaces()[1], 1) << to.x;
    EXPECT_EQ(Stored(3), "2") << to.x;
    EXPECT_GT(rig_.base.view.panel_calls, 0) << to.x;
    EXPECT_FALSE(rig_.drag.icon_visible) << to.x;
    EXPECT_EQ(W().DropTarget().Get(), 0) << to.x;
  }
}

TEST_F(RearrangeTest, ARefusedWriteLeavesBothCamerasWhereTheyWere) {
  W().SetPlaceWriter([&](int camera, int place) {
    // Camera 5 is written first in a swap, so refusing camera 3 fails the second write after the
    // first has gone through. Undoing it means writing 6 for camera 5 again.
    if (camera == 3) throw EKDSetupException("Value of property out of range", 2);
    rig_.base.settings->SetCameraProperty(camera, cmVIDEO_ALL_PLACE, std::to_string(place));
  });
  // Clears earlier messages, so that the count at the end covers this drag alone.
  rig_.base.Prints();
  TileDrag(2, At(6));
  EXPECT_EQ(W().CameraPlaces()[3], 2);
  EXPECT_EQ(W().CameraPlaces()[5], 6);
  EXPECT_EQ(W().CameraTiles().at(5).tileRect, W().PlaceRects().at(6));
  EXPECT_EQ(Stored(5), "6") << "the first write is undone";
  EXPECT_EQ(Stored(3), "2");
  EXPECT_EQ(rig_.base.Prints().size(), 1u);
}

TEST_F(RearrangeTest, CamerasDroppedFromTheTreeLandUnderThePointer) {
  struct Case {
    const char* what;
    int camera;
    int place;
    bool accepted;
  };
  // The cases run on one window in this order: the second swaps cameras 3 and 5, so the third
  // moves camera 5 from place 2 and not from 6.
  const Case cases[] = {
      {"onto its own tile", 3, 2, false},
      {"onto camera 5", 3, 6, true},
      {"onto the empty place 9", 5, 9, true},
  };
  for (const Case& c : cases) {
    const TGImgFrm::TPoint at = At(c.place);
    EXPECT_EQ(W().CameraDragOver(c.camera, at.x, at.y), c.accepted) << c.what;
    // The drop is made even when the hover was refused, and must then change nothing by itself.
    W().CameraDragDrop(c.camera, at.x, at.y);
    if (c.accepted) {
      EXPECT_EQ(W().CameraPlaces()[c.camera], c.place) << c.what;
      EXPECT_EQ(Stored(c.camera), std::to_string(c.place)) << c.what;
    }
  }
  EXPECT_EQ(W().CameraPlaces()[5], 9);
  EXPECT_EQ(W().CameraPlaces()[3], 6);
  EXPECT_EQ(Stored(5), "9");

  EXPECT_FALSE(W().CameraDragOver(1, -20, -20)) << "no place under the pointer";
  W().CameraDragDrop(1, -20, -20);
  EXPECT_EQ(W().CameraPlaces()[1], 1);
  EXPECT_EQ(Stored(1), "1");

  W().SetBigCamera(1);
  W().ShowRegime().Set(SHOW_REGIME{2});
  const TGImgFrm::TPoint at = At(9);
  EXPECT_FALSE(W().CameraDragOver(2, at.x, at.y)) << "only in the all-cameras view";
}

TEST_F(RearrangeTest, TheDropFrameShowsOnlyOverAnEmptyPlace) {
  const TGImgFrm::TPoint from = At(1);
  rig_.base.clock.Advance(Clock::Ticks(400));
  W().GestureDown(kLeft, from.x, from.y);
  W().GestureMove(At(5).x, At(5).y);  // place 5 holds no camera
  EXPECT_EQ(W().DropTarget().Get(), 5);
  EXPECT_TRUE(rig_.drag.frame_visible);
  EXPECT_EQ(rig_.drag.frame, W().PlaceRects().at(5));
  // Place 4 holds camera 4, so dropping there would be a swap and no empty frame is shown.
  W().GestureMove(At(4).x, At(4).y);
  EXPECT_FALSE(rig_.drag.frame_visible);
  W().GestureUp(kLeft, At(4).x, At(4).y);
  EXPECT_EQ(W().DropTarget().Get(), 0);
}

}  // namespace
}  // namespace kd
