/*
 * Drives the settings chooser through clicks, hovers and direct calls, and checks which entry is
 * highlighted, which windows are open and what was posted. A second click on the highlighted entry
 * closes what the first one opened. The editor and the general page replace each other, while the
 * motion window stays open beside the editor. Most tests call ReportIn first, because the camera
 * entries open the editor only once a camera has reported in.
 */
#include "client/forms/camera/settings_chooser.h"

#include <gtest/gtest.h>

#include "client/core/window_helpers.h"
#include "client/forms/camera/tests/settings_chooser_rig.h"

namespace kd {
namespace {

using testing::SettingsChooserRig;
using MG = DockedCameraSettingsEditor::MG;

// Where the chooser stands after a click sequence.
struct State {
  std::string selected;
  bool editor = false;
  bool page = false;
  bool motion = false;
  // The editor keeps its group after it hides, so a second click on Archive still leaves kArchive
  // here.
  MG group = MG::kNoGroup;
  int generalPage = -1;
};

State StateOf(const SettingsChooserRig& r) {
  return {r.chooser.Selected, r.editor.Visible(), r.page.visible, r.motion.visible, r.editor.CurrentGroup, r.page.page};
}

// State has no comparison of its own; comparing one text checks all six fields and shows them
// together when a row fails.
std::string Describe(const State& s) {
  return "selected=" + s.selected + " editor=" + std::to_string(s.editor) + " page=" + std::to_string(s.page) +
         " motion=" + std::to_string(s.motion) + " group=" + std::to_string(int(s.group)) +
         " generalPage=" + std::to_string(s.generalPage);
}

TEST(SettingsChooserTest, ClickSequences) {
  // Each wanted state is what remains after the last click of its row, in the order highlight,
  // editor, page, motion window, group and general page. An empty highlight means that no entry is
  // left lowered.
  const struct {
    const char* name;
    std::vector<std::string> clicks;
    State wanted;
  } table[] = {
      {"Archive once", {"TntPanel15"}, {"TntPanel15", true, false, false, MG::kArchive, -1}},
      {"Archive twice", {"TntPanel15", "TntPanel15"}, {"", false, false, false, MG::kArchive, -1}},
      {"Image Quality, then Exposure",
       {"TntPanel6", "TntPanel7"},
       {"TntPanel7", true, false, false, MG::kExposure, -1}},
      {"Save to while the editor is open",
       {"TntPanel15", "TntPanel18"},
       {"TntPanel18", false, true, false, MG::kArchive, 2}},
      {"Save to twice", {"TntPanel18", "TntPanel18"}, {"", false, false, false, MG::kNoGroup, 2}},
      {"Remote Viewing, then Exposure",
       {"TntPanel17", "TntPanel7"},
       {"TntPanel7", true, false, false, MG::kExposure, 1}},
      {"Motion Detection", {"TntPanel8"}, {"TntPanel8", false, false, true, MG::kNoGroup, -1}},
      {"Motion Detection twice", {"TntPanel8", "TntPanel8"}, {"", false, false, false, MG::kNoGroup, -1}},
      {"Motion Detection over an open page",
       {"TntPanel19", "TntPanel8"},
       {"TntPanel8", false, false, true, MG::kNoGroup, 3}},
      {"Archive while the motion window is open",
       {"TntPanel8", "TntPanel15"},
       {"TntPanel15", true, false, true, MG::kArchive, -1}},
      {"Authentication after Auto Iris",
       {"TntPanel10", "TntPanel16"},
       {"TntPanel16", false, true, false, MG::kIris, 0}},
      {"Day / Night of a camera without it", {"TntPanel14"}, {"", false, false, false, MG::kNoGroup, -1}},
  };
  for (const auto& row : table) {
    // A new rig for each row, because groups and page numbers outlive the clicks that set them.
    SettingsChooserRig r({{7, 61708}, {6, 61708}});
    r.ReportIn();
    for (const std::string& click : row.clicks) r.chooser.EntryClick(click);
    EXPECT_EQ(Describe(StateOf(r)), Describe(row.wanted)) << row.name;
    // Camera 1 has no day/night: its entry is disabled and takes no click.
    std::vector<std::string> flashes;
    for (const std::string& click : row.clicks)
      if (click != "TntPanel14") flashes.push_back(click);
    EXPECT_EQ(r.chooserView.flashed, flashes) << row.name << ": every click flashes its entry first";
    if (!row.wanted.selected.empty()) {
      EXPECT_TRUE(r.chooserView[row.wanted.selected].bold) << row.name;
      EXPECT_EQ(r.chooserView[row.wanted.selected].bevelOuter, Bevel::kLowered) << row.name;
      EXPECT_EQ(r.chooserView[row.wanted.selected].bevelInner, Bevel::kLowered) << row.name;
    }
    for (const char* entry : {"TntPanel7", "TntPanel6", "TntPanel15", "TntPanel8", "TntPanel18", "TntPanel16"}) {
      // The comparison is by content, since selected is a std::string; two plain char pointers
      // would compare addresses.
      if (entry == row.wanted.selected) continue;
      EXPECT_FALSE(r.chooserView[entry].bold) << row.name << " " << entry;
      EXPECT_EQ(r.chooserView[entry].bevelOuter, Bevel::kNone) << row.name << " " << entry;
    }
  }
}

TEST(SettingsChooserTest, MotionWindowIsPlacedAndItsHideRemovesTheHighlight) {
  SettingsChooserRig r;
  r.ReportIn();
  r.chooser.EntryClick("TntPanel8");
  // The window starts with camera 0, meaning none chosen, and opening it selects camera 1.
  EXPECT_EQ(r.motion.camera, 1) << "no camera was selected in it";
  ASSERT_TRUE(r.motion.shownAt.has_value());
  // Left and top are each half the sum of screen and window size: 1280 and 780 for a 640 x 480
  // window.
  EXPECT_EQ(*r.motion.shownAt, std::make_pair((1920 + 640) / 2, (1080 + 480) / 2));
  r.chooser.EntryClick("TntPanel8");
  EXPECT_FALSE(r.motion.visible);

  // A selected camera stays; the window's own close removes the highlight, the archive group stays.
  r.motion.camera = 2;
  // Odd sizes check the integer division: 2561 / 2 and 1561 / 2 drop the half and give 1280 and
  // 780 again.
  r.motion.size = {641, 481};
  r.chooser.EntryClick("TntPanel8");
  EXPECT_EQ(r.motion.camera, 2);
  EXPECT_EQ(*r.motion.shownAt, std::make_pair((1920 + 641) / 2, (1080 + 481) / 2));
  r.chooser.EntryClick("TntPanel15");
  EXPECT_EQ(r.chooser.Selected, "TntPanel15");
  // The window's hide calls Unselect whichever entry is highlighted, so Archive loses its
  // highlight although the editor stays open.
  r.motion.Hide();
  EXPECT_TRUE(r.chooser.Selected.empty());
  EXPECT_TRUE(r.editor.Visible());
  EXPECT_TRUE(r.editorView["GroupBoxArch"].visible);

  // Without cameras the window is not opened; without the window nothing happens beyond hiding the pages.
  SettingsChooserRig empty;
  empty.motion.cameras = 0;
  empty.chooser.EntryClick("TntPanel8");
  EXPECT_FALSE(empty.motion.visible);
  EXPECT_TRUE(empty.chooser.Selected.empty());
  SettingsChooserRig missing;
  missing.motionExists = false;
  missing.ReportIn();
  // Opens the general page first, so that the next click has a page to hide even though it finds
  // no motion window.
  missing.chooser.EntryClick("TntPanel18");
  missing.chooser.EntryClick("TntPanel8");
  EXPECT_FALSE(missing.page.visible);
  EXPECT_TRUE(missing.chooser.Selected.empty()) << "the page's hide removed the highlight";
  EXPECT_FALSE(missing.motion.visible);
}

TEST(SettingsChooserTest, CameraEntryWithoutAnyCameraOnlyFlashesAndHidesTheGeneralPage) {
  SettingsChooserRig r;
  // The general page needs no camera, so it opens although ReportIn was not called.
  r.chooser.EntryClick("TntPanel18");
  ASSERT_TRUE(r.page.visible);
  r.chooser.EntryClick("TntPanel6");  // no camera reported in yet
  EXPECT_FALSE(r.page.visible);
  EXPECT_FALSE(r.editor.Visible());
  EXPECT_TRUE(r.chooser.Selected.empty());
  EXPECT_EQ(r.editor.CurrentGroup, MG::kQuality) << "the group is chosen even when the editor stays hidden";
}

TEST(SettingsChooserTest, HoverRaisesOnlyEntriesThatAreNotHighlighted) {
  SettingsChooserRig r;
  r.ReportIn();
  r.chooser.OnMouseEnter("TntPanel18");
  EXPECT_EQ(r.chooserView["TntPanel18"].bevelOuter, Bevel::kRaised);
  r.chooser.OnMouseLeave("TntPanel18");
  EXPECT_EQ(r.chooserView["TntPanel18"].bevelOuter, Bevel::kNone);
  r.chooser.EntryClick("TntPanel15");
  r.chooser.OnMouseEnter("TntPanel15");
  EXPECT_EQ(r.chooserView["TntPanel15"].bevelOuter, Bevel::kLowered);
  // Leaving an entry that isn't highlighted sets its bevel back to kNone, as above; here that
  // would wipe out the highlight, so the lowered bevels must survive.
  r.chooser.OnMouseLeave("TntPanel15");
  EXPECT_EQ(r.chooserView["TntPanel15"].bevelOuter, Bevel::kLowered);
  EXPECT_EQ(r.chooserView["TntPanel15"].bevelInner, Bevel::kLowered);
}

TEST(SettingsChooserTest, ResetAllIsEnabledWhileTheEditorShowsAndPostsOnce) {
  SettingsChooserRig r;
  r.ReportIn();
  EXPECT_FALSE(r.chooserView["TntPanel2"].enabled);
  EXPECT_EQ(r.chooserView["TntPanel2"].fontColor, 0x808080);
  // ReportIn has already emptied the posts, so an empty list here proves that this click posted
  // nothing.
  r.chooser.EntryClick("TntPanel2");
  EXPECT_TRUE(r.rig.Posted().empty()) << "a disabled entry takes no click";
  r.chooser.EntryClick("TntPanel6");
  // Drops whatever opening the editor posted, so that the count below covers the reset alone.
  r.rig.Posted();
  ASSERT_TRUE(r.chooserView["TntPanel2"].enabled);
  r.chooser.EntryClick("TntPanel2");
  const std::vector<std::string> posted = r.rig.PostedTexts();
  ASSERT_EQ(posted.size(), 1u);
  // Searching backwards from position 0 makes this a prefix test, and the trailing blank keeps
  // longer event names from matching.
  EXPECT_EQ(posted[0].rfind("kdm_camera_reset_all ", 0), 0u) << posted[0];
  // The reset carries cam=0 although camera 1 is selected in the editor.
  EXPECT_NE(posted[0].find("cam=0"), std::string::npos) << posted[0];

  // With an admin check that says no, the entry still takes the click but the only post is the
  // refusal. The single event proves that no reset went out beside it.
  SettingsChooserRig refused({{7, 61708}}, [] { return false; });
  refused.ReportIn();
  refused.chooser.EntryClick("TntPanel6");
  refused.rig.Posted();
  refused.chooser.EntryClick("TntPanel2");
  const std::vector<Event> events = refused.rig.Posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].GetName(), "print");
  EXPECT_NE(events[0].Get("message").find("refused"), std::string::npos);
}

TEST(SettingsChooserTest, FontColourAndEnabledEntries) {
  SettingsChooserRig r;
  r.chooser.ApplyFontColor(0x00FF00);
  // Runs without ReportIn, over the whole design list, so entries that start out disabled are
  // covered too.
  for (const auto& [name, state] : SettingsChooser::DesignControls())
    EXPECT_EQ(r.chooserView[name].fontColor, 0x00FF00) << name << ": every entry, greyed or not";
  // Disabling replaces the applied colour with grey; enabling must bring back 0x00FF00, so the
  // chooser has to remember the colour while the entry is grey.
  r.chooser.SetGroupEnabled(MG::kIris, false);
  EXPECT_EQ(r.chooserView["TntPanel10"].fontColor, 0x808080);
  EXPECT_FALSE(r.chooserView["TntPanel10"].enabled);
  r.chooser.SetGroupEnabled(MG::kIris, true);
  EXPECT_EQ(r.chooserView["TntPanel10"].fontColor, 0x00FF00) << "the parent's font again";
  r.chooser.SetGroupEnabled(MG::kArchive, false);
  EXPECT_TRUE(r.chooserView["TntPanel15"].enabled) << "only Auto Iris and Day / Night follow the camera";
  EXPECT_EQ(r.chooserView["TntPanel8"].caption, u"Motion Detection");
}

}  // namespace
}  // namespace kd
