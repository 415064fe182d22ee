/*
 * Checks what changes the picture in the live-view window: the "show" command, double clicks, the
 * template commands and the panoramic flag. Each test acts on a window built by a rig, then reads
 * back its getters, the recorded view, the posted "show_change" events and the log. Take and
 * Prints empty what they return, so a count covers what came since the previous call. A double
 * click steps a ring between the all and single views, while the command sets the regime without
 * moving that ring, so the two can fall out of step.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::LiveviewRig;
using testing::RecordingForm;

constexpr SHOW_REGIME kShowAll{1};
constexpr SHOW_REGIME kShowSingle{2};

Event ShowEvent(std::vector<std::pair<std::string, std::string>> pairs) {
  Event event("show", Event::kDefaultPriority);
  for (auto& [key, value] : pairs) event.Set(key, value);
  return event;
}

std::string Value(const Event& event, const std::string& key) {
  try {
    return event.Get(key);
  } catch (const EAAException&) {
    return "<none>";
  }
}

// The two forms are declared ahead of rig_ because the rig holds their addresses: they are built
// before it and destroyed after it.
class ShowTest : public GuiTest {
 protected:
  ShowTest() {
    // The peers are filled in before Make, so the window is created with both forms known. The
    // calls after Make discard what creation posted and logged.
    rig_.peers.statistics = &statistics_;
    rig_.peers.messages = &messages_;
    rig_.Make();
    rig_.Take("show_change");
    rig_.Prints();
  }
  // Puts the pointer over the middle of the camera's tile.
  void PointAt(int camera) {
    const TRect& r = rig_.Window().CameraTiles().at(camera).tileRect;
    rig_.Window().GestureMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  RecordingForm statistics_;
  RecordingForm messages_;
  LiveviewRig rig_{4};
};

// The rows run in order on one window, so regime and big give the state left by all rows so far.
// Camera 3 survives three refusals, "2.9" is cut to 2, and that 2 outlives three more refusals and
// the switch to all.
TEST_F(ShowTest, ShowCommandAnswersAndChangesOnlyWhatItAccepts) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    std::string res;
    std::string des;  // "*": any message
    SHOW_REGIME regime;
    int big;
    int changes;  // "show_change" posted
  };
  const Case cases[] = {
      {{{"show", "single"}, {"big_cam", "3"}}, "1", "<none>", kShowSingle, 3, 1},
      {{{"show", "single"}, {"big_cam", "3"}}, "1", "<none>", kShowSingle, 3, 1},  // unchanged, still one
      {{{"show", "single"}, {"big_cam", "5"}}, "0", "\"big_cam\" out of range", kShowSingle, 3, 0},
      {{{"show", "single"}, {"big_cam", "0"}}, "0", "\"big_cam\" out of range", kShowSingle, 3, 0},
      {{{"show", "All"}}, "0", "\"show\" - is absent or unknown", kShowSingle, 3, 0},
      {{{"show", "single"}, {"big_cam", "2.9"}}, "1", "<none>", kShowSingle, 2, 1},
      {{{"show", "single"}, {"big_cam", "x"}}, "0", "*", kShowSingle, 2, 0},
      {{{"show", "single"}}, "0", "*", kShowSingle, 2, 0},
      {{{"big_cam", "1"}}, "0", "*", kShowSingle, 2, 0},
      {{{"show", "all"}}, "1", "<none>", kShowAll, 2, 1},
  };
  for (const Case& c : cases) {
    // The window writes its answer into this same event: "res" is 1 or 0, and "des" is present
    // only after a refusal.
    Event event = ShowEvent(c.params);
    rig_.Window().ProcessEvent(event);
    const std::string what = event.ToString();
    EXPECT_EQ(Value(event, "res"), c.res) << what;
    if (c.des == "*") {
      EXPECT_NE(Value(event, "des"), "<none>") << what;
      EXPECT_FALSE(Value(event, "des").empty()) << what;
    } else {
      EXPECT_EQ(Value(event, "des"), c.des) << what;
    }
    EXPECT_EQ(rig_.Window().ShowRegime().Get(), c.regime) << what;
    EXPECT_EQ(rig_.Window().BigCamera(), c.big) << what;
    std::vector<Event> changes = rig_.Take("show_change");
    ASSERT_EQ(static_cast<int>(changes.size()), c.changes) << what;
    if (c.changes == 1 && c.regime == kShowSingle) {
      EXPECT_EQ(changes[0].Get("regime"), "single");
      EXPECT_EQ(changes[0].Get("big_cam"), std::to_string(c.big));
    }
    // A refused command leaves one log line with its reason.
    const std::vector<std::string> prints = rig_.Prints();
    EXPECT_EQ(prints.size(), c.res == "0" ? 1u : 0u) << what;
    if (c.res == "0" && !prints.empty()) {
      EXPECT_NE(prints[0].find(event.Get("des")), std::string::npos) << prints[0];
    }
  }
}

// Each bit of the view number stands for one window: 1 the main one, 2 statistics, 4 messages.
// With 3, messages must disappear although it was visible before, so a clear bit hides just as a
// set bit shows.
TEST_F(ShowTest, ViewBitsShowAndHideTheWindows) {
  messages_.visible = true;
  Event event = ShowEvent({{"view", "3"}, {"show", "all"}});
  rig_.view.visible = false;
  rig_.Window().OnShowCommand(event);
  EXPECT_TRUE(rig_.view.visible);
  EXPECT_TRUE(statistics_.visible);
  EXPECT_FALSE(messages_.visible);
  EXPECT_EQ(rig_.Window().ShowRegime().Get(), kShowAll);

  // An unreadable view number does not fail the command; the windows stay as the command before
  // left them.
  Event bad = ShowEvent({{"view", "x"}, {"show", "all"}});
  rig_.Window().OnShowCommand(bad);
  EXPECT_EQ(bad.Get("res"), "1");
  EXPECT_TRUE(statistics_.visible);
  rig_.Window().SetWindowsVisible(4);
  EXPECT_FALSE(rig_.view.visible);
  EXPECT_FALSE(statistics_.visible);
  EXPECT_TRUE(messages_.visible);
}

TEST_F(ShowTest, WithoutTheDiagnosticWindowsOnlyTheMainWindowFollows) {
  LiveviewRig bare{2};
  TGImgFrm& w = bare.Make();
  w.SetWindowsVisible(6);
  EXPECT_FALSE(bare.view.visible);
  w.SetWindowsVisible(1);
  EXPECT_TRUE(bare.view.visible);
}

// From the all view a double click takes the camera under the pointer, flashes its tile and makes
// it the big one. The way back to all adds no flash and does not depend on the pointer.
TEST_F(ShowTest, DoubleClickTogglesThroughTheRing) {
  TGImgFrm& w = rig_.Window();
  PointAt(2);
  w.FormDblClick();
  ASSERT_EQ(rig_.view.flashes.size(), 1u);
  EXPECT_EQ(rig_.view.flashes[0], w.CameraTiles().at(2).tileRect);
  EXPECT_EQ(w.ShowRegime().Get(), kShowSingle);
  EXPECT_EQ(w.BigCamera(), 2);
  std::vector<Event> changes = rig_.Take("show_change");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Get("big_cam"), "2");
  w.FormDblClick();  // anywhere: the big camera is under the pointer
  EXPECT_EQ(w.ShowRegime().Get(), kShowAll);
  EXPECT_EQ(rig_.view.flashes.size(), 1u);

  // The command moves the regime but not the ring: the next toggle applies what is shown already.
  Event single = ShowEvent({{"show", "single"}, {"big_cam", "3"}});
  w.OnShowCommand(single);
  rig_.Take("show_change");
  // A toggle to the regime already set posts nothing, whereas a repeated "show" command posts its
  // event again.
  w.FormDblClick();
  EXPECT_EQ(w.ShowRegime().Get(), kShowSingle);
  EXPECT_TRUE(rig_.Take("show_change").empty());
  w.FormDblClick();
  EXPECT_EQ(w.ShowRegime().Get(), kShowAll);
  EXPECT_EQ(rig_.Take("show_change").size(), 1u);
}

TEST_F(ShowTest, DoubleClickEndsFullScreenOnlyAndEmptyCellsDoNothing) {
  TGImgFrm& w = rig_.Window();
  w.FullScreen().Set(true);
  // The pointer is on a real tile, so a click that went on to toggle would flash it and enter the
  // single view.
  PointAt(1);
  w.FormDblClick();
  EXPECT_FALSE(w.FullScreen().Get());
  EXPECT_EQ(w.ShowRegime().Get(), kShowAll);
  EXPECT_TRUE(rig_.view.flashes.empty());

  w.Template().Set(TEMPLATE_VIDEO_ALL{3});  // nine places, four cameras
  const TRect empty = w.PlaceRects().at(9);
  w.GestureMove((empty.left + empty.right) / 2, (empty.top + empty.bottom) / 2);
  w.FormDblClick();
  EXPECT_EQ(w.ShowRegime().Get(), kShowAll);
  EXPECT_TRUE(rig_.Take("show_change").empty());
  EXPECT_TRUE(rig_.view.flashes.empty());
}

// Commands for templates 1 to 9 also return to the all view, while 10 to 15 stay in the single
// one. Template 6 appears twice because its two commands treat the labels differently:
// ToolButton9Click hides them, N6x61Click leaves them as they were.
TEST_F(ShowTest, TemplateCommands) {
  using Command = void (TGImgFrm::*)();
  struct Case {
    Command command;
    int templ;
    bool leaves_single;
    int labels;  // 0 kept, 1 hidden, 2 the panoramic flag
  };
  const Case cases[] = {
      {&TGImgFrm::ToolButton4Click, 1, true, 1},    {&TGImgFrm::ToolButton5Click, 2, true, 1},
      {&TGImgFrm::ToolButton6Click, 3, true, 1},    {&TGImgFrm::ToolButton7Click, 4, true, 1},
      {&TGImgFrm::ToolButton9Click, 6, true, 1},    {&TGImgFrm::N5x51Click, 5, true, 0},
      {&TGImgFrm::N6x61Click, 6, true, 0},          {&TGImgFrm::N8x81Click, 7, true, 0},
      {&TGImgFrm::N10x101Click, 8, true, 0},        {&TGImgFrm::N15x151Click, 9, true, 0},
      {&TGImgFrm::ToolButton11Click, 10, false, 1}, {&TGImgFrm::ToolButton12Click, 11, false, 1},
      {&TGImgFrm::ToolButton10Click, 12, false, 1}, {&TGImgFrm::ToolButton18Click, 13, false, 2},
      {&TGImgFrm::ToolButton19Click, 14, false, 1}, {&TGImgFrm::ToolButton20Click, 15, false, 1},
  };
  TGImgFrm& w = rig_.Window();
  // Returns early in the single view, where one more double click would lead back to all. The
  // first camera with a tile is used, since the template decides which have one.
  const auto enter_single_view = [&] {
    if (w.ShowRegime().Get() == kShowSingle) return;
    PointAt(w.CameraTiles().begin()->first);
    w.FormDblClick();  // through the ring, which the way back follows
  };
  for (bool panoramic : {false, true}) {
    rig_.settings->PutCommon(cpSHOW_MODE, panoramic ? "1" : "0", true);
    Event updated("kdm_show_mode_updated", Event::kDefaultPriority);
    w.ProcessEvent(updated);
    ASSERT_EQ(w.Panoramic(), panoramic);
    for (const Case& c : cases) {
      for (bool labels_before : {false, true}) {
        const std::string what =
            "template " + std::to_string(c.templ) + (labels_before ? " labels" : "") + (panoramic ? " panoramic" : "");
        const bool labels_after = c.labels == 0 ? labels_before : (c.labels == 2 && panoramic);
        // Starts from a template other than the target, 4 or else 3, so the first run is a real
        // change that must be stored.
        w.Template().Set(static_cast<TEMPLATE_VIDEO_ALL>(c.templ == 4 ? 3 : 4));
        enter_single_view();
        ASSERT_EQ(w.ShowRegime().Get(), kShowSingle) << what;
        rig_.view.panoramic.visible = labels_before;
        (w.*c.command)();
        EXPECT_EQ(static_cast<int>(w.Template().Get()), c.templ) << what;
        EXPECT_EQ(w.ShowRegime().Get() == kShowAll, c.leaves_single) << what;
        EXPECT_EQ(rig_.view.panoramic.visible, labels_after) << what;
        EXPECT_EQ(rig_.settings->GetMenu(mpTEMPLATE_ALL), std::to_string(c.templ)) << what;

        // The same command again from the single view: the view and the labels follow it, but nothing is
        // laid out anew or stored.
        enter_single_view();
        rig_.view.panoramic.visible = labels_before;
        // No command in the table stores 0, so finding it afterwards proves that the repeated
        // command did not write the setting.
        rig_.settings->PutMenu(mpTEMPLATE_ALL, "0", true);
        rig_.Take("show_change");
        const std::size_t fills = rig_.view.fills.size();
        (w.*c.command)();
        EXPECT_EQ(static_cast<int>(w.Template().Get()), c.templ) << what;
        EXPECT_EQ(w.ShowRegime().Get() == kShowAll, c.leaves_single) << what;
        EXPECT_EQ(rig_.view.panoramic.visible, labels_after) << what;
        EXPECT_EQ(rig_.settings->GetMenu(mpTEMPLATE_ALL), "0") << what;
        EXPECT_EQ(rig_.Take("show_change").size(), c.leaves_single ? 1u : 0u) << what;
        if (!c.leaves_single) {
          EXPECT_EQ(rig_.view.fills.size(), fills) << what;
        }
      }
    }
  }
}

class PanoramicTest : public GuiTest {};

// The captions come from the models of cameras 1 and 5. In the second row camera 5 still has model
// 8, yet both labels lose their model text, so one unsuitable model is enough to drop it from
// both.
TEST_F(PanoramicTest, LabelsFollowTheShowModeAndNameTheFourSensorModels) {
  struct Case {
    std::string first_model;
    std::string fifth_model;
    std::string top;
    std::string bottom;
  };
  const std::string name = "Panoramic Camera";
  const Case cases[] = {
      {"9", "8", GetModelText(CAMERA_MODEL{9}, false, false) + " " + name,
       GetModelText(CAMERA_MODEL{8}, false, false) + " " + name},
      {"3", "8", name, name},
  };
  for (const Case& c : cases) {
    LiveviewRig rig(8, "[menu]\r\ntemplate_all=13\r\n[common]\r\nshow_mode=0\r\n");
    rig.settings->SetCameraProperty(1, cmMODEL, c.first_model);
    rig.settings->SetCameraProperty(5, cmMODEL, c.fifth_model);
    TGImgFrm& w = rig.Make();
    EXPECT_FALSE(rig.view.panoramic.visible);
    EXPECT_EQ(ToUtf8(rig.view.panoramic.top.caption), c.top);
    EXPECT_EQ(ToUtf8(rig.view.panoramic.bottom.caption), c.bottom);
    // Each label is centred in the video area: one 400 wide in an area of 1600 would start 600
    // from its left edge.
    const TRect& a = w.VideoArea();
    EXPECT_EQ(rig.view.panoramic.top.left, a.left + (a.Width() - TGImgFrm::kPanoramicLabelWidth) / 2);
    EXPECT_EQ(rig.view.panoramic.top.top, w.PlaceRects().at(1).top - 120);
    EXPECT_EQ(rig.view.panoramic.bottom.top, w.PlaceRects().at(5).top - 120);

    rig.settings->PutCommon(cpSHOW_MODE, "1", true);
    Event updated("kdm_show_mode_updated", Event::kDefaultPriority);
    w.ProcessEvent(updated);
    EXPECT_TRUE(rig.view.panoramic.visible);
    // This is the first Prints since Make, so construction must have logged nothing either.
    EXPECT_EQ(rig.Prints(), std::vector<std::string>{"show mode updated"});
    w.ToolButton19Click();
    EXPECT_FALSE(rig.view.panoramic.visible);
    w.ToolButton18Click();
    EXPECT_TRUE(rig.view.panoramic.visible);
  }
}

TEST_F(PanoramicTest, StartInTemplateThirteenWithTheFlagShowsTheLabels) {
  LiveviewRig rig(8, "[menu]\r\ntemplate_all=13\r\n[common]\r\nshow_mode=1\r\n");
  rig.Make();
  EXPECT_TRUE(rig.view.panoramic.visible);
  // The flag alone is not enough: template 12 has no labels.
  LiveviewRig other(8, "[menu]\r\ntemplate_all=12\r\n[common]\r\nshow_mode=1\r\n");
  other.Make();
  EXPECT_FALSE(other.view.panoramic.visible);
}

}  // namespace
}  // namespace kd
