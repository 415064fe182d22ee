/*
 * Drives a CameraSettingsEditor over temporary settings and checks both of its outputs: the
 * control records that reach the view and the events posted to the input queue. A test stores
 * camera values, shows a camera, then calls a handler or sends an event and compares what came
 * out. A stored value reaches its control only at a showing, so Store has to come before Show or
 * be followed by ShowCamera. A sent property is only a post: the stored value stays as it was
 * until the test stores another. Reading the queue empties it, so each check sees just the posts
 * since the last read, and Show discards its own.
 */
#include "client/forms/camera/camera_settings_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "client/forms/camera/tests/camera_setting_rig.h"
#include "foundation/conversions.h"

namespace kd {
namespace {

using testing::CameraSettingRig;
using testing::Harness;
using testing::RecordingEditorView;
using testing::RigCamera;
using testing::Sends;

// Equal to Harness's default cameras; spelled out because a test that passes its own admin check
// as third argument must give the first two as well.
const std::vector<RigCamera> kThreeQv0450 = {{7, 61708}, {7, 61708}, {7, 61708}};

// No camera has reported in and nothing was shown here, so what the view holds comes from the
// constructor alone.
TEST(CameraSettingsEditorTest, ConstructionBuildsTheTablesAndTheDesignState) {
  Harness h;
  EXPECT_EQ(h.editor.PropertyControls.size(), 35u);
  // Interval and recording flag share one control, so sending either of them greys the whole
  // archive panel.
  EXPECT_EQ(h.editor.PropertyControls.at(cmSAVE_INTERVAL), "Panel1");
  EXPECT_EQ(h.editor.PropertyControls.at(cmSAVE_ENABLED), "Panel1");
  EXPECT_EQ(h.editor.PropertyControls.at(cmLOW_LIGHT), "TntGroupBox2");
  // 24 * 60 * 60 * 1000 milliseconds.
  EXPECT_EQ(h.editor.ArchUnitMilliseconds.at(CameraSettingsEditor::kDay), 86400000);
  EXPECT_EQ(h.editor.ArchFrequencies.at(CameraSettingsEditor::kHour),
            h.editor.ArchFrequencies.at(CameraSettingsEditor::kMinute));
  // Asserted, not expected, because the next line indexes entry 16, the blank label at the end of
  // the table.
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
  // The rig has three cameras in its settings, but the count follows the cameras that reported in,
  // and none has.
  EXPECT_EQ(h.editor.GetCameraCount(), 0);
  EXPECT_FALSE(h.editor.ControlsReady);
  // Every record reached the view.
  for (const std::string& name : h.editor.Controls().Names()) EXPECT_TRUE(h.view.controls.contains(name)) << name;
}

// The preset list depends on the model and the firmware together: model 5 has 14 entries at 61707
// and 15 at 61708, the added one being the second 3MP size.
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
    // A rig of its own for each case, since model and firmware are fixed when the rig is made.
    Harness h({c.camera});
    h.Show(1);
    const auto& items = h["BoxImageSize"].items;
    EXPECT_EQ(items.size(), c.entries) << c.camera.model << "/" << c.camera.version;
    const auto found = std::find(items.begin(), items.end(), u"2040x1528 (3MP/1)");
    EXPECT_EQ(found != items.end(), c.three_mp_one) << c.camera.model << "/" << c.camera.version;
    // The neighbours are read only when the entry was found; they pin its place in the list,
    // between the 3MP and the WUXGA sizes, and not just its presence.
    if (found != items.end()) {
      EXPECT_EQ(*(found - 1), u"2048x1536 (3MP)");
      EXPECT_EQ(*(found + 1), u"1920x1200 (WUXGA)");
    }
  }
}

// Frame steps are milliseconds shown as frames per second: 66.7 gives 1000 / 66.7 = 15, while 40
// and 0 both show "max" and 1500 still shows 1, not 0. Times are rounded to whole seconds, 2500 to
// 3 and 400 to 0. The width property packs two numbers: 125829136 = 1920 * 65536 + 16, so the
// upper half is the width and the lower 16 bits the left edge.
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
  // One harness serves all cases, so each showing must replace what the previous case left in the
  // control.
  for (const auto& c : cases) {
    h.Reshow(1, c.property, c.stored);
    EXPECT_EQ(h[c.control].text, c.text) << c.stored;
    EXPECT_TRUE(h.editor.ControlsReady);
  }
  // Only the width was stored, so only the text up to the "x" is compared.
  EXPECT_EQ(h["BoxImageSize"].text.substr(0, 5), u"1920x");
  EXPECT_TRUE(h.rig.PrintMessages().empty());
}

// Low-light mode 2 greys the short exposure list and its label but still selects the stored
// exposure; with mode 0 both stay enabled.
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
    // Stored without a showing; the Reshow on the next line then shows the exposure and the mode
    // together.
    h.rig.Store(1, CAMERA_PROPERTY{66}, c.exposures);
    h.Reshow(1, cmLOW_LIGHT, c.low_light);
    const ControlState& list = h["TntComboBox2"];
    // An index of -1 would read outside the item list on the next line, so the test stops here.
    ASSERT_GE(list.itemIndex, 0);
    EXPECT_EQ(list.items[list.itemIndex], c.item);
    EXPECT_EQ(list.enabled, c.enabled) << c.low_light;
    EXPECT_EQ(h["TntLabel14"].enabled, c.enabled) << c.low_light;
  }
}

// "DISABLED" is for a camera that has an iris switched off by its stored value, and greys the iris
// panel. "NOT PRESENT" is for a model and firmware without the status, and leaves that panel
// enabled.
TEST(CameraSettingsEditorTest, IrisStatusPanelSaysWhatTheCameraHas) {
  Harness with_status({{7, 61708}});
  // Stored before Show, so that the first showing already finds the iris off.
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

// Show is not used here because it would report every camera in; camera 2 has to stay unreported
// and the window hidden.
TEST(CameraSettingsEditorTest, ACameraNotReportedInShowsWithItsControlsGreyed) {
  Harness h;
  h.Accessible(1);
  // A rotation request reaches camera 2 before it reported in; the hidden window sends nothing.
  h.Send("kdm_camera_rotate", {{"cam", "2"}});
  EXPECT_EQ(h.editor.CurrentCamera, 2);
  EXPECT_TRUE(h.editor.CameraKinds.contains(2));
  // The settings give camera 2 model 7, yet its record has model 0: showing an unreported camera
  // creates a record that does not yet carry its kind.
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
  // A copy, because the view overwrites its records in place. The selection box is then erased
  // from both copies, since its item is the one thing that has to change.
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

// A value that cannot be read costs one print message and its own row; the rows after it are still
// filled, which the iris gain of 77 proves.
TEST(CameraSettingsEditorTest, AStoredTextThatIsNoNumberGreysOnlyItsRow) {
  Harness h;
  h.rig.Store(1, cmBRIGHTNESS, "abc");
  h.rig.Store(1, cmIRIS_GAIN, "77");
  // Camera 2 is shown first because Show throws away its posts. The messages counted below then
  // come only from selecting camera 1.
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
  // Two messages, because the brightness text is still "abc" and is reported at every showing, and
  // 90000000 ms is above the 86400000 of a day.
  EXPECT_EQ(h.rig.PrintMessages().size(), 2u);
  EXPECT_TRUE(h.editor.ControlsReady);
}

TEST(CameraSettingsEditorTest, LensList) {
  // Two sections with the same producer and model give two list items but one key in LensNumbers,
  // where the later section's number, 2, replaces the first. Choosing either item therefore means
  // lens 2.
  Harness twins({{7, 61708}}, "[1]\r\nproducer=Acme\r\nmodel=Z1\r\n[2]\r\nproducer=Acme\r\nmodel=Z1\r\n");
  const auto& items = twins["LensSelect"].items;
  EXPECT_EQ(std::count(items.begin(), items.end(), u"Acme Z1"), 2);
  EXPECT_EQ(twins.editor.LensNumbers.at("Acme Z1"), 2);

  // A lens saved without a model reads back without its model line.
  Harness modelless({{7, 61708}}, "[4]\r\nproducer=Acme\r\nspeed=64\r\n");
  const auto& listed = modelless["LensSelect"].items;
  // The item text is producer, blank, model, so an empty model leaves a trailing blank, and the
  // key in LensNumbers has it too.
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"Acme "), listed.end());
  EXPECT_EQ(modelless.editor.LensNumbers.at("Acme "), 4);
}

// The unit is the one that suits the interval, and the rate is the unit's length divided by the
// interval: 250 ms is 4 a second, 3000 ms is 60000 / 3000 = 20 a minute, 70000 ms is 3600000 /
// 70000 = 51.4 an hour. A rate that the list lacks is kept as text while the item is a neighbour:
// the minute list runs 30, 25, 15, so 20 selects item 2. With recording off the box shows "Off"
// whatever the interval is.
TEST(CameraSettingsEditorTest, ArchivePageShowsTheStoredRate) {
  const struct {
    RigCamera camera;
    const char* interval;
    const char* recording;
    // Index in the unit box: 0 second, 1 minute, 2 hour, 3 day.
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
    // Filling the boxes must not run into the send path, or just looking at a camera would change
    // its settings.
    EXPECT_TRUE(Sends(h.rig).empty()) << "showing sends nothing";
  }
}

// Follows one property through its cycle: compared with the stored value, sent, greyed while it
// waits, and freed by its own confirmation.
TEST(CameraSettingsEditorTest, SendingOnlyWhatDiffers) {
  Harness h;
  h.Show(1);
  // Read from the settings instead of written as a number, so the test does not depend on the
  // default brightness.
  const int stored = StrToInt(h.rig.Stored(1, cmBRIGHTNESS));
  EXPECT_EQ(h["Brightness"].position, stored);
  h.editor.TrackBarMouseUp("Brightness");
  EXPECT_TRUE(Sends(h.rig).empty());

  // The comparison is made on text: the bar stands at 5 for "5.0", and since "5" is a different
  // text, releasing the bar sends it although the number is equal.
  h.Reshow(1, cmBRIGHTNESS, "5.0");
  h.editor.TrackBarMouseUp("Brightness");
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{"1/12=5"});
  EXPECT_FALSE(h["Brightness"].enabled);
  // The flag is kept per camera and property, so the greying survives a new showing until the
  // camera confirms.
  EXPECT_FALSE(h.editor.PropertyEnabled[1][cmBRIGHTNESS]);

  // Another property's confirmation does not free it; its own does, at the next showing.
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "14"}});
  // Stands in for the view's timer: a confirmation only schedules the showing, and the control
  // changes when this runs.
  h.editor.ShowPendingCamera();
  EXPECT_FALSE(h["Brightness"].enabled);
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "12"}});
  h.editor.ShowPendingCamera();
  EXPECT_TRUE(h["Brightness"].enabled);

  // A save interval goes out unchanged while recording is off.
  h.rig.Store(1, cmSAVE_ENABLED, "0");
  // An exception to the comparison: the value equals the stored one and is still posted, because
  // recording is off.
  h.editor.SendProperty(cmSAVE_INTERVAL, h.rig.Stored(1, cmSAVE_INTERVAL));
  ASSERT_EQ(Sends(h.rig).size(), 1u);

  // Hints follow the bars.
  h.editor.TrackBarChanged("Speed", 20);
  EXPECT_EQ(h["Speed"].hint, u"100%");
  h.editor.TrackBarChanged("Saturation", 3);
  EXPECT_EQ(h["SaturationValue"].caption, u"37%");
}

// With "All Cameras" chosen, each camera is judged on its own. Camera 1 already stores 2 and
// camera 3 lacks the property, so only camera 2 is sent to.
TEST(CameraSettingsEditorTest, AllCamerasSendsToEachThatLacksTheValue) {
  // Camera 3, a QV0410 below 40820, has no quality steps.
  Harness h({{7, 61708}, {7, 61708}, {2, 40000}});
  h.rig.Store(1, cmQUALITY_FULL, "2");
  h.Show(2);
  h.editor.SelectCameraEntry(0);
  h.editor.TrackBarChanged("QualityFull", 2);
  h.editor.TrackBarMouseUp("QualityFull");
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{"2/22=2"});
  // A change for all cameras does not grey the control, unlike one for a single camera.
  EXPECT_TRUE(h["QualityFull"].enabled);
}

// Two gates guard the send path. A hidden window stops the value handlers but not the resets, and
// a refused admin check stops both and posts a print message instead.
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
  // The first entry is from ResetPanelClick for the current camera; the other four are from
  // ResetAllPanelClick, which starts with camera 0. The bar and the radio group contribute
  // nothing.
  EXPECT_EQ(Sends(h.rig), (std::vector<std::string>{"reset 1", "reset 0", "reset 1", "reset 2", "reset 3"}));

  // An admin check that turns down every request.
  Harness refused(kThreeQv0450, {}, [] { return false; });
  refused.Show(1);
  refused.editor.TrackBarChanged("Brightness", 20);
  refused.editor.TrackBarMouseUp("Brightness");
  auto texts = refused.rig.PostedTexts();
  ASSERT_EQ(texts.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(texts[0].rfind("print [FCameraSetting]", 0), 0u) << texts[0];
  refused.editor.ResetPanelClick();
  EXPECT_EQ(refused.rig.PrintMessages().size(), 1u);
}

// Three ways to reset: the current camera; every listed camera when "All Cameras" is chosen; and
// the event, which adds a request for camera 0 ahead of the rest and leaves the current camera
// alone.
TEST(CameraSettingsEditorTest, ResetOneAllListedAndEveryKnownCamera) {
  Harness h;
  h.Show(2);
  h.editor.ResetPanelClick();
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{"reset 2"});
  // After a reset any property may change, so every control tied to a property is greyed until the
  // camera confirms.
  for (const auto& [property, control] : h.editor.PropertyControls) EXPECT_FALSE(h[control].enabled) << control;
  EXPECT_EQ(h.view.flashed, std::vector<std::string>{"ResetPanel"});

  Harness all;
  all.Show(2);
  all.editor.SelectCameraEntry(0);
  all.editor.ResetPanelClick();
  EXPECT_EQ(Sends(all.rig), (std::vector<std::string>{"reset 1", "reset 2", "reset 3"}));
  // Resetting all listed cameras greys nothing, just as sending to all of them does not.
  EXPECT_TRUE(all["Brightness"].enabled);

  Harness every;
  every.Show(3);
  every.Send("kdm_camera_reset_all", {});
  EXPECT_EQ(Sends(every.rig), (std::vector<std::string>{"reset 0", "reset 1", "reset 2", "reset 3"}));
  EXPECT_EQ(every.editor.CurrentCamera, 3);
}

TEST(CameraSettingsEditorTest, CameraBoxFollowsTheCamerasReportingIn) {
  // Seven cameras, because the numbers reported below go up to 7 and a report for a number outside
  // the settings is refused.
  Harness h({{7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}, {7, 61708}});
  h.Accessible(5);
  EXPECT_EQ(h["SelectCamera"].items.size(), 2u);
  EXPECT_EQ(h["SelectCamera"].itemIndex, 0);
  EXPECT_EQ(h.editor.CurrentCamera, 0);
  h.editor.SelectCameraEntry(5);
  h.Accessible(2);
  h.Accessible(7);
  // Entries are ordered by camera number, not by the order of reporting, which was 5, 2, 7. Entry
  // 0 is "All Cameras", so the first camera stands at 1.
  EXPECT_EQ(h.editor.CameraEntries, (std::map<int, int>{{2, 1}, {5, 2}, {7, 3}}));
  EXPECT_EQ(h["SelectCamera"].items, (std::vector<std::u16string>{u"All Cameras", u"2", u"5", u"7"}));
  // Camera 5 was entry 1 until camera 2 was put in front of it; the selected index moves along so
  // that the same camera stays chosen.
  EXPECT_EQ(h["SelectCamera"].itemIndex, 2);
  EXPECT_EQ(h.editor.CurrentCamera, 5);
  EXPECT_EQ(h.editor.CameraOfEntry(2), 5);
  // Equals the number of items in the box, "All Cameras" included.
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

  // A single view in the live window moves both the current camera and the box; the regime "all"
  // leaves the current camera as it is.
  h.Send("show_change", {{"regime", "single"}, {"big_cam", "2"}});
  EXPECT_EQ(h.editor.CurrentCamera, 2);
  EXPECT_EQ(h["SelectCamera"].itemIndex, 2);
  h.Send("show_change", {{"regime", "all"}});
  EXPECT_EQ(h.editor.CurrentCamera, 2);

  // The iris must be on in the settings, or the panel would say "DISABLED" instead of following
  // the status.
  h.rig.Store(2, cmIRIS_ENABLED, "1");
  h.Send("kdm_iris_status", {{"cam", "2"}, {"status", "5"}});
  EXPECT_EQ(h["IrisStatusPanel"].caption, u"TOO DARK");
  EXPECT_EQ(h["IrisStatusPanel"].color, 0x0000FF);
  // Camera 2 is being shown, so a status for camera 1 must not reach the panel.
  h.Send("kdm_iris_status", {{"cam", "1"}, {"status", "7"}});
  EXPECT_EQ(h["IrisStatusPanel"].caption, u"TOO DARK");

  h.rig.Store(3, CAMERA_PROPERTY{67}, "1");
  const auto before = h.view.controls;
  h.Send("kdm_calibration_checked", {{"cam", "3"}, {"val", "123"}});
  // The result belongs to camera 3 while camera 2 is shown: no control moves, but the value is
  // kept and appears once camera 3 is selected.
  EXPECT_EQ(h.view.controls, before);
  h.editor.SelectCameraEntry(3);
  EXPECT_EQ(h["ScResultOfCalibration"].caption, u"123");

  // A rotation for camera 1 while the box stays on camera 3.
  h.rig.Posted();
  // The request flips whatever is stored, so the expected value is worked out from the setting:
  // 180 becomes 0 and 0 becomes 180.
  const bool rolled = h.rig.Stored(1, cmROLL) != "0";
  h.Send("kdm_camera_rotate", {{"cam", "1"}});
  EXPECT_EQ(h.editor.CurrentCamera, 1);
  // Unlike show_change, a rotation request changes the current camera without moving the box, so
  // the two differ from here on.
  EXPECT_EQ(h["SelectCamera"].itemIndex, 3);
  EXPECT_EQ(h["BoxRoll"].checked, !rolled);
  EXPECT_EQ(Sends(h.rig), std::vector<std::string>{rolled ? "1/31=0" : "1/31=180"});
  EXPECT_FALSE(h["BoxRoll"].enabled);

  std::vector<std::string> visible;
  for (int i = 0; i < 2; ++i) {
    // The window is already shown from Show above, and this call posts "1" all the same.
    h.editor.FormShow();
    h.editor.FormHide();
  }
  for (const Event& event : h.rig.Posted())
    if (event.GetName() == "kdm_form_camera_setting_change_visible") visible.push_back(event.Get("visible"));
  EXPECT_EQ(visible, (std::vector<std::string>{"1", "0", "1", "0"}));
}

// Each bad event must give exactly one refusal and leave controls, entries and current camera
// untouched.
TEST(CameraSettingsEditorTest, MalformedEventsAreRefusedAndChangeNothing) {
  Harness h;
  h.Show(1);
  // The cases are an absent parameter, a text that is no number, camera 0, camera 4 of three, a
  // number too large for a 32-bit int, an unknown regime and a negative calibration result.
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
    // Taken anew for each case, so that a change is reported under the event that made it.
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

// Confirmations set their flags at once but share one scheduled showing, which ShowPendingCamera
// carries out and uses up.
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
  // A new value makes a needless showing visible: if anything were still pending, the bar would go
  // to 98.
  h.rig.Store(1, cmIRIS_GAIN, "98");
  h.editor.ShowPendingCamera();
  EXPECT_EQ(h["GainBar"].position, 99) << "nothing was pending any more";

  // A selection between the confirmations shows at once and leaves nothing pending.
  h.Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "12"}});
  h.editor.SelectCameraEntry(1);
  EXPECT_EQ(h["GainBar"].position, 98);
  // The selection already showed the camera and cleared the pending mark, so the bar has to stay
  // at 98.
  h.rig.Store(1, cmIRIS_GAIN, "97");
  h.editor.ShowPendingCamera();
  EXPECT_EQ(h["GainBar"].position, 98);
}

// Only the reset panels react to the pointer; Panel3 is left without being entered first and must
// keep its raised bevel.
TEST(CameraSettingsEditorTest, ResetPanelsRaiseTheirBevelUnderThePointer) {
  Harness h;
  h.editor.OnMouseEnter("ResetAllPanel");
  EXPECT_EQ(h["ResetAllPanel"].bevelOuter, Bevel::kRaised);
  h.editor.OnMouseLeave("ResetAllPanel");
  EXPECT_EQ(h["ResetAllPanel"].bevelOuter, Bevel::kNone);
  h.editor.OnMouseLeave("Panel3");
  EXPECT_EQ(h["Panel3"].bevelOuter, Bevel::kRaised) << "other panels keep their bevel";
}

// --- Iris, lens, day/night, check boxes and renaming ---------------------------------------------------------

// A QV0410 mini from 62304: iris, lens, day/night and single capture.
const RigCamera kQv0410Mini{2, 62304, true};
// The section numbers are what the lens property stores: "Beta Y2" is sent as 2.
const char* const kTwoLenses = "[1]\r\nproducer=Acme\r\nmodel=Z1\r\n[2]\r\nproducer=Beta\r\nmodel=Y2\r\n";

// What the editor posted: "cam/property=value" of each kdm_set_camera_property, the print messages, and
// whether any of the settings carried a "version".
struct Posts {
  std::vector<std::string> sends;
  std::vector<std::string> prints;
  // True as soon as one of the settings has the word anywhere in its text.
  bool versioned = false;
};

// Empties the queue once and sorts what it finds. Separate reads would not do, since PrintMessages
// drops the settings it comes across.
Posts Split(CameraSettingRig& rig) {
  Posts posts;
  for (const Event& event : rig.Posted()) {
    if (event.GetName() == "print") posts.prints.push_back(event.Get("message"));
    if (event.GetName() != "kdm_set_camera_property") continue;
    posts.sends.push_back(event.Get("cam") + "/" + event.Get("property") + "=" + event.Get("value"));
    posts.versioned = posts.versioned || event.ToString().find("version") != std::string::npos;
  }
  return posts;
}

// Position of the first item with this text, or -1 if there is none. Lists are searched by text so
// that the tests do not depend on item order.
int ItemOf(const ControlState& list, const std::u16string& text) {
  const auto found = std::find(list.items.begin(), list.items.end(), text);
  return found == list.items.end() ? -1 : static_cast<int>(found - list.items.begin());
}

// The stored value is chosen so that the action changes it, since an equal value is not sent. The
// box for the sensor window is inverted: checked sends 0, unchecked sends 1.
TEST(CameraSettingsEditorTest, SingleValueHandlersSendOneProperty) {
  const struct {
    const char* what;
    CAMERA_PROPERTY stored_property;
    const char* stored;
    std::function<void(CameraSettingsEditor&)> act;
    // Empty where the action must send nothing, as with the keyboard on the gain and threshold
    // bars.
    std::vector<std::string> sent;
  } cases[] = {
      {"sensor window kept",
       cmWRITE_SENSOR_GEOMETRY,
       "1",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("SensorGeometryBox", true); },
       {"1/27=0"}},
      {"sensor window written",
       cmWRITE_SENSOR_GEOMETRY,
       "0",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("SensorGeometryBox", false); },
       {"1/27=1"}},
      {"rotate", cmROLL, "0", [](CameraSettingsEditor& e) { e.CheckBoxClick("BoxRoll", true); }, {"1/31=180"}},
      {"unrotate", cmROLL, "180", [](CameraSettingsEditor& e) { e.CheckBoxClick("BoxRoll", false); }, {"1/31=0"}},
      {"auto exposure on",
       cmAUTO_EXPOSITION,
       "0",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("AutoExpositionCheckBox", true); },
       {"1/13=1"}},
      {"auto exposure off",
       cmAUTO_EXPOSITION,
       "1",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("AutoExpositionCheckBox", false); },
       {"1/13=0"}},
      {"iris on",
       cmIRIS_ENABLED,
       "0",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("IrisOnOffBox", true); },
       {"1/37=1"}},
      {"iris off",
       cmIRIS_ENABLED,
       "1",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("IrisOnOffBox", false); },
       {"1/37=0"}},
      {"gain released",
       cmIRIS_GAIN,
       "160",
       [](CameraSettingsEditor& e) {
         // Moving the bar only updates its position and label; the release of the mouse on the
         // next line sends the value.
         e.TrackBarChanged("GainBar", 100);
         e.TrackBarMouseUp("GainBar");
       },
       {"1/39=100"}},
      {"gain by keys",
       cmIRIS_GAIN,
       "160",
       [](CameraSettingsEditor& e) {
         // The same move ended by a key: the position changes, but KeyUp does not send for this
         // bar.
         e.TrackBarChanged("GainBar", 100);
         e.TrackBarKeyUp("GainBar");
       },
       {}},
      {"day/night automatic",
       cmDAY_NIGHT_MODE,
       "2",
       [](CameraSettingsEditor& e) { e.RadioGroupClick("DNRadioGroup", 0); },
       {"1/49=0"}},
      {"day", cmDAY_NIGHT_MODE, "0", [](CameraSettingsEditor& e) { e.RadioGroupClick("DNRadioGroup", 1); }, {"1/49=1"}},
      {"night",
       cmDAY_NIGHT_MODE,
       "0",
       [](CameraSettingsEditor& e) { e.RadioGroupClick("DNRadioGroup", 2); },
       {"1/49=2"}},
      {"night threshold",
       cmDAY_NIGHT_TRIGGER_NIGHT,
       "192",
       [](CameraSettingsEditor& e) {
         e.TrackBarChanged("DnTrig1Slider", 200);
         e.TrackBarMouseUp("DnTrig1Slider");
       },
       {"1/50=200"}},
      {"day threshold",
       cmDAY_NIGHT_TRIGGER_DAY,
       "2",
       [](CameraSettingsEditor& e) {
         e.TrackBarChanged("DnTrig2Slider", 3);
         e.TrackBarMouseUp("DnTrig2Slider");
       },
       {"1/51=3"}},
      {"threshold by keys",
       cmDAY_NIGHT_TRIGGER_DAY,
       "2",
       [](CameraSettingsEditor& e) {
         e.TrackBarChanged("DnTrig2Slider", 3);
         e.TrackBarKeyUp("DnTrig2Slider");
       },
       {}},
      {"enabled from code",
       cmENABLED,
       "0",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("EnabledBox", true); },
       {"1/3=1"}},
      {"disabled from code",
       cmENABLED,
       "1",
       [](CameraSettingsEditor& e) { e.CheckBoxClick("EnabledBox", false); },
       {"1/3=0"}},
      {"a catalogue lens",
       cmLENS,
       "1",
       [](CameraSettingsEditor& e) { e.ItemSelected("LensSelect", ItemOf(e.Controls()["LensSelect"], u"Beta Y2")); },
       {"1/45=2"}},
      {"a text the catalogue did not give",
       cmLENS,
       "1",
       [](CameraSettingsEditor& e) {
         // Takes the name out of the map while the item stays in the list; a text without a number
         // is sent as lens 0.
         e.LensNumbers.erase("Acme Z1");
         e.ItemSelected("LensSelect", ItemOf(e.Controls()["LensSelect"], u"Acme Z1"));
       },
       {"1/45=0"}},
  };
  for (const auto& c : cases) {
    Harness h({kQv0410Mini}, kTwoLenses);
    // Stored before the showing, so that the control starts from this value and the action is a
    // real change.
    h.rig.Store(1, c.stored_property, c.stored);
    h.Show(1);
    c.act(h.editor);
    EXPECT_EQ(Sends(h.rig), c.sent) << c.what;
  }

  // Showing moves every box and list, and neither sends nor stamps a photo.
  Harness h({kQv0410Mini}, kTwoLenses);
  h.Show(1);
  // Values meant to move the boxes, lists and bars in one showing, so that a handler which took
  // the filling for a click would betray itself with a post.
  const std::pair<CAMERA_PROPERTY, const char*> flipped[] = {{cmWRITE_SENSOR_GEOMETRY, "1"},
                                                             {cmROLL, "180"},
                                                             {cmAUTO_EXPOSITION, "0"},
                                                             {cmIRIS_ENABLED, "0"},
                                                             {cmENABLED, "0"},
                                                             {cmDAY_NIGHT_MODE, "2"},
                                                             {cmLENS, "2"},
                                                             {CAMERA_PROPERTY{67}, "1"},
                                                             {CAMERA_PROPERTY{68}, "1"},
                                                             {cmIRIS_GAIN, "99"},
                                                             {cmDAY_NIGHT_TRIGGER_DAY, "4"}};
  for (const auto& [property, value] : flipped) h.rig.Store(1, property, value);
  h.editor.ShowCamera();
  EXPECT_TRUE(h["SensorGeometryBox"].checked == false && h["BoxRoll"].checked && h["CheckBoxSCAllowTimeStamp"].checked);
  EXPECT_EQ(h["DNRadioGroup"].itemIndex, 2);
  EXPECT_EQ(h["LensSelect"].items[h["LensSelect"].itemIndex], u"Beta Y2");
  // Nothing may be left in the queue; each post found is reported by name instead of as a bare
  // count.
  for (const Event& event : h.rig.Posted()) ADD_FAILURE() << event.GetName() << " " << event.ToString();
}

// The model decides how a position reads. Model 6 counts half F-stops, so 3 is 1.5. The mini model
// 7 shows the plain gain. On the plain model 2 the day slider gives a brightness factor of 1 + 1 /
// 2^position: 0 is 2.00, 1 is 1.50, 2 is 1.25, and 4 is 1.0625, shown as 1.06.
TEST(CameraSettingsEditorTest, DayNightThresholdLabelsFollowTheModel) {
  const struct {
    RigCamera camera;
    const char* slider;
    int position;
    const char16_t* value;
    int frequency;  // of the night slider; -1 not looked at
    // A null pointer means that the hint is not looked at.
    const char16_t* hint;
    int shown;  // -1 not looked at
  } cases[] = {
      // F-stops leave the night slider's hint as it was.
      {{6, 61705}, "DnTrig1Slider", 3, u"1.5 F-Stop", 1, nullptr, -1},
      {{6, 61705}, "DnTrig1Slider", 4, u"2.0 F-Stop", 1, nullptr, -1},
      {{6, 61705}, "DnTrig1Slider", 5, u"2.5 F-Stop", 1, nullptr, -1},
      // The mini QV0450's night threshold runs from 64 to 512.
      {{7, 62304, true}, "DnTrig1Slider", 100, u"100", 8, u"switch to night mode when gain reaches 100", 1},
      // The plain QV0410 has no thresholds: its sliders keep the design range 0 to 10.
      {{2, 61705}, "DnTrig2Slider", 0, u"2.00", -1, u"2.00 times the brightness before switching to night mode", 1},
      {{2, 61705}, "DnTrig2Slider", 1, u"1.50", -1, u"1.50 times the brightness before switching to night mode", 1},
      {{2, 61705}, "DnTrig2Slider", 2, u"1.25", -1, u"1.25 times the brightness before switching to night mode", 1},
      {{2, 61705}, "DnTrig2Slider", 4, u"1.06", -1, u"1.06 times the brightness before switching to night mode", 1},
      {{6, 61705}, "DnTrig2Slider", 3, u"1.5 F-Stop", -1, nullptr, 0},
  };
  for (const auto& c : cases) {
    Harness h({c.camera});
    h.Show(1);
    const std::string slider = c.slider;
    const std::string label = slider == "DnTrig1Slider" ? "DnTrig1Val" : "DnTrig2Val";
    h.editor.TrackBarChanged(slider, c.position);
    // If the slider did not take the position, the label checked next would describe some other
    // value.
    ASSERT_EQ(h[slider].position, c.position) << slider;
    EXPECT_EQ(h[label].caption, c.value) << slider << " " << c.position;
    if (c.frequency != -1) {
      EXPECT_EQ(h["DnTrig1Slider"].frequency, c.frequency);
    }
    if (c.shown != -1) {
      EXPECT_EQ(h[slider].showHint, c.shown == 1) << slider << " " << c.position;
    }
    if (c.hint != nullptr) {
      EXPECT_EQ(h[slider].hint, c.hint);
    }
    EXPECT_TRUE(Sends(h.rig).empty()) << "a moving slider sends nothing";
  }
}

// A new name goes out as the value of property 9, in hexadecimal. It skips the readiness check
// that holds back other controls, but not the admin check.
TEST(CameraSettingsEditorTest, RenamingPostsTheNameForTheCurrentCamera) {
  // Reads and empties the queue, and on the way checks that no post carries a version and that
  // nothing was refused.
  const auto renames = [](CameraSettingRig& rig) {
    const Posts posts = Split(rig);
    EXPECT_FALSE(posts.versioned);
    EXPECT_TRUE(posts.prints.empty());
    return posts.sends;
  };
  // One full round: the panel opens with an empty edit, whatever an earlier round left in it, and
  // both buttons close it again.
  const auto rename = [](Harness& h, const std::u16string& name, const char* button) {
    h.editor.ButtonClick("RenameCameraPanel");
    EXPECT_FALSE(h["RenameCameraPanel"].visible);
    EXPECT_TRUE(h["PanelNewCameraName"].visible);
    EXPECT_EQ(h["EditRenameCamera"].text, u"");
    h.editor.TextEdited("EditRenameCamera", name);
    h.editor.ButtonClick(button);
    EXPECT_TRUE(h["RenameCameraPanel"].visible);
    EXPECT_FALSE(h["PanelNewCameraName"].visible);
  };

  Harness h;
  h.Show(3);
  rename(h, u"Zone", "PanelRenameOk");
  // Two bytes for each UTF-16 unit, low byte first: Z is 005A and becomes "5a00", o is 006F and
  // becomes "6f00".
  EXPECT_EQ(renames(h.rig), std::vector<std::string>{"3/9=5a006f006e006500"});
  EXPECT_EQ(h.view.flashed.back(), "PanelRenameOk");
  // Not ready, empty: posted all the same.
  h.editor.ControlsReady = false;
  rename(h, u"", "PanelRenameOk");
  EXPECT_EQ(renames(h.rig), std::vector<std::string>{"3/9="});
  h.editor.ControlsReady = true;
  rename(h, u"Zone", "PanelrenameCancel");
  EXPECT_TRUE(renames(h.rig).empty());
  EXPECT_EQ(h.view.flashed.back(), "PanelrenameCancel");
  // Another camera chosen while the panel is open.
  h.editor.ButtonClick("RenameCameraPanel");
  h.editor.TextEdited("EditRenameCamera", u"A");
  h.editor.SelectCameraEntry(2);
  EXPECT_TRUE(h["PanelNewCameraName"].visible);
  h.editor.ButtonClick("PanelRenameOk");
  // The name goes to the camera that is current when OK is pressed, not to the one the panel was
  // opened for.
  EXPECT_EQ(renames(h.rig), std::vector<std::string>{"2/9=4100"});
  h.editor.SelectCameraEntry(0);
  rename(h, u"A", "PanelRenameOk");
  // Under "All Cameras" one post for camera 0 goes out, not one for each camera as with the other
  // properties.
  EXPECT_EQ(renames(h.rig), std::vector<std::string>{"0/9=4100"});

  Harness refused(kThreeQv0450, {}, [] { return false; });
  refused.Show(1);
  // The panel closes as usual even though the name is refused; only the print message tells the
  // two apart.
  rename(refused, u"Zone", "PanelRenameOk");
  const auto texts = refused.rig.PostedTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("print [FCameraSetting] renaming refused", 0), 0u) << texts[0];
}

// --- The archive page ------------------------------------------------------------------------------------------

TEST(CameraSettingsEditorTest, ArchiveActions) {
  // These helpers return steps that run later, against the harness of their case. They capture
  // their arguments by value, because the arguments are gone by then.
  const auto unit = [](int index) { return [index](Harness& h) { h.editor.ItemSelected("ArchTimeUnitBox", index); }; };
  const auto item = [](const std::u16string& text) {
    // The item is looked up when the step runs, since choosing a unit before it refills the list.
    return [text](Harness& h) { h.editor.ItemSelected("ArchFreqBox", ItemOf(h["ArchFreqBox"], text)); };
  };
  // Key 13 is Enter, which takes the typed rate; with another key the text simply stays.
  const auto typed = [](const std::u16string& text, int key = 13) {
    return [text, key](Harness& h) {
      h.editor.TextEdited("ArchFreqBox", text);
      h.editor.KeyDown("ArchFreqBox", key);
    };
  };
  // The stored 250 ms as the page shows it: unit second, 4 a second, item 5. It returns even after
  // recording was switched off by a post, because the stored flag has not changed.
  const auto storedBack = [](Harness& h) {
    EXPECT_EQ(h["ArchTimeUnitBox"].itemIndex, 0);
    EXPECT_EQ(h["ArchFreqBox"].text, u"4");
    EXPECT_EQ(h["ArchFreqBox"].itemIndex, 5);
  };
  using Step = std::function<void(Harness&)>;
  // Choosing a unit sets the rate to "Off" and sends property 53 as 0, so cases that start with a
  // unit begin with that post. A rate is sent as the unit's length divided by it: 25 a minute is
  // 60000 / 25 = 2400, 6 a day is 86400000 / 6 = 14400000, 7 a minute is 8571. A typed 1.7 goes
  // out as 40000, which is 1.5 a minute. Rates that are too low, or no number, bring the stored
  // rate back and send nothing.
  const struct {
    const char* what;
    const char* recording;
    std::vector<Step> steps;
    std::vector<std::string> sent;
    // May be null, in which case only the posts are compared.
    Step check;
  } cases[] = {
      {"unit minute",
       "1",
       {unit(1)},
       {"1/53=0"},
       [](Harness& h) {
         EXPECT_EQ(h["ArchFreqBox"].items,
                   (std::vector<std::u16string>{u"30", u"25", u"15", u"10", u"5", u"4", u"3", u"2", u"1", u"Off"}));
         EXPECT_EQ(h["ArchFreqBox"].text, u"Off");
       }},
      {"unit second",
       "1",
       {unit(0)},
       {"1/53=0"},
       [](Harness& h) {
         EXPECT_EQ(h["ArchFreqBox"].items.size(), 10u);
         EXPECT_EQ(h["ArchFreqBox"].items[9], u"Off");
         EXPECT_EQ(h["ArchFreqBox"].items[0], u"Max");
       }},
      {"max", "1", {item(u"Max")}, {"1/10=0"}, nullptr},
      {"25 a minute", "1", {unit(1), item(u"25")}, {"1/53=0", "1/10=2400"}, nullptr},
      {"6 a day", "1", {unit(3), item(u"6")}, {"1/53=0", "1/10=14400000"}, nullptr},
      {"recording off, the same rate", "0", {item(u"4")}, {"1/10=250"}, nullptr},
      {"recording off again", "1", {item(u"Off")}, {"1/53=0"}, nullptr},
      {"typed 7 a minute", "1", {unit(1), typed(u"7")}, {"1/53=0", "1/10=8571"}, nullptr},
      {"typed 1.7 a minute", "1", {unit(1), typed(u"1.7")}, {"1/53=0", "1/10=40000"}, nullptr},
      {"typed 0.2", "1", {unit(1), typed(u"0.2")}, {"1/53=0"}, storedBack},
      {"typed no number", "1", {unit(1), typed(u"abc")}, {"1/53=0"}, storedBack},
      {"typed the stored rate", "1", {typed(u"4")}, {}, storedBack},
      {"typed 0.5 a day", "1", {unit(3), typed(u"0.5")}, {"1/53=0"}, storedBack},
      {"another key", "1", {typed(u"7", 65)}, {}, [](Harness& h) { EXPECT_EQ(h["ArchFreqBox"].text, u"7"); }},
      {"the focus leaves",
       "1",
       {unit(2), [](Harness& h) { h.editor.ControlExit("GroupBoxArch"); }},
       {"1/53=0"},
       storedBack},
      {"15 s after motion",
       "1",
       {[](Harness& h) {
         // Seconds in the box, milliseconds in the property: 15 * 1000.
         h.editor.ItemSelected("BoxTimeAfterMotionDetect", ItemOf(h["BoxTimeAfterMotionDetect"], u"15"));
       }},
       {"1/60=15000"},
       nullptr},
      {"fps after motion",
       "1",
       {[](Harness& h) {
         // Three choices in a row give three posts, without a confirmation between them. The steps
         // are rounded: 1000 / 15 = 66.7 goes out as 67 and 1000 / 3 as 333, while "max" is sent
         // as 33.
         for (const char16_t* fps : {u"max", u"15", u"3"})
           h.editor.ItemSelected("BoxFpsAfterMotionDetect", ItemOf(h["BoxFpsAfterMotionDetect"], fps));
       }},
       {"1/61=33", "1/61=67", "1/61=333"},
       nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    h.rig.Store(1, cmSAVE_INTERVAL, "250");
    h.rig.Store(1, cmSAVE_ENABLED, c.recording);
    h.Show(1);
    for (const Step& step : c.steps) step(h);
    // Split is used instead of Sends because the prints of the same run are checked as well.
    const Posts posts = Split(h.rig);
    EXPECT_EQ(posts.sends, c.sent) << c.what;
    EXPECT_TRUE(posts.prints.empty()) << c.what;
    if (c.check) c.check(h);
  }
}

// Day times are written straight into the settings when "Apply" is pressed, and property 71 then
// tells the camera whether they are in use: 1 after accepted times, 0 when the text or the unit
// does not fit. If the settings refuse the text, nothing is sent and one message is printed.
TEST(CameraSettingsEditorTest, DayTimes) {
  // A stored interval of half a day shows the unit day, one of an hour the unit hour.
  constexpr const char* kDayUnit = "43200000";
  // 3600000 / 1800000 = 2 an hour, against 86400000 / 43200000 = 2 a day for the other constant.
  constexpr const char* kHourUnit = "1800000";
  const struct {
    const char* what;
    const char* interval;
    // Blanks around the text are removed and a closing semicolon is added to "14:00". Only the
    // first group is checked, so "25:99" behind a good time is stored as typed.
    const char16_t* typed;
    const char16_t* shown;
    const char* stored;  // cmSAVE_TIMES afterwards, "09:30;" before
    std::vector<std::string> sent;
    // "Apply" is greyed only when the unit is not the day.
    bool apply_enabled;
  } cases[] = {
      {"a day time", kDayUnit, u"14:00", u"14:00;", "14:00;", {"1/71=1"}, true},
      {"blanks around", kDayUnit, u"  14:00;  ", u"14:00;", "14:00;", {"1/71=1"}, true},
      {"only the first group counts", kDayUnit, u"14:00;25:99;", u"14:00;25:99;", "14:00;25:99;", {"1/71=1"}, true},
      {"no two-digit hour", kDayUnit, u"4:00;", u"4:00;;", "09:30;", {"1/71=0"}, true},
      {"another unit", kHourUnit, u"14:00;", u"14:00;", "09:30;", {"1/71=0"}, false},
      {"refused by the settings", kDayUnit, u"14:00;\n15:00;", u"14:00;\n15:00;", "09:30;", {}, true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.rig.Store(1, cmSAVE_INTERVAL, c.interval);
    // Differs from every typed text, so an unchanged setting can be told from a written one.
    h.rig.Store(1, cmSAVE_TIMES, "09:30;");
    h.Show(1);
    h.editor.TextEdited("EdDayAt", c.typed);
    h.editor.ButtonClick("BtnApply");
    EXPECT_EQ(h["EdDayAt"].text, c.shown) << c.what;
    EXPECT_EQ(h.rig.Stored(1, cmSAVE_TIMES), c.stored) << c.what;
    EXPECT_EQ(h["BtnApply"].enabled, c.apply_enabled) << c.what;
    const Posts posts = Split(h.rig);
    EXPECT_EQ(posts.sends, c.sent) << c.what;
    EXPECT_FALSE(posts.versioned) << c.what;
    // An empty list of sends marks the one case refused by the settings, and only that case may
    // print.
    EXPECT_EQ(posts.prints.size(), c.sent.empty() ? 1u : 0u) << c.what;
    // The next showing offers "Apply" again.
    h.editor.ShowCamera();
    EXPECT_TRUE(h["BtnApply"].enabled) << c.what;
  }

  // Also while not ready; under "All Cameras" every listed camera takes them.
  Harness all;
  // Each camera needs the day unit, since "Apply" reaches all three of them.
  for (int camera = 1; camera <= 3; ++camera) all.rig.Store(camera, cmSAVE_INTERVAL, kDayUnit);
  all.Show(2);
  all.editor.SelectCameraEntry(0);
  // Set by hand: "Apply" has to work even while the controls are not ready.
  all.editor.ControlsReady = false;
  all.editor.TextEdited("EdDayAt", u"07:15;");
  all.editor.ButtonClick("BtnApply");
  EXPECT_EQ(Sends(all.rig), (std::vector<std::string>{"1/71=1", "2/71=1", "3/71=1"}));
  for (int camera = 1; camera <= 3; ++camera) EXPECT_EQ(all.rig.Stored(camera, cmSAVE_TIMES), "07:15;");

  Harness refused(kThreeQv0450, {}, [] { return false; });
  refused.rig.Store(1, cmSAVE_INTERVAL, kDayUnit);
  refused.Show(1);
  refused.editor.TextEdited("EdDayAt", u"07:15;");
  refused.editor.ButtonClick("BtnApply");
  // Nothing was stored for this camera, so this is the default of the settings, and the refused
  // text has not replaced it.
  EXPECT_EQ(refused.rig.Stored(1, cmSAVE_TIMES), "14:00;");
  const auto texts = refused.rig.PostedTexts();
  // One print message and no property 71: the admin check comes before both the writing and the
  // sending.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("print [FCameraSetting] applying day times refused", 0), 0u) << texts[0];
}

}  // namespace
}  // namespace kd
