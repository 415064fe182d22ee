/*
 * Checks the view states the live-view window keeps for a camera, separately for live and archive,
 * and how they reach the screen. A frame's status word or an event sets the state of one source;
 * the state of the source being shown becomes the screen state, which sets the tile's title panel.
 * Further tests cover refused events, source switching, construction settings and the places each
 * template shows. The fixture leaves the events and log lines of creation in the rig, so a test
 * that counts them must drain them first or allow for them.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/types/camera_name.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::LiveviewRig;

constexpr IMAGE_SOURCE kStatesLive{1};
constexpr IMAGE_SOURCE kStatesArchive{2};

Event MakeStateEvent(const std::string& name, std::vector<std::pair<std::string, std::string>> pairs) {
  Event event(name, Event::kDefaultPriority);
  for (auto& [key, value] : pairs) event.Set(key, value);
  return event;
}

// With eight cameras, 9 is the first camera number out of range.
class StatesTest : public GuiTest {
 protected:
  StatesTest() { rig_.Make(); }
  LiveviewRig rig_{8};
};

// The same status word can mean different things per source: 1 gives state 8 for live but 0 for
// archive, and 5 gives 256 for archive but 0 for live. A word without a meaning gives 0, and that
// 0 is stored too, replacing the state an earlier row left on camera 3.
TEST_F(StatesTest, StatusWordsGiveTheViewStatePerSource) {
  struct Case {
    IMAGE_SOURCE source;
    std::int32_t status;
    int state;
  };
  const Case cases[] = {{kStatesLive, 0, 1},    {kStatesLive, 1, 8},      {kStatesLive, 2, 16},
                        {kStatesLive, 3, 128},  {kStatesLive, 4, 512},    {kStatesLive, 7, 0},
                        {kStatesArchive, 0, 1}, {kStatesArchive, 3, 128}, {kStatesArchive, 1, 0},
                        {kStatesArchive, 4, 0}, {IMAGE_SOURCE{3}, 0, 1},  {kStatesArchive, 5, 256},
                        {kStatesLive, 5, 0}};
  for (const Case& c : cases) {
    LCommonInfo frame = rig_.Frame({.camera = 3, .width = 0, .source = c.source, .status = c.status});
    EXPECT_EQ(rig_.Window().UpdateViewState(frame), c.state) << int(c.source) << " " << c.status;
    EXPECT_EQ(rig_.Window().State(c.source, 3).Get(), c.state) << int(c.source) << " " << c.status;
  }
  // A disabled camera stays disabled whatever its frames say.
  rig_.Window().State(kStatesLive, 5).Set(TGImgFrm::kDisabled);
  LCommonInfo frame = rig_.Frame({.camera = 5, .width = 0, .status = 0});
  // The return value is 0 and not the stored state, so a caller cannot learn from it that the
  // camera is disabled.
  EXPECT_EQ(rig_.Window().UpdateViewState(frame), 0);
  EXPECT_EQ(rig_.Window().State(kStatesLive, 5).Get(), TGImgFrm::kDisabled);
}

TEST_F(StatesTest, ChangesReachTheScreenOnceAndOnlyForTheShownSource) {
  TGImgFrm& w = rig_.Window();
  rig_.view.panel_calls = 0;
  w.State(kStatesLive, 2).Set(TGImgFrm::kLostConnection);
  EXPECT_EQ(rig_.view.panel_calls, 1);
  EXPECT_EQ(w.ScreenState(2).Get(), TGImgFrm::kLostConnection);
  // Setting an equal value is no change: it paints nothing and does not push kLostConnection into
  // Previous.
  w.State(kStatesLive, 2).Set(TGImgFrm::kLostConnection);
  EXPECT_EQ(rig_.view.panel_calls, 1);
  EXPECT_EQ(w.State(kStatesLive, 2).Previous(), TGImgFrm::kWaitingVideo);

  // A state of the source not on show is stored without touching the screen or the panel.
  // Switching the source then brings it up without another Set.
  w.State(kStatesArchive, 2).Set(TGImgFrm::kArchiveNotFound);
  EXPECT_EQ(w.ScreenState(2).Get(), TGImgFrm::kLostConnection);
  EXPECT_EQ(rig_.view.panel_calls, 1);
  w.Source(2).Set(kStatesArchive);
  EXPECT_EQ(w.ScreenState(2).Get(), TGImgFrm::kArchiveNotFound);
  EXPECT_EQ(rig_.view.panels[2].caption, u"2. ARCHIVE NOT FOUND");
}

// An archive record saying its drive is still being read names that drive in the tile's caption.
TEST_F(StatesTest, APartStillBeingReadNamesItsDriveInTheCaption) {
  TGImgFrm& w = rig_.Window();
  w.Source(4).Set(kStatesArchive);
  for (const char drive : {'E', 'D'}) {
    LCommonInfo frame =
        rig_.Frame({.camera = 4, .width = 0, .source = kStatesArchive, .status = kFrameArchiveBeingRead});
    frame.archiveDrive = drive;
    EXPECT_EQ(w.UpdateViewState(frame), TGImgFrm::kArchiveBeingRead);
    // On the second pass the state is already kArchiveBeingRead, and setting an equal state paints
    // nothing, so the new drive letter needs this direct call to reach the caption.
    w.UpdateTitlePanel(4, TGImgFrm::kArchiveBeingRead, true);
    EXPECT_EQ(rig_.view.panels.at(4).caption,
              u"4. The archive of drive " + std::u16string(1, static_cast<char16_t>(drive)) + u" is still being read");
    EXPECT_EQ(rig_.view.panels.at(4).colour, Rgb(160, 160, 164));
  }
}

TEST_F(StatesTest, TitlePanelsFollowTheState) {
  TGImgFrm& w = rig_.Window();
  w.Template().Set(TEMPLATE_VIDEO_ALL{3});
  const TRect tile = w.CameraTiles().at(7).tileRect;
  // The panel lies 4 pixels inside the tile on each side: a tile 0, 0, 400, 300 gives 4, 4, 396,
  // 296.
  const TRect inset{tile.left + 4, tile.top + 4, tile.right - 4, tile.bottom - 4};
  struct Case {
    int state;
    bool visible;
    ColorRef colour;
    std::u16string caption;
  };
  const Case cases[] = {
      {TGImgFrm::kWaitingVideo, true, Rgb(0, 0, 0), u"7. WAITING FOR VIDEO STREAM"},
      {TGImgFrm::kDisabled, true, Rgb(0, 0, 128), u"7. CAMERA DISABLED"},
      {TGImgFrm::kLostConnection, true, Rgb(128, 0, 0), u"7. LOST CONNECTION"},
      {TGImgFrm::kNoMotion, true, Rgb(128, 128, 128), u"7. NO MOTION DETECTED"},
      {TGImgFrm::kWaitingArchive, true, Rgb(160, 160, 164), u"7. WAITING FOR ARCHIVE STREAM"},
      {TGImgFrm::kArchiveNotFound, true, Rgb(128, 0, 0), u"7. ARCHIVE NOT FOUND"},
      {TGImgFrm::kWaitingTrigger, true, Rgb(0, 0, 0), u"7. WAITING FOR TRIGGER EVENT"},
  };
  for (const Case& c : cases) {
    w.UpdateTitlePanel(7, static_cast<TGImgFrm::VIEW_STATE>(c.state), c.visible);
    const TGImgFrm::TitleLook& look = rig_.view.panels.at(7);
    EXPECT_EQ(look.caption, c.caption);
    EXPECT_EQ(look.colour, c.colour) << c.state;
    EXPECT_EQ(look.rect, inset) << c.state;
    EXPECT_TRUE(look.centred);
    EXPECT_TRUE(look.lowered);
    EXPECT_TRUE(look.visible);
  }
  // State 3 is no state: the panel stays as it was. State 0 hides it even when visible.
  const int calls = rig_.view.panel_calls;
  w.UpdateTitlePanel(7, static_cast<TGImgFrm::VIEW_STATE>(3), true);
  EXPECT_EQ(rig_.view.panel_calls, calls);
  w.UpdateTitlePanel(7, TGImgFrm::kNothing, true);
  EXPECT_FALSE(rig_.view.panels.at(7).visible);
  // The last row left the panel black, so grey here shows that state 0 sets the colour as well as
  // hiding the panel.
  EXPECT_EQ(rig_.view.panels.at(7).colour, Rgb(128, 128, 128));
  // One camera: a special state covers the whole video area less 4 pixels.
  w.SetBigCamera(7);
  w.ShowRegime().Set(SHOW_REGIME{2});
  // Camera 7 is the big one, yet camera 3's panel gets the whole area: in the single view the
  // rectangle ignores the camera's own tile.
  w.UpdateTitlePanel(3, TGImgFrm::kLostConnection, true);
  const TRect& a = w.VideoArea();
  EXPECT_EQ(rig_.view.panels.at(3).rect, (TRect{a.left + 4, a.top + 4, a.right - 4, a.bottom - 4}));
}

TEST_F(StatesTest, EventTableMatchesWholeNamesOnly) {
  TGImgFrm& w = rig_.Window();
  const std::vector<std::pair<std::string, std::string>> geometry = {
      {"cam", "3"}, {"left", "0"}, {"top", "8"}, {"right", "1599"}, {"bottom", "1207"}};
  for (const char* name : {"KDM_IMAGE_GEOMETRY", "kdm_image_geometry ", ""}) {
    Event event = MakeStateEvent(name, geometry);
    w.ProcessEvent(event);
    EXPECT_TRUE(w.ImageGeometry().empty()) << name;
  }
  Event event = MakeStateEvent("kdm_image_geometry", geometry);
  w.ProcessEvent(event);
  EXPECT_EQ(w.ImageGeometry().at(3), (TRect{0, 8, 1599, 1207}));
}

TEST_F(StatesTest, MalformedEventsAreRefusedWithOneLogLine) {
  TGImgFrm& w = rig_.Window();
  rig_.Prints();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  // The rows cover a missing key, a camera that is no number, one below 1, one above 8, and
  // unreadable values for a valid camera. Handling ends at the first fault, hence one line per
  // event.
  const Case cases[] = {
      {"kdm_camera_warning", {{"value", "1"}}},
      {"kdm_camera_warning", {{"cam", "x"}, {"value", "1"}}},
      {"kdm_camera_warning", {{"cam", "0"}, {"value", "1"}}},
      {"kdm_camera_warning", {{"cam", "9"}, {"value", "1"}}},
      {"kdm_camera_warning", {{"cam", "2"}, {"value", "y"}}},
      {"kdm_camera_property_updated", {{"cam", "9"}, {"property", "3"}}},
      {"kdm_image_geometry", {{"cam", "1"}, {"left", "0"}, {"top", "0"}, {"right", "x"}, {"bottom", "1"}}},
  };
  for (const Case& c : cases) {
    Event event = MakeStateEvent(c.name, c.pairs);
    w.ProcessEvent(event);
    EXPECT_EQ(rig_.Prints().size(), 1u) << c.name;
  }
  // Left, top and bottom were readable in the bad geometry event, so a rectangle is stored whole
  // or not at all.
  EXPECT_TRUE(w.ImageGeometry().empty());
  EXPECT_EQ(w.State(kStatesLive, 2).Get(), TGImgFrm::kWaitingVideo);
  // A good warning after the bad ones: "2.9" reads as 2.
  Event warning = MakeStateEvent("kdm_camera_warning", {{"cam", "2.9"}, {"value", "1"}});
  w.ProcessEvent(warning);
  EXPECT_EQ(w.State(kStatesLive, 2).Get(), TGImgFrm::kLostConnection);
}

// A default rig ends up with the stretch setting at 1, while a 0 given in the settings text
// survives construction. A show_mode of 2 turns the panoramic flag on, just as 1 does.
TEST_F(StatesTest, ConstructionSettings) {
  EXPECT_EQ(rig_.settings->Get("video", "auto_stretch_black_white_0431"), "1");
  LiveviewRig kept(2, "[video]\r\nauto_stretch_black_white_0431=0\r\n[common]\r\nshow_mode=2\r\n");
  kept.Make();
  EXPECT_EQ(kept.settings->Get("video", "auto_stretch_black_white_0431"), "0");
  EXPECT_TRUE(kept.Window().Panoramic());
  EXPECT_FALSE(rig_.Window().Panoramic());
}

TEST_F(StatesTest, SwitchingBetweenLiveAndArchive) {
  TGImgFrm& w = rig_.Window();
  // Camera 3 gets a non-zero archive state, which the switch must keep; camera 4 still has 0 and
  // so moves to waiting. Leaving camera 3 clears its archive state again.
  w.State(kStatesArchive, 3).Set(TGImgFrm::kPicture);
  w.SwitchImageSource(3, true);
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(w.Source(c).Get(), c == 3 ? kStatesArchive : kStatesLive) << c;
  EXPECT_EQ(w.State(kStatesArchive, 3).Get(), TGImgFrm::kPicture);  // kept: only 0 becomes 32
  w.SwitchImageSource(4, true);
  EXPECT_EQ(w.State(kStatesArchive, 3).Get(), TGImgFrm::kNothing);
  EXPECT_EQ(w.State(kStatesArchive, 4).Get(), TGImgFrm::kWaitingArchive);
  EXPECT_EQ(w.ScreenState(4).Get(), TGImgFrm::kWaitingArchive);
  w.SwitchImageSource(9, true);  // above the count: all live
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(w.Source(c).Get(), kStatesLive) << c;
  rig_.view.archive_visible = true;
  w.SwitchImageSource(0, false);
  EXPECT_FALSE(rig_.view.archive_visible);
  // Without cameras the same call leaves the archive's visibility alone.
  LiveviewRig none(0);
  none.Make();
  none.view.archive_visible = true;
  none.Window().SwitchImageSource(0, false);
  EXPECT_TRUE(none.view.archive_visible);
}

TEST_F(StatesTest, VisibilityPassReportsChanges) {
  TGImgFrm& w = rig_.Window();
  rig_.Take("kdm_camera_change_visible");
  // Template 9 shows places up to 225, so 226 puts camera 8 just outside. Setting the template
  // runs the pass that finds this and reports it in one event.
  w.CameraPlaces()[8] = 226;
  w.Template().Set(TEMPLATE_VIDEO_ALL{9});
  auto changes = rig_.Take("kdm_camera_change_visible");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Get("cam8"), "0");
  EXPECT_EQ(rig_.settings->GetMenu(mpTEMPLATE_ALL), "9");
  w.Template().Set(TEMPLATE_VIDEO_ALL{9});
  EXPECT_TRUE(rig_.Take("kdm_camera_change_visible").empty());
  // A camera without a place counts as place 0: shown even under template 0.
  w.CameraPlaces().erase(8);
  w.Template().Set(TEMPLATE_VIDEO_ALL{0});
  EXPECT_TRUE(w.IsPlaceShown(8));
  EXPECT_FALSE(w.IsPlaceShown(1));
  // Creation's event is still waiting because the fixture does not drain it; the template changes
  // above added none of this name.
  auto all = rig_.Take("show_change");  // the one creation posts
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Get("regime"), "all");
  // The big camera is set first, so that the event posted by the regime change carries it.
  w.SetBigCamera(2);
  w.ShowRegime().Set(SHOW_REGIME{2});
  auto single = rig_.Take("show_change");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].Get("regime"), "single");
  EXPECT_EQ(single[0].Get("big_cam"), "2");
  // The single view overrides the places: camera 8 passed the place check above but is hidden now.
  EXPECT_TRUE(w.ScreenState(2).visible);
  EXPECT_FALSE(w.ScreenState(8).visible);
}

TEST_F(StatesTest, EachTemplateShowsItsPlacesAndAnyOtherNumberFour) {
  TGImgFrm& w = rig_.Window();
  // The last place shown and the first one hidden. Past 15 (the setting is a signed byte: 128 and up read as
  // negative) every number shows four.
  const std::pair<int, int> places[] = {{0, 0},   {1, 1},   {2, 4},   {3, 9},   {4, 16},  {5, 25},  {6, 36},
                                        {7, 64},  {8, 100}, {9, 225}, {10, 10}, {11, 8},  {12, 13}, {13, 8},
                                        {14, 10}, {15, 4},  {16, 4},  {100, 4}, {127, 4}, {128, 4}, {255, 4}};
  for (const auto& [templ, count] : places) {
    w.Template().Set(static_cast<TEMPLATE_VIDEO_ALL>(templ));
    // The limit is tested from both sides: under template 12 place 13 is shown and 14 is not, and
    // under template 0 the pair is 0 and 1.
    w.CameraPlaces()[1] = count;
    EXPECT_TRUE(w.IsPlaceShown(1)) << templ;
    w.CameraPlaces()[1] = count + 1;
    EXPECT_FALSE(w.IsPlaceShown(1)) << templ;
  }
}

}  // namespace
}  // namespace kd
