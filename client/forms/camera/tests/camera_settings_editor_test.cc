#include "client/forms/camera/camera_settings_editor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/forms/camera/tests/camera_setting_rig.h"
#include "foundation/conversions.h"

namespace kd {
namespace {

using testing::CameraSettingRig;
using testing::Harness;
using testing::RecordingEditorView;
using testing::RigCamera;
using testing::Sends;

const std::vector<RigCamera> kThreeQv0450 = {{7, 61708}, {7, 61708}, {7, 61708}};

TEST(CameraSettingsEditorTest, ConstructionBuildsTheTablesAndTheDesignState) {
  Harness h;
  EXPECT_EQ(h.editor.PropertyControls.size(), 35u);
  EXPECT_EQ(h.editor.PropertyControls.at(cmSAVE_INTERVAL), "Panel1");
  EXPECT_EQ(h.editor.PropertyControls.at(cmSAVE_ENABLED), "Panel1");
  EXPECT_EQ(h.editor.PropertyControls.at(cmLOW_LIGHT), "TntGroupBox2");
  EXPECT_EQ(h.editor.ArchUnitMilliseconds.at(CameraSettingsEditor::kDay), 86400000);
  EXPECT_EQ(h.editor.ArchFrequencies.at(CameraSettingsEditor::kHour),
            h.editor.ArchFrequencies.at(CameraSettingsEditor::kMinute));
  ASSERT_EQ(h.editor.ImageSizes.size(), 17u);
  EXPECT_EQ(h.editor.ImageSizes[16].label, u" ");
  EXPECT_EQ(h.view.title, u"Camera Settings");
  // The change handlers ran once: hints and value labels show the design positions.
  EXPECT_EQ(h["Speed"].hint, u"100%");
  EXPECT_EQ(h["SaturationValue"].caption, u"100%");
  EXPECT_EQ(h["Brightness"].hint, u"5");
  EXPECT_EQ(h["ComboBox1"].items.size(), 12u);
  EXPECT_EQ(h["ComboBox2"].items.size(), 5u);
  EXPECT_EQ(h["Label13"].caption, u"");
  // Camera 0's empty record comes from the day/night labels.
  EXPECT_TRUE(h.editor.CameraKinds.contains(0));
  EXPECT_EQ(h.editor.GetCameraCount(), 0);
  EXPECT_FALSE(h.editor.ControlsReady);
  // Every record reached the view.
  for (const std::string& name : h.editor.Controls().Names()) EXPECT_TRUE(h.view.controls.contains(name)) << name;
}

TEST(CameraSettingsEditorTest, SizePresetsFollowModelAndFirmware) {
  const struct {
    RigCamera camera;
    std::size_t entries;
    bool three_mp_one;
  } cases[] = {
      {{7, 61708}, 16, false}, {{6, 61705}, 14, false}, {{5, 61707}, 14, false},
      {{5, 61708}, 15, true},  {{2, 61705}, 10, false}, {{4, 61705}, 11, false},
  };
  for (const auto& c : cases) {
    Harness h({c.camera});
    h.Show(1);
    const auto& items = h["BoxImageSize"].items;
    EXPECT_EQ(items.size(), c.entries) << c.camera.model << "/" << c.camera.version;
    const auto found = std::find(items.begin(), items.end(), u"2040x1528 (3MP/1)");
    EXPECT_EQ(found != items.end(), c.three_mp_one) << c.camera.model << "/" << c.camera.version;
    if (found != items.end()) {
      EXPECT_EQ(*(found - 1), u"2048x1536 (3MP)");
      EXPECT_EQ(*(found + 1), u"1920x1200 (WUXGA)");
    }
  }
}

TEST(CameraSettingsEditorTest, StoredValuesShowAsTheControlsTakeThem) {
  Harness h;
  h.Show(1);
  const struct {
    CAMERA_PROPERTY property;
    const char* stored;
    const char* control;
    const char16_t* text;
  } cases[] = {
      {cmAFTER_MD_STEP, "40", "BoxFpsAfterMotionDetect", u"max"},
      {cmAFTER_MD_STEP, "66.7", "BoxFpsAfterMotionDetect", u"15"},
      {cmAFTER_MD_STEP, "1000", "BoxFpsAfterMotionDetect", u"1"},
      {cmAFTER_MD_STEP, "1500", "BoxFpsAfterMotionDetect", u"1"},
      {cmAFTER_MD_STEP, "0", "BoxFpsAfterMotionDetect", u"max"},
      {cmAFTER_MD_TIME_CONTINUE, "2500", "BoxTimeAfterMotionDetect", u"3"},
      {cmAFTER_MD_TIME_CONTINUE, "400", "BoxTimeAfterMotionDetect", u"0"},
      {cmIMAGE_WIDTH_SIZE, "125829136", "LeftEdit", u"16"},
      {cmIMAGE_WIDTH_SIZE, "125829136", "WidthEdit", u"1920"},
  };
  for (const auto& c : cases) {
    h.Reshow(1, c.property, c.stored);
    EXPECT_EQ(h[c.control].text, c.text) << c.stored;
    EXPECT_TRUE(h.editor.ControlsReady);
  }
  EXPECT_EQ(h["BoxImageSize"].text.substr(0, 5), u"1920x");
  EXPECT_TRUE(h.rig.PrintMessages().empty());
}

TEST(CameraSettingsEditorTest, ShortExposuresFollowTheLowLightMode) {
  Harness h;
  h.Show(1);
  const struct {
    const char* exposures;
    const char* low_light;
    const char16_t* item;
    bool enabled;
  } cases[] = {{"5", "0", u"5", true}, {"40", "0", u"40", true}, {"5", "2", u"5", false}};
  for (const auto& c : cases) {
    h.rig.Store(1, CAMERA_PROPERTY{66}, c.exposures);
    h.Reshow(1, cmLOW_LIGHT, c.low_light);
    const ControlState& list = h["TntComboBox2"];
    ASSERT_GE(list.itemIndex, 0);
    EXPECT_EQ(list.items[list.itemIndex], c.item);
    EXPECT_EQ(list.enabled, c.enabled) << c.low_light;
    EXPECT_EQ(h["TntLabel14"].enabled, c.enabled) << c.low_light;
  }
}

TEST(CameraSettingsEditorTest, IrisStatusPanelSaysWhatTheCameraHas) {
  Harness with_status({{7, 61708}});
  with_status.rig.Store(1, cmIRIS_ENABLED, "0");
  with_status.Show(1);
  EXPECT_EQ(with_status["IrisStatusPanel"].caption, u"DISABLED");
  EXPECT_EQ(with_status["IrisStatusPanel"].color, 0x808080);
  EXPECT_FALSE(with_status["TntPanel3"].enabled);

  Harness without({{2, 40000}});
  without.Show(1);
  EXPECT_EQ(without["IrisStatusPanel"].caption, u"NOT PRESENT");
  EXPECT_TRUE(without["TntPanel3"].enabled);
}

TEST(CameraSettingsEditorTest, ACameraNotReportedInShowsWithItsControlsGreyed) {
  Harness h;
  h.Accessible(1);
  // A rotation request reaches camera 2 before it reported in; the hidden window sends nothing.
  h.Send("kdm_camera_rotate", {{"cam", "2"}});
  EXPECT_EQ(h.editor.CurrentCamera, 2);
  EXPECT_TRUE(h.editor.CameraKinds.contains(2));
  EXPECT_EQ(static_cast<int>(h.editor.CameraKinds.at(2).model), 0);
  for (const char* control : {"Brightness", "QualityFull", "BoxRoll", "SaveRegime"}) {
    EXPECT_FALSE(h[control].enabled) << control;
  }
  EXPECT_TRUE(h["ComboBox1"].enabled);
  EXPECT_TRUE(h.editor.ControlsReady);
  EXPECT_TRUE(Sends(h.rig).empty());
}

TEST(CameraSettingsEditorTest, ChoosingAllCamerasChangesNoControl) {
  Harness h;
  h.Show(2);
  auto before = h.view.controls;
  h.editor.SelectCameraEntry(0);
  auto after = h.view.controls;
  EXPECT_EQ(after["SelectCamera"].itemIndex, 0);
  before.erase("SelectCamera");
  after.erase("SelectCamera");
  EXPECT_EQ(before, after);
  EXPECT_EQ(h.editor.CurrentCamera, 0);
  EXPECT_EQ(h.editor.PreviousCamera, 2);
}

TEST(CameraSettingsEditorTest, AStoredTextThatIsNoNumberGreysOnlyItsRow) {
  Harness h;
  h.rig.Store(1, cmBRIGHTNESS, "abc");
  h.rig.Store(1, cmIRIS_GAIN, "77");
  h.Show(2);
  h.editor.SelectCameraEntry(1);
  EXPECT_FALSE(h["Brightness"].enabled);
  const auto messages = h.rig.PrintMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("camera 1 property 12"), std::string::npos) << messages[0];
  EXPECT_EQ(h["GainBar"].position, 77);
  EXPECT_TRUE(h.editor.ControlsReady);
  // An archive interval longer than a day cannot be placed; the row is left as it was.
  h.Reshow(1, cmSAVE_INTERVAL, "90000000");
  EXPECT_EQ(h.rig.PrintMessages().size(), 2u);
  EXPECT_TRUE(h.editor.ControlsReady);
}

TEST(CameraSettingsEditorTest, LensList) {
  Harness twins({{7, 61708}}, "[1]\r\nproducer=Acme\r\nmodel=Z1\r\n[2]\r\nproducer=Acme\r\nmodel=Z1\r\n");
  const auto& items = twins["LensSelect"].items;
  EXPECT_EQ(std::count(items.begin(), items.end(), u"Acme Z1"), 2);
  EXPECT_EQ(twins.editor.LensNumbers.at("Acme Z1"), 2);

  // A lens saved without a model reads back without its model line.
  Harness modelless({{7, 61708}}, "[4]\r\nproducer=Acme\r\nspeed=64\r\n");
  const auto& listed = modelless["LensSelect"].items;
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"Acme "), listed.end());
  EXPECT_EQ(modelless.editor.LensNumbers.at("Acme "), 4);
}

TEST(CameraSettingsEditorTest, ArchivePageShowsTheStoredRate) {
  const struct {
    RigCamera camera;
    const char* interval;
    const char* recording;
    int unit;
    int item;
    const char16_t* text;
    const char16_t* note;
  } cases[] = {
      {{7, 61708}, "0", "1", 0, 0, u"Max", u""},
      {{7, 61708}, "250", "1", 0, 5, u"4", u""},
      {{7, 61708}, "100", "1", 0, 3, u"10", u"if available"},
      {{8, 61708}, "400", "1", 0, 6, u"2.5", u"depending on the number of enabled channels"},
      {{7, 61708}, "3000", "1", 1, 2, u"20", u""},
      {{7, 61708}, "70000", "1", 2, 0, u"51.4", u""},
      {{7, 61708}, "250", "0", 0, 9, u"Off", u""},
  };
  for (const auto& c : cases) {
    Harness h({c.camera});
    h.rig.Store(1, cmSAVE_INTERVAL, c.interval);
    h.rig.Store(1, cmSAVE_ENABLED, c.recording);
    h.Show(1);
    EXPECT_EQ(h["ArchTimeUnitBox"].itemIndex, c.unit) << c.interval;
    EXPECT_EQ(h["ArchFreqBox"].itemIndex, c.item) << c.interval;
    EXPECT_EQ(h["ArchFreqBox"].text, c.text) << c.interval;
    EXPECT_EQ(h["ArchWarningLabel"].caption, c.note) << c.interval;
    EXPECT_TRUE(Sends(h.rig).empty()) << "showing sends nothing";
  }
}

TEST(CameraSettingsEditorTest, SendingOnlyWhatDiffers) {
  Harness h;
  h.Show(1);
  const int stored = StrToInt(h.rig.Stored(1, cmBRIGHTNESS));
  EXPECT_EQ(h["Brightness"].position, stored);
  h.editor.TrackBarMouseUp("Brightness");
  EXPECT_TRUE(Sends(h.rig).empty());

  h.Reshow(1, cmBRIGHTNESS, "5.0");
  h.editor.TrackBarMouseUp("Brightness");
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{"1/12=5"});
  EXPECT_FALSE(h["Brightness"].enabled);
  EXPECT_FALSE(h.editor.PropertyEnabled[1][cmBRIGHTNESS]);

  // Another property's confirmation does not free it; its own does, at the next showing.
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "14"}});
  h.editor.ShowPendingCamera();
  EXPECT_FALSE(h["Brightness"].enabled);
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "12"}});
  h.editor.ShowPendingCamera();
  EXPECT_TRUE(h["Brightness"].enabled);

  // A save interval goes out unchanged while recording is off.
  h.rig.Store(1, cmSAVE_ENABLED, "0");
  h.editor.SendProperty(cmSAVE_INTERVAL, h.rig.Stored(1, cmSAVE_INTERVAL));
  ASSERT_EQ(Sends(h.rig).size(), 1u);

  // Hints follow the bars.
  h.editor.TrackBarChanged("Speed", 20);
  EXPECT_EQ(h["Speed"].hint, u"100%");
  h.editor.TrackBarChanged("Saturation", 3);
  EXPECT_EQ(h["SaturationValue"].caption, u"37%");
}

TEST(CameraSettingsEditorTest, AllCamerasSendsToEachThatLacksTheValue) {
  // Camera 3, a QV0410 below 40820, has no quality steps.
  Harness h({{7, 61708}, {7, 61708}, {2, 40000}});
  h.rig.Store(1, cmQUALITY_FULL, "2");
  h.Show(2);
  h.editor.SelectCameraEntry(0);
  h.editor.TrackBarChanged("QualityFull", 2);
  h.editor.TrackBarMouseUp("QualityFull");
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{"2/22=2"});
  EXPECT_TRUE(h["QualityFull"].enabled);
}

TEST(CameraSettingsEditorTest, GatesOfTheSendPath) {
  Harness h;
  h.Show(1);
  h.editor.FormHide();
  h.rig.Posted();
  h.editor.TrackBarChanged("Brightness", 20);
  h.editor.TrackBarMouseUp("Brightness");
  h.editor.RadioGroupClick("Illumination", 2);
  h.editor.ResetPanelClick();
  h.editor.ResetAllPanelClick();
  EXPECT_EQ(Sends(h.rig), (std::vector<std::string>{"reset 1", "reset 0", "reset 1", "reset 2", "reset 3"}));

  Harness refused(kThreeQv0450, {}, [] { return false; });
  refused.Show(1);
  refused.editor.TrackBarChanged("Brightness", 20);
  refused.editor.TrackBarMouseUp("Brightness");
  auto texts = refused.rig.PostedTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("print [FCameraSetting]", 0), 0u) << texts[0];
  refused.editor.ResetPanelClick();
  EXPECT_EQ(refused.rig.PrintMessages().size(), 1u);
}

TEST(CameraSettingsEditorTest, ResetOneAllListedAndEveryKnownCamera) {
  Harness h;
  h.Show(2);
  h.editor.ResetPanelClick();
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{"reset 2"});
  for (const auto& [property, control] : h.editor.PropertyControls) EXPECT_FALSE(h[control].enabled) << control;
  EXPECT_EQ(h.view.flashed, std::vector<std::string>{"ResetPanel"});

  Harness all;
  all.Show(2);
  all.editor.SelectCameraEntry(0);
  all.editor.ResetPanelClick();
  EXPECT_EQ(Sends(all.rig), (std::vector<std::string>{"reset 1", "reset 2", "reset 3"}));
  EXPECT_TRUE(all["Brightness"].enabled);

  Harness every;
  every.Show(3);
  every.Send("kdm_camera_reset_all", {});
  EXPECT_EQ(Sends(every.rig), (std::vector<std::string>{"reset 0", "reset 1", "reset 2", "reset 3"}));
  EXPECT_EQ(every.editor.CurrentCamera, 3);
}

TEST(CameraSettingsEditorTest, CameraBoxFollowsTheCamerasReportingIn) {
  Harness h({{7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}});
  h.Accessible(5);
  EXPECT_EQ(h["SelectCamera"].items.size(), 2u);
  EXPECT_EQ(h["SelectCamera"].itemIndex, 0);
  EXPECT_EQ(h.editor.CurrentCamera, 0);
  h.editor.SelectCameraEntry(5);
  h.Accessible(2);
  h.Accessible(7);
  EXPECT_EQ(h.editor.CameraEntries, (std::map<int, int>{{2, 1}, {5, 2}, {7, 3}}));
  EXPECT_EQ(h["SelectCamera"].items, (std::vector<std::u16string>{u"All Cameras", u"2", u"5", u"7"}));
  EXPECT_EQ(h["SelectCamera"].itemIndex, 2);
  EXPECT_EQ(h.editor.CurrentCamera, 5);
  EXPECT_EQ(h.editor.CameraOfEntry(2), 5);
  EXPECT_EQ(h.editor.GetCameraCount(), 4);
  h.editor.SetCameraName(7, u"Gate");
  EXPECT_EQ(h["SelectCamera"].items[3], u"Gate");
  EXPECT_EQ(h.editor.CurrentCamera, 5);
  // A camera without a record is not selected.
  h.editor.SelectCameraEntry(6);
  EXPECT_EQ(h.editor.CurrentCamera, 5);
}

TEST(CameraSettingsEditorTest, EventsOfTheLoadersAndTheLiveView) {
  // Camera 3 takes single captures.
  Harness h({{7, 61708}, {7, 61708}, {7, 62304, true}});
  h.Show(1);
  // Reported again while shown and visible: flags renewed, shown once the tick is over.
  h.editor.PropertyEnabled[1][cmBRIGHTNESS] = false;
  const int scheduled = h.view.scheduled;
  h.Accessible(1);
  EXPECT_TRUE(h.editor.PropertyEnabled[1][cmBRIGHTNESS]);
  EXPECT_EQ(h.view.scheduled, scheduled + 1);
  // The name has no control.
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "9"}});
  h.editor.ShowPendingCamera();
  EXPECT_EQ(h.view.scheduled, scheduled + 1);

  h.Send("show_change", {{"regime", "single"}, {"big_cam", "2"}});
  EXPECT_EQ(h.editor.CurrentCamera, 2);
  EXPECT_EQ(h["SelectCamera"].itemIndex, 2);
  h.Send("show_change", {{"regime", "all"}});
  EXPECT_EQ(h.editor.CurrentCamera, 2);

  h.rig.Store(2, cmIRIS_ENABLED, "1");
  h.Send("kdm_iris_status", {{"cam", "2"}, {"status", "5"}});
  EXPECT_EQ(h["IrisStatusPanel"].caption, u"TOO DARK");
  EXPECT_EQ(h["IrisStatusPanel"].color, 0x0000FF);
  h.Send("kdm_iris_status", {{"cam", "1"}, {"status", "7"}});
  EXPECT_EQ(h["IrisStatusPanel"].caption, u"TOO DARK");

  h.rig.Store(3, CAMERA_PROPERTY{67}, "1");
  const auto before = h.view.controls;
  h.Send("kdm_calibration_checked", {{"cam", "3"}, {"val", "123"}});
  EXPECT_EQ(h.view.controls, before);
  h.editor.SelectCameraEntry(3);
  EXPECT_EQ(h["ScResultOfCalibration"].caption, u"123");

  // A rotation for camera 1 while the box stays on camera 3.
  h.rig.Posted();
  const bool rolled = h.rig.Stored(1, cmROLL) != "0";
  h.Send("kdm_camera_rotate", {{"cam", "1"}});
  EXPECT_EQ(h.editor.CurrentCamera, 1);
  EXPECT_EQ(h["SelectCamera"].itemIndex, 3);
  EXPECT_EQ(h["BoxRoll"].checked, !rolled);
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{rolled ? "1/31=0" : "1/31=180"});
  EXPECT_FALSE(h["BoxRoll"].enabled);

  std::vector<std::string> visible;
  for (int i = 0; i < 2; ++i) {
    h.editor.FormShow();
    h.editor.FormHide();
  }
  for (const Event& event : h.rig.Posted())
    if (event.GetName() == "kdm_form_camera_setting_change_visible") visible.push_back(event.Get("visible"));
  EXPECT_EQ(visible, (std::vector<std::string>{"1", "0", "1", "0"}));
}

TEST(CameraSettingsEditorTest, MalformedEventsAreRefusedAndChangeNothing) {
  Harness h;
  h.Show(1);
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
      {"kdm_camera_accessible", {}},
      {"kdm_camera_accessible", {{"cam", "x"}}},
      {"kdm_camera_accessible", {{"cam", "0"}}},
      {"kdm_camera_accessible", {{"cam", "4"}}},
      {"kdm_camera_rotate", {{"cam", "99999999999"}}},
      {"kdm_camera_property_updated", {{"cam", "1"}}},
      {"show_change", {{"regime", "part_to_whole"}}},
      {"kdm_iris_status", {{"cam", "1"}, {"status", "abc"}}},
      {"kdm_calibration_checked", {{"cam", "1"}, {"val", "-5"}}},
  };
  for (const auto& [name, parameters] : cases) {
    const auto before = h.view.controls;
    const auto entries = h.editor.CameraEntries;
    const int current = h.editor.CurrentCamera;
    h.Send(name, parameters);
    const auto messages = h.rig.PrintMessages();
    ASSERT_EQ(messages.size(), 1u) << name;
    EXPECT_EQ(messages[0].rfind("[FCameraSetting] " + name + " refused: ", 0), 0u) << messages[0];
    EXPECT_EQ(h.view.controls, before) << name;
    EXPECT_EQ(h.editor.CameraEntries, entries) << name;
    EXPECT_EQ(h.editor.CurrentCamera, current) << name;
  }
}

TEST(CameraSettingsEditorTest, ConfirmationsOfOneTickMakeOneShowing) {
  Harness h;
  h.Show(1);
  const int scheduled = h.view.scheduled;
  for (int i = 0; i < 30; ++i)
    h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", std::to_string(10 + i % 20)}});
  EXPECT_EQ(h.view.scheduled, scheduled + 1);
  EXPECT_TRUE(h.editor.PropertyEnabled[1][cmBRIGHTNESS]);
  h.rig.Store(1, cmIRIS_GAIN, "99");
  h.editor.ShowPendingCamera();
  EXPECT_EQ(h["GainBar"].position, 99);
  h.rig.Store(1, cmIRIS_GAIN, "98");
  h.editor.ShowPendingCamera();
  EXPECT_EQ(h["GainBar"].position, 99) << "nothing was pending any more";

  // A selection between the confirmations shows at once and leaves nothing pending.
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "12"}});
  h.editor.SelectCameraEntry(1);
  EXPECT_EQ(h["GainBar"].position, 98);
  h.rig.Store(1, cmIRIS_GAIN, "97");
  h.editor.ShowPendingCamera();
  EXPECT_EQ(h["GainBar"].position, 98);
}

TEST(CameraSettingsEditorTest, ResetPanelsRaiseTheirBevelUnderThePointer) {
  Harness h;
  h.editor.OnMouseEnter("ResetAllPanel");
  EXPECT_EQ(h["ResetAllPanel"].bevelOuter, Bevel::kRaised);
  h.editor.OnMouseLeave("ResetAllPanel");
  EXPECT_EQ(h["ResetAllPanel"].bevelOuter, Bevel::kNone);
  h.editor.OnMouseLeave("Panel3");
  EXPECT_EQ(h["Panel3"].bevelOuter, Bevel::kRaised) << "other panels keep their bevel";
}

}  // namespace
}  // namespace kd
