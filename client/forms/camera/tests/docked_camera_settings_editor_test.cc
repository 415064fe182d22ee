/*
 * Checks the docked editor together with the chooser beside it, both driven through one rig with
 * recording views. Selecting a camera or showing and hiding the editor changes which chooser
 * entries are enabled, and ShowGroup decides which panels are visible and which properties
 * ResetGroup returns to their defaults. A reset sends something only when the editor is shown and
 * a group has been chosen, so the tests go through Show, SelectCameraEntry and ShowGroup in that
 * order and drain the earlier events. The free disk space field is shared with a standalone
 * editor, and the two refresh each other without looping.
 */
#include "client/forms/camera/docked_camera_settings_editor.h"

#include <gtest/gtest.h>

#include "client/core/window_helpers.h"
#include "client/forms/camera/tests/settings_chooser_rig.h"
#include "localisation/tests/test_files.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::SettingsChooserRig;
using MG = DockedCameraSettingsEditor::MG;

// Every group panel's visibility, by panel.
std::map<std::string, bool> GroupVisibility(const SettingsChooserRig& r) {
  // Keyed by panel name, so the result covers the panels of all groups at once, and a test can
  // find one that wrongly stayed visible.
  std::map<std::string, bool> shown;
  for (const auto& [group, panels] : r.editor.GroupPanels)
    for (const std::string& panel : panels) shown[panel] = r.editorView[panel].visible;
  return shown;
}

TEST(DockedCameraSettingsEditorTest, ShowGroupShowsExactlyThatGroup) {
  SettingsChooserRig r;
  // The design: every group but "Misc" and "Network protocol", the reset strip hidden.
  EXPECT_TRUE(r.editorView["LensPanel"].visible);
  EXPECT_FALSE(r.editorView["BoxMisc"].visible);
  EXPECT_FALSE(r.editorView["TntGroupBox1"].visible);
  EXPECT_FALSE(r.editorView["Panel3"].visible);
  EXPECT_EQ(r.editorView["ResetPanel"].caption, u"To default");
  EXPECT_FALSE(r.editorView["ResetPanel"].enabled);
  EXPECT_EQ(r.editorView["ResetAllPanel"].caption, u"To default all");
  EXPECT_TRUE(r.editorView["ResetAllPanel"].enabled);
  EXPECT_FALSE(r.editorView["TntPanel15"].visible);
  // Until the first ShowGroup there is no current group, although most panels are visible by
  // design.
  EXPECT_EQ(r.editor.CurrentGroup, MG::kNoGroup);

  // Exposure comes twice, the second time after other groups, to show that a group hidden in
  // between comes back whole. Quality is the one group here with several panels.
  const std::pair<MG, std::vector<std::string>> table[] = {
      {MG::kQuality, {"BoxQuality", "Panel2", "ImageSizeBox", "PanelSpeed"}},
      {MG::kExposure, {"PanelMisc"}},
      {MG::kArchive, {"GroupBoxArch"}},
      {MG::kIris, {"LensPanel"}},
      {MG::kDayNight, {"DNPanel"}},
      {MG::kExposure, {"PanelMisc"}},
  };
  for (const auto& [group, panels] : table) {
    r.editor.ShowGroup(group);
    EXPECT_EQ(r.editor.CurrentGroup, group);
    for (const auto& [panel, visible] : GroupVisibility(r)) {
      // Panels outside the wanted group are checked as well: each has to be hidden, not merely
      // left as it was.
      const bool wanted = std::find(panels.begin(), panels.end(), panel) != panels.end();
      EXPECT_EQ(visible, wanted) << "group " << int(group) << " panel " << panel;
    }
    EXPECT_TRUE(r.editorView["Panel4"].visible) << "the camera row stays above every group";
  }
}

TEST(DockedCameraSettingsEditorTest, SelectedCameraEnablesTheChoosersIrisAndDayNightEntries) {
  // Camera 1 has iris but no day/night, camera 2 day/night but no iris, camera 3 neither.
  SettingsChooserRig r;
  r.ReportIn();
  const struct {
    int camera;
    // Camera 1 comes again at the end, so the iris entry also has to turn back on after it was
    // greyed for cameras 2 and 3.
    bool iris;
    bool dayNight;
  } table[] = {{1, true, false}, {2, false, true}, {3, false, false}, {1, true, false}};
  for (const auto& row : table) {
    r.chooser.Select("TntPanel15");  // an open page of another group loses its highlight too
    r.editor.SelectCameraEntry(row.camera);
    EXPECT_EQ(r.chooserView["TntPanel10"].enabled, row.iris) << row.camera;
    // The colour follows the enabled state: -1 when enabled, grey 0x808080 when not.
    EXPECT_EQ(r.chooserView["TntPanel10"].fontColor, row.iris ? -1 : 0x808080) << row.camera;
    EXPECT_EQ(r.chooserView["TntPanel14"].enabled, row.dayNight) << row.camera;
    EXPECT_EQ(r.chooserView["TntPanel14"].fontColor, row.dayNight ? -1 : 0x808080) << row.camera;
    // Each row lacks at least one of the two abilities, so the selection is expected to be gone
    // every time, although the selected page is neither iris nor day/night.
    EXPECT_EQ(r.chooser.Selected.empty(), !row.iris || !row.dayNight) << row.camera;
  }
}

TEST(DockedCameraSettingsEditorTest, ResetGroupSendsTheGroupsDefaultsInOrder) {
  // Builds the expected sends from the group's full property list, leaving out what the camera
  // does not support but keeping the order. The table can therefore name a whole group, whatever
  // kind of camera is used.
  const auto defaults = [](SettingsChooserRig& r, int camera, std::vector<int> properties) {
    std::vector<std::string> sends;
    for (int property : properties)
      if (r.rig.Settings().IsSupported(static_cast<CAMERA_PROPERTY>(property), camera))
        sends.push_back(std::to_string(camera) + "/" + std::to_string(property) + "=default");
    return sends;
  };
  const std::pair<MG, std::vector<int>> table[] = {
      {MG::kQuality, {22, 23, 24, 12, 14, 15, 16, 17, 25, 26, 27, 31, 18}},
      {MG::kExposure, {19, 20, 28, 13}},
      {MG::kArchive, {10, 11}},
      {MG::kIris, {37, 39}},
      {MG::kDayNight, {49, 50, 51}},
      {MG::kMisc, {}},
      {MG::kNetwork, {}},
  };
  for (const auto& [group, properties] : table) {
    SettingsChooserRig r({{7, 61708}, {6, 61708}});
    r.ReportIn();
    r.editor.Show();
    // Day and night is tried on the second camera, which is of another kind; the other groups use
    // the first.
    r.editor.SelectCameraEntry(group == MG::kDayNight ? 2 : 1);
    // Showing and selecting may post events; they are dropped so that only the reset is compared.
    r.rig.Posted();
    r.editor.ShowGroup(group);
    r.editor.ResetGroup();
    const std::vector<std::string> wanted = defaults(r, group == MG::kDayNight ? 2 : 1, properties);
    EXPECT_EQ(r.Sends(), wanted) << int(group);
    // Guards against an empty proof: if the camera supported nothing of a group, the expected list
    // would be empty and the comparison above would pass without a single send. Only the two
    // groups without properties may be empty.
    EXPECT_EQ(wanted.empty(), properties.empty()) << "the camera has some of group " << int(group);
  }

  SettingsChooserRig none({{7, 61708}});
  none.ReportIn();
  none.editor.Show();
  none.editor.SelectCameraEntry(1);
  none.rig.Posted();
  none.editor.ResetGroup();
  EXPECT_TRUE(none.Sends().empty()) << "no group shown yet";

  // Show is left out on purpose; camera and group are set as in the other cases, so being hidden
  // is the only reason for sending nothing.
  SettingsChooserRig hidden({{7, 61708}});
  hidden.ReportIn();
  hidden.editor.SelectCameraEntry(1);
  hidden.editor.ShowGroup(MG::kArchive);
  hidden.editor.ResetGroup();
  EXPECT_TRUE(hidden.Sends().empty()) << "a hidden editor sends nothing";

  SettingsChooserRig all({{7, 61708}, {7, 61708}});
  all.ReportIn();
  all.editor.Show();
  all.editor.SelectCameraEntry(0);
  all.rig.Posted();
  all.editor.ShowGroup(MG::kArchive);
  all.editor.ResetGroup();
  // Under All Cameras the order goes by property first: 10 to both cameras, then 11 to both.
  EXPECT_EQ(all.Sends(), (std::vector<std::string>{"1/10=default", "2/10=default", "1/11=default", "2/11=default"}));

  // The strip's "To default all" resets the group of every known camera and comes back to the current one.
  SettingsChooserRig every({{7, 61708}, {7, 61708}});
  every.ReportIn();
  every.editor.Show();
  every.editor.SelectCameraEntry(2);
  every.rig.Posted();
  every.editor.ShowGroup(MG::kArchive);
  every.editor.ResetAllPanelClick();
  // Here the order goes by camera first: 10 and 11 to camera 1, then both to camera 2, as if each
  // camera were selected and reset in turn.
  EXPECT_EQ(every.Sends(), (std::vector<std::string>{"1/10=default", "1/11=default", "2/10=default", "2/11=default"}));
  EXPECT_EQ(every.editor.CurrentCamera, 2);
  EXPECT_EQ(every.editorView.flashed, std::vector<std::string>{"ResetAllPanel"});
}

TEST(DockedCameraSettingsEditorTest, MinimumFreeDiskSpace) {
  SettingsChooserRig r;
  int refreshes = 0;
  // The standalone editor's Button2Click without a sender calls this one back without a sender.
  r.editor.SetStandaloneRefresh([&] {
    ++refreshes;
    r.editor.ButtonOKClick(false);
  });
  r.ReportIn();
  r.editor.Show();
  EXPECT_TRUE(r.editorView["EdMinFreeDisk"].enabled);
  EXPECT_EQ(r.editorView["EdMinFreeDisk"].text, u"10");

  // The rows share one rig and build on each other: the 25 stored by the second row is what the
  // three refused rows have to leave in place. 5 is below the minimum and becomes 10. A fraction
  // and an empty text are refused just like letters.
  const struct {
    std::u16string typed;
    std::string stored;
    std::u16string caption;
    int refreshes;
  } table[] = {
      {u"5", "10", u"Minimum free disk space", 1},
      {u"25", "25", u"Minimum free disk space", 1},
      {u"abc", "25", u"'abc' is not a valid integer value", 0},
      {u"2.5", "25", u"'2.5' is not a valid integer value", 0},
      {u"", "25", u"'' is not a valid integer value", 0},
  };
  for (const auto& row : table) {
    refreshes = 0;
    r.editor.TextEdited("EdMinFreeDisk", row.typed);
    r.editor.ButtonOKClick(true);
    EXPECT_EQ(r.rig.Settings().GetStorage(stFREE_SPACE_DISK), row.stored) << ToUtf8(row.typed);
    EXPECT_EQ(r.rig.Settings().GetStorage(stTRIGGER), row.stored) << ToUtf8(row.typed);
    // After a refusal the field goes back to the stored value, so "abc" is replaced by 25 and only
    // the message still names what was typed.
    EXPECT_EQ(r.editorView["EdMinFreeDisk"].text, ToWideChar(row.stored)) << ToUtf8(row.typed);
    // The message takes the place of the field's own label, so clearing it below has to bring the
    // label's text back rather than leave it empty.
    EXPECT_EQ(r.editorView["lbMinFreeDisk"].caption, row.caption) << ToUtf8(row.typed);
    EXPECT_EQ(refreshes, row.refreshes) << "one round of the mutual refresh; none after an error";
    if (row.refreshes != 0) {
      // The standalone field is compared only after a store, when the refresh has run.
      EXPECT_EQ(r.editorView["EdMinFreeSpace"].text, ToWideChar(row.stored));
    }
    r.editor.ClearFreeDiskMessage();
    EXPECT_EQ(r.editorView["lbMinFreeDisk"].caption, u"Minimum free disk space");
  }

  // Without a sender: the stored value, nothing else.
  r.editor.TextEdited("EdMinFreeDisk", u"77");
  refreshes = 0;
  r.editor.ButtonOKClick(false);
  EXPECT_EQ(r.editorView["EdMinFreeDisk"].text, u"25");
  // Still 0: showing the stored value must not start the mutual refresh.
  EXPECT_EQ(refreshes, 0);

  // 40 is a valid number, so only the refused right can keep the stored 10. The refusal leaves one
  // printed message.
  SettingsChooserRig refused({{7, 61708}}, [] { return false; });
  refused.editor.TextEdited("EdMinFreeDisk", u"40");
  refused.editor.ButtonOKClick(true);
  EXPECT_EQ(refused.rig.Settings().GetStorage(stFREE_SPACE_DISK), "10");
  const std::vector<std::string> prints = refused.rig.PrintMessages();
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_NE(prints[0].find("refused"), std::string::npos) << prints[0];
}

TEST(DockedCameraSettingsEditorTest, ShowingEnablesResetAllAndHidingDisablesIt) {
  SettingsChooserRig r;
  r.ReportIn();
  // Reset all stays disabled until the editor is shown, even after the cameras have reported in.
  EXPECT_FALSE(r.chooserView["TntPanel2"].enabled);
  r.editor.Show();
  EXPECT_TRUE(r.chooserView["TntPanel2"].enabled);
  EXPECT_EQ(r.chooserView["TntPanel2"].fontColor, -1);
  std::vector<std::string> visible;
  // Showing may post other events too, so only the visibility event is picked out; it has to come
  // exactly once, with the value 1.
  for (const Event& event : r.rig.Posted())
    if (event.GetName() == "kdm_form_camera_setting_change_visible") visible.push_back(event.Get("visible"));
  EXPECT_EQ(visible, std::vector<std::string>{"1"});
  // Opens a page first, so that hiding has a selection and a bold entry to remove.
  r.chooser.Select("TntPanel6");
  r.editor.Hide();
  EXPECT_FALSE(r.chooserView["TntPanel2"].enabled);
  EXPECT_EQ(r.chooserView["TntPanel2"].fontColor, 0x808080);
  EXPECT_TRUE(r.chooser.Selected.empty());
  EXPECT_FALSE(r.chooserView["TntPanel6"].bold);
}

TEST(DockedCameraSettingsEditorTest, LocalizeTranslatesItsOwnLabels) {
  SettingsChooserRig r;
  TempFolder folder;
  WriteBytes(
      folder.path() / "lang.ini",
      "\xFF\xFE" + Utf16Le(u"[MIN]\r\nger=Min.\r\n[MAX]\r\nger=Max.\r\n[Low]\r\nger=Niedrig\r\n"
                           u"[High]\r\nger=Hoch\r\n[Minimum free disk space]\r\nger=Freier Platz\r\n"
                           u"[To default]\r\nger=Auf Standard\r\n[To default all]\r\nger=Alle auf Standard\r\n"));
  KdLanguage& language = *r.rig.Services().language;
  language.Load(folder.path() / "lang.ini");
  language.SetLang(Language::lgGERMAN);
  r.editor.Localize();
  EXPECT_EQ(r.editorView["TntLabel11"].caption, u"Min.");
  EXPECT_EQ(r.editorView["TntLabel12"].caption, u"Max.");
  EXPECT_EQ(r.editorView["TntShiftLabel1"].caption, u"Niedrig");
  EXPECT_EQ(r.editorView["TntShiftLabel2"].caption, u"Hoch");
  EXPECT_EQ(r.editorView["lbMinFreeDisk"].caption, u"Freier Platz");
  // Two labels share the English text, and the one entry in the file translates both.
  EXPECT_EQ(r.editorView["MinFreeSpaceLabel"].caption, u"Freier Platz");
  EXPECT_EQ(r.editorView["ResetPanel"].caption, u"Auf Standard");
  EXPECT_EQ(r.editorView["ResetAllPanel"].caption, u"Alle auf Standard");
  // The file holds no English lines; the English text is the section name. Coming back therefore
  // means getting from the German caption to its key again.
  language.SetLang(Language::lgENGLISH);
  r.editor.Localize();
  EXPECT_EQ(r.editorView["TntLabel11"].caption, u"MIN");
  EXPECT_EQ(r.editorView["ResetPanel"].caption, u"To default");
  EXPECT_EQ(r.editorView["lbMinFreeDisk"].caption, u"Minimum free disk space");
}

// The shift is handed down through nested panels, not just to direct children, and stays within
// the named panel: labels elsewhere keep the 4 they were built with.
TEST(DockedCameraSettingsEditorTest, LabelShiftReachesEveryShiftLabelInside) {
  SettingsChooserRig r;
  EXPECT_EQ(r.editorView["BrightnessLabel"].shift, 4) << "the construction's shift";
  EXPECT_EQ(r.editorView["TntLabel11"].shift, 4);
  r.editor.SetLabelShift("PanelSpeed", 2);
  EXPECT_EQ(r.editorView["TntLabel11"].shift, 2) << "inside TntPanel17 inside PanelSpeed";
  EXPECT_EQ(r.editorView["SpeedValue"].shift, 2);
  EXPECT_EQ(r.editorView["BrightnessLabel"].shift, 4);
}

}  // namespace
}  // namespace kd
