/*
 * Drives the live view's zoom windows through recording views and checks how ids are handed out,
 * where windows are placed and sized, what they draw and which events they post. Showing a window
 * takes two steps: Zooms().Open() picks an id and makes it current, then ShowZoomWindow puts a
 * camera into that window. ZoomsTest makes its window in the constructor, while the placement
 * tests build a rig each, because the ini text and screen size have to be set before Make.
 */
#include "client/liveview/zooms.h"

#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/tests/zoom_rig.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::ZoomRig;

class ZoomsTest : public GuiTest {
 protected:
  ZoomsTest() { rig_.Make(); }
  TGImgFrm::Zooms& Zooms() { return rig_.Window().GetZooms(); }
  ZoomRig rig_{4};
};

TEST_F(ZoomsTest, IdsAreHandedOutSmallestFirstAndTakenBack) {
  for (int expected : {1, 2, 3, 4}) {
    EXPECT_EQ(Zooms().Open(), expected);
    EXPECT_EQ(Zooms().CurrentId(), expected);
  }
  // With all four ids taken, Open gives 0 and also leaves no window current, which is why both
  // pointers are null afterwards.
  EXPECT_EQ(Zooms().Open(), 0);
  EXPECT_EQ(Zooms().CurrentId(), 0);
  EXPECT_EQ(Zooms().Current(), nullptr);
  EXPECT_EQ(Zooms().CurrentForm(), nullptr);

  EXPECT_EQ(Zooms().Close(Zooms().Form(2)), 2);
  EXPECT_EQ(Zooms().Close(Zooms().Form(2)), 2) << "closing twice changes nothing";
  // Ids 1, 3 and 4 are still open, so the one given back is the smallest free id.
  EXPECT_EQ(Zooms().Open(), 2);

  // This form is not one of the four that Zooms holds, so Close has to throw; FAIL catches a Close
  // that returns quietly.
  TFormZoom stranger(&rig_.Window(), 1, rig_.base.settings.get(), nullptr, nullptr);
  try {
    Zooms().Close(&stranger);
    FAIL() << "an unknown window was closed";
  } catch (const EKDException& e) {
    EXPECT_STREQ(e.what(), "TGImgFrm::Zooms::Close(TFormZoom* form)");
  }
}

TEST_F(ZoomsTest, IdsOutsideTheFourAreRefused) {
  // 0 and 5 lie just outside the range 1 to 4. CurrentId reports 0 when no window is current, yet
  // SetCurrent does not take it.
  for (int id : {0, 5, -1}) {
    try {
      Zooms().SetCurrent(id);
      FAIL() << id;
    } catch (const EKDException& e) {
      EXPECT_STREQ(e.what(), "number of zoom id is too big") << id;
    }
    EXPECT_THROW(Zooms().Camera(id), EKDException) << id;
    EXPECT_THROW(Zooms().Form(id), EKDException) << id;
  }
  EXPECT_EQ(Zooms().CurrentId(), 0) << "a refused id changes nothing";
}

TEST_F(ZoomsTest, ACameraStaysShownByAFreeIdThatKeptIt) {
  EXPECT_FALSE(Zooms().IsCameraShown(3));
  // Camera(id) can be assigned to, so id 4 gets a camera without being opened. IsCameraShown goes
  // by the stored camera and not by whether the id is in use.
  Zooms().Camera(4) = 3;
  EXPECT_TRUE(Zooms().IsFree(4));
  EXPECT_TRUE(Zooms().IsCameraShown(3));
}

TEST_F(ZoomsTest, MarksClampToTheWindowAndTouchTheirEdgesOnlyOnChange) {
  TGImgFrm::ZoomShowRect& mark = rig_.Window().ZoomMark(1);
  testing::RecordingMarkView& edges = rig_.Mark(1);
  struct Case {
    TRect asked;
    TRect kept;
  };
  // Right and bottom are held to the client size less 2, so 900 becomes 798 and 700 becomes 598.
  // The strip drawn from 798 then ends at 799, still inside the window.
  const Case cases[] = {
      {{10, 20, 900, 100}, {10, 20, 798, 100}},  // client 800 wide, thickness 1
      {{-5, -7, 50, 60}, {0, 0, 50, 60}},
      {{100, 100, 200, 700}, {100, 100, 200, 598}},
  };
  for (const Case& c : cases) {
    mark.SetRect(c.asked);
    EXPECT_EQ(mark.GetRect(), c.kept);
  }
  // The strips come in the order left, top, right, bottom, each one pixel thick and laid out from
  // the last case's clamped rectangle, not from the one asked for.
  EXPECT_EQ(edges.edges[0], (TRect{100, 100, 101, 598}));
  EXPECT_EQ(edges.edges[1], (TRect{100, 100, 200, 101}));
  EXPECT_EQ(edges.edges[2], (TRect{200, 100, 201, 598}));
  EXPECT_EQ(edges.edges[3], (TRect{100, 598, 200, 599}));

  int before = edges.touches;
  mark.SetRect({100, 100, 200, 700});
  mark.Show(false);
  EXPECT_EQ(edges.touches, before) << "the same rectangle, and hiding a hidden mark";
  // Each setter is called twice with the same value; a count that rises by one shows that the
  // second call reached no edge.
  mark.Show(true);
  mark.Show(true);
  EXPECT_EQ(edges.touches, before + 1);
  EXPECT_TRUE(edges.visible);
  before = edges.touches;
  mark.SetColor(0x8000);
  mark.SetColor(0x8000);
  EXPECT_EQ(edges.touches, before + 1);
  EXPECT_EQ(edges.colour, 0x8000u);
}

TEST_F(ZoomsTest, StepsStopAtBothEndsOfTheTable) {
  TGImgFrm::ZOOM_OBJ& steps = rig_.Window().ZoomSteps();
  EXPECT_EQ(steps.Step(1), 5) << "already at the first step";
  int last = 0;
  // A negative step moves towards 48 and a positive one towards 5. Twelve steps run past the end,
  // and the surplus is not stored up: one step back from 48 gives 30 at once.
  for (int i = 0; i < 12; ++i) last = steps.Step(-1);
  EXPECT_EQ(last, 48);
  EXPECT_EQ(steps.Step(-1), 48);
  EXPECT_EQ(steps.Step(1), 30);
}

// --- Placement and fitting ---------------------------------------------------------------------------------

class ZoomPlacementTest : public GuiTest {
 protected:
  // Open hands out the smallest free id, so the loop also takes the free ids below the wanted one
  // and leaves them open. The wanted id must still be free, or the loop does not end.
  void Open(ZoomRig& rig, int id, int camera) {
    TGImgFrm::Zooms& zooms = rig.Window().GetZooms();
    while (zooms.Open() != id) {
    }
    rig.Window().ShowZoomWindow(camera);
  }
};

TEST_F(ZoomPlacementTest, AWindowFirstShownSitsAboveTheFirstMonitorsBottom) {
  struct Case {
    const char* what;
    std::string keys;  // section "video" of id 3's window
    int screen_width;
    int left, top;
  };
  // The window is 373 x 280 when first shown, 373 being 280 * 4 / 3 cut to a whole number. Third
  // in the row starts at 2 * 373 = 746; on a screen 1000 wide it would end at 1119, so it is moved
  // left to 627. Stored places are limited the same way: -40 becomes 0, 1200 becomes 907, and
  // 100.7 loses its fraction.
  const Case cases[] = {
      {"no keys: third in the row, on the bottom", "", 1280, 2 * 373, 1024 - 280},
      {"no keys, a narrow screen: pulled onto it", "", 1000, 1000 - 373, 1024 - 280},
      {"stored left of -40", "FormZoom_2left3=-40\r\nFormZoom_2top3=100.7\r\n", 1280, 0, 100},
      {"stored left past the right edge", "FormZoom_2left3=1200\r\nFormZoom_2top3=10\r\n", 1280, 1280 - 373, 10},
  };
  for (const Case& c : cases) {
    ZoomRig rig(4, c.keys.empty() ? "" : "[video]\r\n" + c.keys);
    rig.screen.primary = {c.screen_width, 1024};
    rig.Make();
    Open(rig, 3, 2);
    const testing::RecordingZoomView& view = rig.ZoomView(3);
    EXPECT_TRUE(view.visible) << c.what;
    EXPECT_EQ(view.left, c.left) << c.what;
    EXPECT_EQ(view.top, c.top) << c.what;
    EXPECT_EQ(view.caption, u"Camera 2") << c.what;
    EXPECT_EQ(rig.Window().GetZooms().Camera(3), 2) << c.what;
    EXPECT_GE(view.raised, 1) << c.what;
    // The one event comes from showing the window; taking ids 1 to 3 posted none.
    const std::vector<Event> posted = rig.Zooms();
    ASSERT_EQ(posted.size(), 1u) << c.what;
    EXPECT_EQ(posted[0].Get("id"), "3");
    EXPECT_EQ(posted[0].Get("enabled"), "1");
    EXPECT_EQ(posted[0].Get("cam"), "2");
  }
}

// The names run one behind the ids: id 1 is plain "FormZoom" and id 2 is "FormZoom_1". The
// settings key adds the side and then the id itself, giving "FormZoom_1left2".
TEST_F(ZoomPlacementTest, HidingAWindowStoresItsPlaceUnderItsOwnName) {
  ZoomRig rig(4);
  rig.Make();
  Open(rig, 2, 1);
  rig.ZoomView(2).Move(321, 45);
  // Hiding the form both writes its place and frees its id, so no separate Close is needed.
  rig.Form(2).Hide();
  EXPECT_EQ(rig.base.settings->Get("video", "FormZoom_1left2"), "321");
  EXPECT_EQ(rig.base.settings->Get("video", "FormZoom_1top2"), "45");
  EXPECT_TRUE(rig.Window().GetZooms().IsFree(2));
  EXPECT_EQ(rig.Form(1).Name(), "FormZoom");
  EXPECT_EQ(rig.Form(4).Name(), "FormZoom_3");
}

TEST_F(ZoomPlacementTest, WindowsTakeTheirCamerasProportions) {
  // 1600 x 1200 and 640 x 360 in the upper 16 bits of the size properties of two cameras that have them.
  ZoomRig rig(3);
  const auto sized = [&](int camera, int width, int height) {
    rig.base.settings->SetCamera(camera, KDSetup::Camera(CAMERA_MODEL{2}, false, 50000, camera));
    const std::string section = "camera" + std::to_string(camera);
    rig.base.settings->Put(section, "image_width_size", std::to_string(width << 16), true);
    rig.base.settings->Put(section, "image_height_size", std::to_string(height << 16), true);
  };
  sized(1, 1600, 1200);
  sized(2, 640, 360);
  rig.Make();
  Open(rig, 1, 1);
  Open(rig, 2, 2);
  Open(rig, 3, 3);
  EXPECT_FLOAT_EQ(rig.Form(1).Aspect(), 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(rig.Form(2).Aspect(), 16.0f / 9.0f);
  EXPECT_FLOAT_EQ(rig.Form(3).Aspect(), 4.0f / 3.0f) << "no size properties: 4 : 3";
  // 373 wide after the first show (320 x 280 client, width from the height): 373 x 360 / 640, rounded.
  EXPECT_EQ(rig.ZoomView(2).height, 210);
  // The width is taken from the rounded height again: 210 * 16 / 9 is 373.3, cut to 373.
  EXPECT_EQ(rig.ZoomView(2).width, static_cast<int>(210 * (16.0f / 9.0f)));

  sized(2, 800, 600);
  const int third_width = rig.ZoomView(3).width;
  Event updated("kdm_camera_property_updated", Event::kDefaultPriority);
  updated.Set("property", "25");
  updated.Set("cam", "2");
  // The event names camera 2, so window 2 goes from 16 : 9 to 800 / 600 while window 3 keeps its
  // size.
  rig.Window().ProcessEvent(updated);
  EXPECT_FLOAT_EQ(rig.Form(2).Aspect(), 4.0f / 3.0f);
  EXPECT_EQ(rig.ZoomView(3).width, third_width) << "another camera's window stays";
}

// --- The zoom window ---------------------------------------------------------------------------------------

TEST(ZoomWindowRule, TheWidthFollowsTheHeightWithinTheLimits) {
  struct Case {
    int width, height, border_width, border_height;
    float aspect;
    bool accepted;
    int final_width, final_height;
  };
  // The width asked for gives way to one worked out from the height, which is limited to 400. In
  // the first case the client height is 400 - 30 = 370, times 4 / 3 is 493.3, plus the border of 8
  // gives 501. The last two are refused because the border uses up the whole width or the whole
  // height, leaving no client area.
  const Case cases[] = {
      {1000, 1000, 8, 30, 4.0f / 3.0f, true, static_cast<int>((400 - 30) * (4.0f / 3.0f) + 8), 400},
      {1000, 1000, 0, 0, 2.0f, true, 800, 400},  // wider than 600
      {320, 240, 0, 0, 4.0f / 3.0f, true, 320, 240},
      {8, 200, 8, 30, 4.0f / 3.0f, false, 8, 200},
      {300, 30, 8, 30, 4.0f / 3.0f, false, 300, 30},
  };
  for (const Case& c : cases) {
    int w = c.width;
    int h = c.height;
    EXPECT_EQ(TFormZoom::CanResize(w, h, c.border_width, c.border_height, c.aspect), c.accepted) << c.width;
    if (c.accepted) {
      EXPECT_EQ(w, c.final_width) << c.width;
      EXPECT_EQ(h, c.final_height) << c.width;
    }
  }
}

TEST_F(ZoomsTest, AWindowDrawsTheRegionAndNamesIt) {
  TFormZoom& form = rig_.Form(1);
  testing::RecordingZoomView& view = rig_.ZoomView(1);
  form.SetCamera(7, 1);
  EXPECT_EQ(view.caption, u"Camera 7");
  const TRect before = form.LastTarget();
  // Without a picture Draw returns false and leaves the caption and the last target as they were.
  EXPECT_FALSE(form.Draw(nullptr, {0, 0, 10, 10}));
  EXPECT_EQ(view.caption, u"Camera 7");
  EXPECT_EQ(form.LastTarget(), before);

  LCommonInfo picture = rig_.base.Frame(FrameSpec{.width = 640, .height = 480, .colour = Rgb(10, 200, 30)});
  view.fills.clear();
  // The caption gives the size of the region and not of the 640 x 480 picture: 420 - 100 by 290 -
  // 50 is 320x240.
  ASSERT_TRUE(form.Draw(picture.bitmap.GetBitmap(), {100, 50, 420, 290}));
  EXPECT_EQ(view.caption, u"Camera 7 320x240");
  EXPECT_EQ(view.fills.size(), 1u) << "the first picture clears the window";
  ASSERT_TRUE(form.Draw(picture.bitmap.GetBitmap(), {0, 0, 320, 240}));
  EXPECT_EQ(view.fills.size(), 1u) << "the same size again does not";
  const TRect target = form.LastTarget();
  // The middle of the target is sampled to stay clear of any margin; the window colour has green
  // 233, so 200 can only come from the picture.
  const QRgb middle = view.canvas.Image().pixel((target.left + target.right) / 2, (target.top + target.bottom) / 2);
  EXPECT_EQ(qGreen(middle), 200);
}

TEST_F(ZoomsTest, ActivationMakesTheWindowCurrent) {
  TGImgFrm::Zooms& zooms = Zooms();
  zooms.Open();
  // The second Open leaves id 2 current, so the 1 read at the end is due to FormActivate.
  zooms.Open();
  rig_.Window().ShowZoomWindow(3);
  rig_.Form(1).SetCamera(4, 1);
  rig_.Form(1).FormActivate();
  EXPECT_EQ(zooms.CurrentId(), 1);
}

TEST_F(ZoomsTest, ALoaderRemovesAVisibleWindowAndBadIdsAreLogged) {
  TGImgFrm::Zooms& zooms = Zooms();
  zooms.Open();
  zooms.Open();
  rig_.Window().ShowZoomWindow(3);
  ASSERT_TRUE(rig_.ZoomView(2).visible);
  // Drops the event posted by the show, so that the next call returns what the removal posted.
  rig_.Zooms();

  Event removed("kdm_zoom_removed", Event::kDefaultPriority);
  removed.Set("id", "2");
  rig_.Window().ProcessEvent(removed);
  EXPECT_FALSE(rig_.ZoomView(2).visible);
  EXPECT_TRUE(zooms.IsFree(2));
  std::vector<Event> posted = rig_.Zooms();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Get("enabled"), "0");
  // The removal event carries only an id; the camera posted is the one the window was showing.
  EXPECT_EQ(posted[0].Get("cam"), "3");
  rig_.Window().ProcessEvent(removed);
  EXPECT_TRUE(rig_.Zooms().empty()) << "a hidden window is left alone";

  rig_.base.Prints();
  // One id is no number and two lie outside 1 to 4; with the event below that has no id they make
  // the four log lines.
  for (const char* id : {"x", "9", "0"}) {
    Event bad("kdm_zoom_removed", Event::kDefaultPriority);
    bad.Set("id", id);
    EXPECT_NO_THROW(rig_.Window().ProcessEvent(bad)) << id;
  }
  Event none("kdm_zoom_removed", Event::kDefaultPriority);
  EXPECT_NO_THROW(rig_.Window().ProcessEvent(none));
  EXPECT_EQ(rig_.base.Prints().size(), 4u);
}

// While nobody is logged in the console opens no window on a camera and moves no camera to another place.
TEST_F(ZoomsTest, NobodyLoggedInOpensNoZoomWindowAndMovesNoCamera) {
  bool logged_in = false;
  // The check captures the flag by reference, so setting it later logs the user in without
  // installing a new check.
  rig_.Window().SetAccessCheck([&] { return logged_in; });
  Zooms().Open();
  rig_.Window().ShowZoomWindow(3);
  EXPECT_FALSE(rig_.ZoomView(1).visible);
  EXPECT_TRUE(rig_.Zooms().empty());
  const std::string place = rig_.base.settings->GetCameraProperty(1, cmVIDEO_ALL_PLACE);
  rig_.Window().CameraDragDrop(1, 440, 40);  // onto camera 2, as the camera tree drops it
  EXPECT_EQ(rig_.base.settings->GetCameraProperty(1, cmVIDEO_ALL_PLACE), place);
  EXPECT_EQ(rig_.base.Prints().size(), 2u) << "one refusal each";

  logged_in = true;
  // No new Open is needed: the refused show left id 1 current.
  rig_.Window().ShowZoomWindow(3);
  EXPECT_TRUE(rig_.ZoomView(1).visible);
  rig_.Window().CameraDragDrop(1, 440, 40);
  // In the 2x2 template of an 800 x 600 window, 440, 40 falls in the upper right tile, so camera 1
  // takes place 2.
  EXPECT_EQ(rig_.base.settings->GetCameraProperty(1, cmVIDEO_ALL_PLACE), "2");
}

}  // namespace
}  // namespace kd
