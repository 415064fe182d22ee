// The image window, size presets, lists, single capture and minimum free disk space of the editor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/camera/camera_settings_editor.h"
#include "client/forms/camera/tests/camera_setting_rig.h"

namespace kd {
namespace {

using testing::Harness;
using testing::RigCamera;
using testing::Sends;

// QV0420 (1600 x 1200 window starts), QV0450 (2592 x 1944), QV0410 single-capture mini (1280 x 1024).
const std::vector<RigCamera> kThreeSizes = {{4, 62304}, {7, 61708}, {2, 62304, true}};

// Both window properties carry two 16-bit numbers in one decimal text: the length in the high
// half, the start in the low half. 1280 from 16 is 1280 * 65536 + 16 = 83886096. The result is
// read as signed, so a length of 32768 or more sets the top bit: 40000 from 16 gives 2621440016,
// which becomes -1673527280. The start has to stay below 65536, or it would run into the length.
std::string Packed(std::uint32_t length, std::uint32_t start) {
  return std::to_string(static_cast<std::int32_t>(length << 16 | start));
}

// Typing alone sends nothing; a button or key handler has to follow. The sends then pair the
// fields by axis: left and width go into property 25, top and height into property 26.
void TypeWindow(Harness& h, const std::u16string& left, const std::u16string& top, const std::u16string& width,
                const std::u16string& height) {
  h.editor.TextEdited("LeftEdit", left);
  h.editor.TextEdited("TopEdit", top);
  h.editor.TextEdited("WidthEdit", width);
  h.editor.TextEdited("HeightEdit", height);
}

// Each row runs twice on a fresh harness, once through the button and once through the Return key,
// so both ways of applying have to agree. One bad field holds back both properties: an empty
// height also stops the valid width from going out.
TEST(CameraSettingsImageTest, TypedWindowIsSentPackedOrRefusedWithAMessage) {
  const std::string good = "1/25=83886096,1/26=67108872";
  const struct {
    const char* name;
    std::u16string left, top, width, height;
    // Empty when the window is refused; the message is filled instead.
    std::string sent;  // comma-separated sends
    std::u16string message;
  } rows[] = {
      {"the edge case", u"16", u"8", u"1280", u"1024", good, u""},
      {"a width of 32768 or more is a negative text", u"16", u"8", u"40000", u"1024",
       "1/25=" + Packed(40000, 16) + ",1/26=67108872", u""},
      {"not a number", u"12a", u"8", u"1280", u"1024", "", u"wstring is not an integer number"},
      {"beyond 32 bits", u"16", u"99999999999", u"1280", u"1024", "", u"wstring integer number out of range"},
      {"beyond 16 bits", u"16", u"8", u"70000", u"1024", "", u"value out of range"},
      {"negative", u"-16", u"8", u"1280", u"1024", "", u"value out of range"},
      {"an empty field", u"16", u"8", u"1280", u"", "", u"wstring is not an integer number"},
  };
  // Ties the helper to the literal above. Without this, a mistake in Packed would go unnoticed in
  // the row that builds its expectation with it.
  ASSERT_EQ(std::to_string(83886096), Packed(1280, 16));
  for (const auto& row : rows) {
    for (const bool by_return : {false, true}) {
      Harness h;
      h.Show(1);
      TypeWindow(h, row.left, row.top, row.width, row.height);
      if (by_return) {
        h.editor.WindowEditKeyDown(27);  // Escape does nothing
        EXPECT_TRUE(Sends(h.rig).empty());
        // 13 is the Return key, which has to do the same as Button1Click.
        h.editor.WindowEditKeyDown(13);
      } else {
        h.editor.Button1Click();
      }
      std::string sent;
      for (const std::string& send : Sends(h.rig)) sent += (sent.empty() ? "" : ",") + send;
      EXPECT_EQ(sent, row.sent) << row.name;
      EXPECT_EQ(h["Label13"].caption, row.message) << row.name;
      // A refusal asks the view for one timed clearing of Label13; an accepted window asks for
      // none.
      EXPECT_EQ(h.view.timed, std::vector<std::string>(row.message.empty() ? 0 : 1, "Label13")) << row.name;
      // Called by hand in place of the timer. In the accepted rows the caption is empty already
      // and has to stay so.
      h.editor.ClearMessage("Label13");
      EXPECT_EQ(h["Label13"].caption, u"") << row.name;
    }
  }
}

TEST(CameraSettingsImageTest, ASecondErrorReplacesTheFirstAndRestartsItsSecond) {
  Harness h;
  h.Show(1);
  TypeWindow(h, u"x", u"8", u"1280", u"1024");
  h.editor.Button1Click();
  // Only the left field is typed anew; the other three keep their texts, so the new message comes
  // from this field alone.
  h.editor.TextEdited("LeftEdit", u"99999999999");
  h.editor.Button1Click();
  EXPECT_EQ(h["Label13"].caption, u"wstring integer number out of range");
  // Two entries for the same label: the second refusal asks for the timed clearing again instead
  // of leaving it to the first one.
  EXPECT_EQ(h.view.timed, (std::vector<std::string>{"Label13", "Label13"}));
  EXPECT_TRUE(Sends(h.rig).empty());
}

// The start is half the free space on each axis, rounded down to an aligned value. On the left,
// 160 stays while 656 falls to 640, which fits steps of 32. Under All Cameras the same preset
// gives other starts for each camera, because each sensor leaves a different amount free.
TEST(CameraSettingsImageTest, PresetsCentreEachCameraInItsOwnSensor) {
  Harness h(kThreeSizes);
  h.Show(1);
  // Finds the list entry for a size through two tables: ImageSizeEntries leads from the entry to a
  // preset, and the preset indexes ImageSizes. This keeps the test independent of the order of the
  // list. A size that is absent gives -1 and a recorded failure, but the test runs on, since
  // ADD_FAILURE does not return.
  const auto entry_of = [&](int width, int height) {
    for (const auto& [entry, preset] : h.editor.ImageSizeEntries) {
      if (h.editor.ImageSizes[preset].width == width && h.editor.ImageSizes[preset].height == height) return entry;
    }
    ADD_FAILURE() << "no preset " << width << "x" << height;
    return -1;
  };
  // 1600 - 1280 = 320 free: left 160; 1200 - 1024 = 176 free: 88, aligned down to 64.
  h.editor.BoxImageSizeSelect(entry_of(1280, 1024));
  EXPECT_EQ(Sends(h.rig), (std::vector<std::string>{"1/25=" + Packed(1280, 160), "1/26=" + Packed(1024, 64)}));

  // A preset wider than the sensor starts at 0.
  h.editor.CenterImageWindow(1, 2592, 1944);
  // 1600 - 2592 and 1200 - 1944 are both negative, and a negative start would spill into the
  // length bits, so it is held at 0. The earlier pair is absent because Sends has already handed
  // it over.
  EXPECT_EQ(Sends(h.rig), (std::vector<std::string>{"1/25=" + Packed(2592, 0), "1/26=" + Packed(1944, 0)}));

  // All Cameras: 2592 - 1280 = 1312 free: 656, aligned to 640; 1944 - 1024 = 920: 460 to 448. Camera 3's sensor
  // is 1280 x 1024 and it holds that window already: nothing goes to it.
  h.editor.SelectCameraEntry(0);
  h.editor.BoxImageSizeSelect(entry_of(1280, 1024));
  EXPECT_EQ(Sends(h.rig), (std::vector<std::string>{"1/25=" + Packed(1280, 160), "1/26=" + Packed(1024, 64),
                                                    "2/25=" + Packed(1280, 640), "2/26=" + Packed(1024, 448)}));

  // Not ready, or hidden: nothing.
  h.editor.ControlsReady = false;
  h.editor.BoxImageSizeSelect(entry_of(1280, 1024));
  h.editor.TntButton1Click();
  h.editor.ControlsReady = true;
  h.editor.FormHide();
  // Takes away whatever hiding posted, so that the check below covers only the two clicks.
  h.rig.Posted();
  h.editor.BoxImageSizeSelect(entry_of(1280, 1024));
  h.editor.TntButton1Click();
  EXPECT_TRUE(Sends(h.rig).empty());
}

TEST(CameraSettingsImageTest, CenteringKeepsEachStoredSizeAndSkipsACameraWithoutWindow) {
  // Camera 2 is a kind without an image window: its range cannot be read.
  Harness h({{4, 62304}, {1, 61708}, {7, 61708}});
  // The stored windows start at 0, so centring has to move them. The two cameras hold different
  // sizes, and each size has to come back unchanged in the high half.
  h.rig.Store(1, cmIMAGE_WIDTH_SIZE, Packed(1280, 0));
  h.rig.Store(1, cmIMAGE_HEIGHT_SIZE, Packed(1024, 0));
  h.rig.Store(3, cmIMAGE_WIDTH_SIZE, Packed(640, 0));
  h.rig.Store(3, cmIMAGE_HEIGHT_SIZE, Packed(480, 0));
  h.Show(1);
  h.editor.TntButton1Click();
  EXPECT_EQ(Sends(h.rig), (std::vector<std::string>{"1/25=" + Packed(1280, 160), "1/26=" + Packed(1024, 64)}));

  h.editor.SelectCameraEntry(0);
  h.rig.Posted();
  h.editor.TntButton1Click();
  const auto texts = h.rig.PostedTexts();
  // Two sends for camera 1, one print for camera 2, two sends for camera 3. The assertion ends the
  // test on any smaller count, because the lines below index the texts directly.
  ASSERT_EQ(texts.size(), 5u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[2].rfind("print [FCameraSetting] camera 2 window not centred", 0), 0u) << texts[2];
  // 2592 - 640 = 1952 free: 976, aligned to 960; 1944 - 480 = 1464: 732 to 704.
  EXPECT_NE(texts[3].find("cam=3&property=25&value=" + Packed(640, 960)), std::string::npos) << texts[3];
  EXPECT_NE(texts[4].find("cam=3&property=26&value=" + Packed(480, 704)), std::string::npos) << texts[4];

  // A preset needs the sensor's range just as centring does, so camera 2 is passed over here too.
  h.editor.BoxImageSizeSelect(0);
  EXPECT_EQ(h.rig.PrintMessages().size(), 1u) << "one message for camera 2, the others sent";
}

// TntComboBox1 sends the chosen index, so entry 3 goes out as 3. The other lists send the value of
// the entry: in TntComboBox2 index 9 is 10, index 10 is 20 and index 16 is 80, so the steps after
// the tenth entry are tens.
TEST(CameraSettingsImageTest, ListsAndSingleCapture) {
  Harness h(kThreeSizes);
  h.Show(3);
  h.editor.TntComboBox2Select(9);
  h.editor.TntComboBox2Select(10);
  h.editor.TntComboBox2Select(16);
  h.editor.TntComboBox1Select(3);
  h.editor.ComboBox1Select(2);  // "300"
  h.editor.ComboBox2Select(3);  // "4"
  h.editor.CheckBoxSingleCaptureEnableClick(true);
  EXPECT_EQ(Sends(h.rig),
            (std::vector<std::string>{"3/66=10", "3/66=20", "3/66=80", "3/28=3", "3/64=300", "3/65=4", "3/67=1"}));
  EXPECT_EQ(h["ComboBox1"].text, u"300");

  // This box posts twice: first the property, then a kdm_photo_timestamp event that names the
  // camera and has a priority of its own.
  h.editor.CheckBoxSCAllowTimeStampClick(true);
  const auto events = h.rig.Posted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Get("property"), "68");
  EXPECT_EQ(events[0].Get("value"), "1");
  EXPECT_EQ(events[1].GetName(), "kdm_photo_timestamp");
  EXPECT_EQ(events[1].Get("cam"), "3");
  EXPECT_EQ(events[1].Get("value"), "1");
  EXPECT_EQ(events[1].GetPriority(), 5);

  // A showing that moves the box posts nothing; neither does a click while hidden.
  h.Reshow(3, CAMERA_PROPERTY{68}, "1");
  EXPECT_TRUE(h["CheckBoxSCAllowTimeStamp"].checked);
  h.editor.FormHide();
  // Drops what the showing and the hiding posted; only the click below may count.
  h.rig.Posted();
  h.editor.CheckBoxSCAllowTimeStampClick(false);
  EXPECT_TRUE(h.rig.Posted().empty());

  // The commands go out hidden as well, with camera 0 under All Cameras.
  h.editor.ButtonScCalibrateClick();
  h.editor.ButtonScCheckCalibrationClick();
  h.editor.BtnTestTriggerClick();
  h.editor.SelectCameraEntry(0);
  h.editor.ButtonScCalibrateClick();
  // A command for All Cameras is one event with cam=0, unlike a property, which goes out once for
  // each camera.
  EXPECT_EQ(h.rig.PostedTexts(),
            (std::vector<std::string>{"kdm_sc_calibrate_flash cam=3", "kdm_sc_check_calibration cam=3",
                                      "kdm_sc_test_trigger cam=3", "kdm_sc_calibrate_flash cam=0"}));
}

// The store is changed behind the editor's back, so a new position can only come from reading it
// again. The button and the double click both do that for a single camera; under All Cameras
// neither does.
TEST(CameraSettingsImageTest, RefreshShowsTheCameraAgainButNotAllCameras) {
  Harness h;
  h.Show(2);
  h.rig.Store(2, cmBRIGHTNESS, "7");
  h.editor.TntButton2Click();
  EXPECT_EQ(h["Brightness"].position, 7);
  h.rig.Store(2, cmBRIGHTNESS, "-3");
  h.editor.Panel4DblClick();
  EXPECT_EQ(h["Brightness"].position, -3);

  h.editor.SelectCameraEntry(0);
  // Taken after the selection, which may update the view itself. An equal count afterwards shows
  // that the two refreshes left the view alone.
  const int applied = h.view.applied;
  h.rig.Store(2, cmBRIGHTNESS, "9");
  h.editor.TntButton2Click();
  h.editor.Panel4DblClick();
  EXPECT_EQ(h.view.applied, applied);
  EXPECT_TRUE(h.rig.Posted().empty());
}

// The settings can grey the free disk space field; the test does it directly.
class FieldDisablingEditor : public CameraSettingsEditor {
 public:
  using CameraSettingsEditor::CameraSettingsEditor;
  void DisableField(std::string_view control) { MutableControls().SetEnabled(control, false); }
};

// A number below the minimum is raised to 10, so 3 is stored and shown as 10, while 25 passes as
// typed. Text that is no number changes neither the store nor the field. An accepted value always
// goes under both keys, stFREE_SPACE_DISK and stTRIGGER.
TEST(CameraSettingsImageTest, MinimumFreeDiskSpace) {
  const struct {
    std::u16string typed;
    std::string stored;  // under both keys
    std::u16string field;
  } rows[] = {
      {u"3", "10", u"10"},
      {u"25", "25", u"25"},
      {u"abc", "12", u"abc"},
  };
  for (const auto& row : rows) {
    Harness h;
    int docked = 0;
    h.editor.DockedEditorOk = [&] { ++docked; };
    // 12 is neither the minimum nor a typed value, so a value that was kept can be told from one
    // that was written.
    h.rig.Settings().PutStorage(stFREE_SPACE_DISK, "12", true);
    h.rig.Settings().PutStorage(stTRIGGER, "12", true);
    h.Show(1);
    h.editor.TextEdited("EdMinFreeSpace", row.typed);
    h.editor.Button2Click(true);
    // Narrowing character by character is enough here, as the rows hold only ASCII.
    const std::string typed(row.typed.begin(), row.typed.end());
    EXPECT_EQ(h.rig.Settings().GetStorage(stFREE_SPACE_DISK), row.stored) << typed;
    EXPECT_EQ(h.rig.Settings().GetStorage(stTRIGGER), row.stored) << typed;
    EXPECT_EQ(h["EdMinFreeSpace"].text, row.field) << typed;
    const bool refused = typed == "abc";
    EXPECT_EQ(h["Label13"].caption, refused ? u"'abc' is not a valid integer value" : u"") << typed;
    // The docked editor is called after a successful store only; a refusal leaves it nothing new
    // to show.
    EXPECT_EQ(docked, refused ? 0 : 1) << typed;
  }

  // A disabled field stores nothing; the docked editor is still asked to show the stored value.
  {
    testing::CameraSettingRig rig;
    testing::RecordingEditorView view;
    FieldDisablingEditor editor(view, rig.Services());
    int docked = 0;
    editor.DockedEditorOk = [&] { ++docked; };
    // 30 would be accepted from an enabled field, so the 10 still stored below is due to the
    // disabling.
    editor.TextEdited("EdMinFreeSpace", u"30");
    editor.DisableField("EdMinFreeSpace");
    editor.Button2Click(true);
    EXPECT_EQ(rig.Settings().GetStorage(stFREE_SPACE_DISK), "10");
    EXPECT_EQ(docked, 1);
  }

  // The docked editor asks without a sender: the field shows the stored value and nothing is stored.
  Harness h;
  h.Show(1);
  h.rig.Settings().PutStorage(stFREE_SPACE_DISK, "40", true);
  h.editor.TextEdited("EdMinFreeSpace", u"3");
  h.editor.Button2Click(false);
  EXPECT_EQ(h["EdMinFreeSpace"].text, u"40");
  // Storing writes both keys together. This one still differs from the 40 put under the other key,
  // so the shown value was not written back.
  EXPECT_EQ(h.rig.Settings().GetStorage(stTRIGGER), "10");
}

// The third argument answers that the operator is no administrator. Six actions follow the drained
// selection, and each posts a single refusal: the preset under All Cameras is refused once rather
// than once per camera, and the time stamp box posts neither of its two events.
TEST(CameraSettingsImageTest, WithoutAdministratorNothingLeavesAndEachActionSaysSoOnce) {
  Harness h(kThreeSizes, {}, [] { return false; });
  h.Show(3);
  h.editor.SelectCameraEntry(0);
  h.rig.Posted();
  h.editor.BoxImageSizeSelect(0);
  h.editor.CheckBoxSCAllowTimeStampClick(true);
  h.editor.ButtonScCalibrateClick();
  h.editor.ButtonScCheckCalibrationClick();
  h.editor.BtnTestTriggerClick();
  // Typing is no action of its own and is not refused; the sixth text comes from Button2Click.
  h.editor.TextEdited("EdMinFreeSpace", u"30");
  h.editor.Button2Click(true);
  const auto texts = h.rig.PostedTexts();
  ASSERT_EQ(texts.size(), 6u);
  for (const std::string& text : texts)
    EXPECT_NE(text.find("refused: the operator is no administrator"), std::string::npos) << text;
  EXPECT_EQ(h.rig.Settings().GetStorage(stFREE_SPACE_DISK), "10");
}

}  // namespace
}  // namespace kd
