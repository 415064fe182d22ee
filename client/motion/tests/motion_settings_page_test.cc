/*
 * Drives a motion settings page through events, control handlers and timer calls, then checks what
 * it shows, stores, logs and posts. Detecting a camera lists it, SetCamera selects it, and the
 * sensor size acknowledgement rebuilds the page from the stored settings, so tests that need a
 * built page keep that order. Reading the posted events from the rig also empties them, so a check
 * covers only what was posted since the previous read. Zone edits travel from the editor through
 * its change handler into the page.
 */
#include "client/motion/motion_settings_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/motion/tests/motion_rig.h"
#include "client/motion/zone_editor.h"
#include "foundation/kdexception.h"
#include "foundation/win_bitmap.h"
#include "settings/camera_types/camera_property.h"

namespace kd {
namespace {

using testing::CountingEditorView;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MotionRig;
using testing::RecordingPageView;
using Bar = MotionSettingsPage::Bar;

// Camera 1 detects by software only; cameras 2 and 3 can detect themselves.
class MotionSettingsPageTest : public ::testing::Test {
 protected:
  // The motion text supplies the software grid, 40 rows by 30 columns here; a derived fixture
  // passes another text to leave a key out.
  explicit MotionSettingsPageTest(const std::string& motion = "row=40\r\ncolumn=30\r\nparam1=3\r\n")
      : rig_(motion), editor_(editor_view_, 400, 300), page_(view_, editor_, rig_.Services()) {
    editor_.SetZonesChangedHandler([this] { page_.OnMotionZonesChanged(); });
  }

  void Send(const std::string& name, std::vector<std::pair<std::string, std::string>> parameters) {
    Event event = MotionRig::MakeEvent(name, std::move(parameters));
    page_.ProcessEvent(event);
  }
  void Detect(int camera) { Send("kdm_camera_detected", {{"cam", std::to_string(camera)}}); }
  void Ack(int width, int height) {
    Send("kdm_ack_sensor_property", {{"cam", std::to_string(page_.GetCamera())},
                                     {"width", std::to_string(width)},
                                     {"height", std::to_string(height)}});
  }
  // Lists and selects the camera and rebuilds the page for a sensor of 1600 x 1200.
  void Open(int camera) {
    // Listing comes first because SetCamera falls back to the lowest listed camera when the wanted
    // one is not listed. Ack comes last because it addresses the selected camera.
    Detect(camera);
    page_.SetCamera(camera);
    Ack(1600, 1200);
    rig_.Posted();
  }
  int Max(Bar bar) { return view_.bars[bar].maximum; }

  // Members are built in this order: editor_ takes editor_view_, and page_ takes view_, editor_
  // and the rig's services, so page_ must stay last.
  MotionRig rig_;
  RecordingPageView view_;
  CountingEditorView editor_view_;
  ZoneEditor editor_;
  MotionSettingsPage page_;
};

// The expected numbers fit cells of zone size * 32 sensor pixels: size 4 gives 128, and 1600 / 128
// rounds up to 13 columns, 1200 / 128 to 10 rows. Detail then ends at 4 * 4 = 16 and limit at 13 *
// 10 = 130.
TEST_F(MotionSettingsPageTest, CameraSideDetectionRewritesATooSmallZoneSize) {
  Detect(2);
  page_.SetCamera(2);
  // Both settings must be stored before the acknowledgement, because that event triggers the
  // rebuild that reads them.
  rig_.Store(2, cmMD_DEVICE, "1");
  rig_.Store(2, cmMD_ZONE_SIZE, "4");
  Ack(1600, 1200);
  EXPECT_EQ(rig_.Settings().GetCameraProperty(2, cmMD_ZONE_SIZE), "7");
  EXPECT_THAT(view_.zoneItems, ElementsAre("7", "8", "9", "10", "11", "12", "13", "14", "15"));
  EXPECT_EQ(view_.zoneText, "7");
  // This rebuild still uses the size read before the rewrite.
  EXPECT_EQ(view_.gridLabel, u"Raster: 13x10");
  EXPECT_EQ(Max(Bar::kDetail), 16);
  EXPECT_EQ(Max(Bar::kLimit), 130);
  EXPECT_EQ(page_.CameraGridAreaSize(), 1024);
  EXPECT_EQ(editor_.Grid().GetGridSize(), (NetMotion::GridSize{8, 8}));
  EXPECT_EQ(editor_.Grid().CellWidth(), 128);
  EXPECT_EQ(Max(Bar::kSensitivity), 31) << "the range of the camera's level threshold";
  EXPECT_TRUE(view_.deviceEnabled);
  EXPECT_EQ(view_.device, 1);
  EXPECT_EQ(view_.byCamera, true);
  EXPECT_EQ(view_.cellsForDetection, 3);
  // Exactly two texts: the corrected zone size goes into the settings without a property event.
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_request_sensor_size cam=2", "kdm_show_motion cam=2"));
  EXPECT_GT(view_.picturePanel.Width(), 0);

  // The next rebuild reads 7: cells of 7 * 32 = 224 pixels give 8 columns and 6 rows, so detail
  // ends at 49 and limit at 48.
  Send("kdm_camera_property_updated", {{"cam", "2"}, {"property", "57"}});
  EXPECT_EQ(view_.gridLabel, u"Raster: 8x6");
  EXPECT_EQ(Max(Bar::kDetail), 49);
  EXPECT_EQ(Max(Bar::kLimit), 48);
  EXPECT_EQ(page_.CameraGridAreaSize(), 7 * 256);
}

TEST_F(MotionSettingsPageTest, SoftwareDetectionUsesTheMotionGrid) {
  // Camera 2 runs through here too: being able to detect itself is not enough, the stored device
  // setting decides. The label reads columns by rows, while GridSize holds rows first.
  for (int camera : {1, 2}) {
    SCOPED_TRACE(camera);
    Open(camera);
    EXPECT_EQ(view_.gridLabel, u"Raster: 30x40");
    EXPECT_EQ(editor_.Grid().GetGridSize(), (NetMotion::GridSize{40, 30}));
    const auto range = rig_.Settings().GetPropertyRange(cmMOTION_TRIGGER, camera);
    EXPECT_EQ(view_.bars[Bar::kSensitivity].minimum, range.first);
    EXPECT_EQ(Max(Bar::kSensitivity), range.second);
    EXPECT_EQ(view_.byCamera, false);
  }
  // Camera 1 cannot detect itself: the device box is disabled, detail and limit keep 1..1.
  Open(1);
  EXPECT_FALSE(view_.deviceEnabled);
  EXPECT_EQ(Max(Bar::kDetail), 1);
  EXPECT_EQ(Max(Bar::kLimit), 1);
  EXPECT_EQ(view_.bars[Bar::kDetail].label, "1");
}

TEST_F(MotionSettingsPageTest, MaskComesFromTheDetectingSide) {
  // One hex digit covers four cells: 40 * 30 = 1200 cells need 300 digits, while the camera's 8 x
  // 8 grid needs 16.
  std::string software(300, 'F');
  software[0] = '0';
  rig_.Store(2, cmMATRIX, software);
  rig_.Store(2, cmMD_MATRIX, "0FFFFFFFFFFFFFF0");
  Open(2);
  EXPECT_EQ(editor_.GetMatrix(), software);
  rig_.Store(2, cmMD_DEVICE, "1");
  Send("kdm_camera_property_updated", {{"cam", "2"}, {"property", "54"}});
  EXPECT_EQ(editor_.GetMatrix(), "0FFFFFFFFFFFFFF0");
  // A text the grid rejects leaves the grid and reports nothing.
  rig_.Store(2, cmMD_MATRIX, "0FFF");
  Send("kdm_camera_property_updated", {{"cam", "2"}, {"property", "59"}});
  EXPECT_EQ(editor_.GetMatrix(), "0FFFFFFFFFFFFFF0");
  EXPECT_TRUE(rig_.PostedTexts().empty());
}

TEST_F(MotionSettingsPageTest, CameraList) {
  EXPECT_EQ(page_.GetCameraCount(), 0);
  EXPECT_EQ(page_.GetCamera(), 0);
  Detect(3);
  EXPECT_EQ(page_.GetCamera(), 0) << "nothing selected yet";
  page_.SetCamera(3);
  // Camera 1 is detected after 3 but listed before it: the items are ordered by number, not by
  // arrival.
  Detect(1);
  EXPECT_THAT(view_.cameras, ElementsAre(u"1", u"3"));
  EXPECT_EQ(page_.GetCamera(), 3) << "the selection stays";
  const auto before = view_.cameras;
  Detect(3);
  EXPECT_EQ(view_.cameras, before);
  EXPECT_EQ(page_.GetCameraCount(), 2);
  page_.SetCamera(2);
  EXPECT_EQ(page_.GetCamera(), 1) << "an unlisted camera selects the lowest listed";

  // Renaming: property 9 of a listed camera renames its item and keeps the selection; 55 of another
  // camera leaves the page alone.
  page_.SetCamera(3);
  rig_.Store(1, cmNAME, "44006F006F007200");
  // Cleared as a probe: a rebuild writes the grid label, so a label still empty afterwards shows
  // that none took place.
  view_.gridLabel.clear();
  Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "55"}});
  EXPECT_TRUE(view_.gridLabel.empty());
  Send("kdm_camera_property_updated", {{"cam", "1"}, {"property", "9"}});
  EXPECT_THAT(view_.cameras, ElementsAre(u"Door", u"3"));
  EXPECT_EQ(page_.GetCamera(), 3);
}

TEST_F(MotionSettingsPageTest, SaveModeButtonCyclesWithoutWaiting) {
  Open(1);
  struct Step {
    std::string posted;
    std::u16string caption;
    ColorRef colour;
  };
  const Step steps[] = {
      {"1", u"Ein", Rgb(255, 255, 255)}, {"2", u"Motion only", Rgb(255, 255, 255)}, {"0", u"Aus", Rgb(255, 0, 0)}};
  int timers = 0;
  for (const Step& step : steps) {
    // Each click posts the mode after the stored one, 0 to 1 to 2 and back to 0, so the stored
    // value has to advance below before the next click.
    page_.BtnMotionOnOffClick();
    EXPECT_EQ(view_.timersStarted, ++timers) << "the check is left to a timer";
    EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_set_camera_property cam=1&property=11&value=" + step.posted));
    // The loader applies it and its event comes back; later the timer shows the mode again.
    rig_.Settings().SetCameraProperty(1, cmSAVE_MODE, step.posted);
    Send("kdm_set_camera_property", {{"cam", "1"}, {"property", "11"}, {"value", step.posted}});
    EXPECT_EQ(view_.saveCaption, step.caption);
    // Emptied so that the next check can pass only if SaveModeTimer writes the caption itself.
    view_.saveCaption.clear();
    page_.SaveModeTimer();
    EXPECT_EQ(view_.saveCaption, step.caption);
    EXPECT_EQ(view_.saveColour, step.colour);
  }
}

TEST_F(MotionSettingsPageTest, NothingPostedWhileHiddenOrRefreshing) {
  Open(2);
  view_.shown = false;
  page_.BarRelease(Bar::kSensitivity);
  page_.BoxDetectDeviceClick(1);
  page_.ComboBox1Select("9");
  page_.BtnMotionOnOffClick();
  EXPECT_TRUE(rig_.PostedTexts().empty());

  // Controls that fire while the page sets them post nothing during a rebuild.
  view_.shown = true;
  // The rebuild sets bar positions, and each one now calls back into BarRelease. Without the
  // refresh state the page would post the very values it is loading.
  view_.onSetPosition = [this](Bar bar) { page_.BarRelease(bar); };
  Send("kdm_camera_property_updated", {{"cam", "2"}, {"property", "56"}});
  EXPECT_TRUE(rig_.PostedTexts().empty());
  EXPECT_FALSE(page_.Refreshing());
  page_.BarRelease(Bar::kSensitivity);
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_set_camera_property cam=2&property=62&value=8"));
}

TEST_F(MotionSettingsPageTest, ControlsPostTheirSettings) {
  Open(2);
  page_.UpDown1Click(3);
  // Radio indexes count from 0 and mark styles from 1: index 1 is stored as 2, and the next
  // rebuild turns it back into index 1.
  page_.TntRadioGroup1Click(1);
  EXPECT_EQ(rig_.Settings().GetMenu(mpTYPE_OF_MOTION_FIGURE), "2");
  EXPECT_EQ(editor_.MarkStyle(), 2);
  page_.ComboBox1Select("9");
  page_.ComboBox1Select("nine");
  page_.BoxDetectDeviceClick(0);  // the stored value: nothing to send
  page_.BoxDetectDeviceClick(1);
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("motion_set clmt=3", "kdm_set_camera_property cam=2&property=57&value=9",
                                              "kdm_set_camera_property cam=2&property=54&value=1"));
  EXPECT_THAT(rig_.LogText(), HasSubstr("zone size refused"));
  // The stored mark comes back with the next rebuild.
  Send("kdm_camera_property_updated", {{"cam", "2"}, {"property", "58"}});
  EXPECT_EQ(view_.markIndex, 1);
}

TEST_F(MotionSettingsPageTest, ZoneEditsGoToTheDetectingSide) {
  for (const bool by_camera : {false, true}) {
    SCOPED_TRACE(by_camera);
    rig_.Store(2, cmMD_DEVICE, by_camera ? "1" : "0");
    Open(2);
    // The editor ignores presses until it has a picture. This one is as large as the editor's
    // client area, so mouse points and picture points coincide.
    page_.DrawFrame(MotionRig::Picture(2, 400, 300, 60));
    // A press and release at one point edits a single cell: (1, 1) lies in the first cell, the top
    // bit of the first digit, so F becomes 7.
    editor_.MouseDown(1, 1);
    editor_.MouseUp(ZoneEditor::Button::kLeft, 1, 1);
    const std::string text = editor_.GetMatrix();
    if (by_camera) {
      EXPECT_EQ(text, "7FFFFFFFFFFFFFFF");
      // Under camera detection the mask is written to the settings and the event names only the
      // camera; under software detection the event carries the whole text.
      EXPECT_EQ(rig_.Settings().GetCameraProperty(2, cmMD_MATRIX), text);
      EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_change_md_matrix cam=2"));
    } else {
      EXPECT_EQ(text.size(), 300U);
      EXPECT_EQ(text[0], '7');
      EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_set_camera_property cam=2&property=30&value=" + text));
    }
  }
}

TEST_F(MotionSettingsPageTest, DrainsThePictureQueue) {
  Open(1);
  LVideoMotionInfo older = MotionRig::Picture(1, 320, 240, 50);
  LVideoMotionInfo newer = MotionRig::Picture(1, 320, 240, 200, {{3, 4}});
  newer.time = DateTime(older.time.Value() + 1.0 / 86400);
  // Queued newest first, so a page that drew in order of arrival would end on the older picture.
  rig_.Queue(newer);
  rig_.Queue(older);
  page_.RefreshTick();
  EXPECT_EQ(editor_view_.presented, 2) << "both drawn in one tick";
  EXPECT_EQ(editor_.Bitmap().ScanLine(0)[0], 200) << "the newer one stays on screen";
  EXPECT_EQ(page_.CurrentFrame().points, (std::vector<Ordinate>{{3, 4}}));
  EXPECT_TRUE(rig_.motion.front().empty());

  view_.shown = false;
  rig_.Queue(older);
  rig_.Queue(newer);
  page_.RefreshTick();
  EXPECT_EQ(editor_view_.presented, 2) << "hidden: taken and dropped";
  EXPECT_TRUE(rig_.motion.front().empty());

  page_.FormHide();
  EXPECT_THAT(rig_.PostedTexts(), ElementsAre("kdm_show_motion cam=0"));
}

TEST_F(MotionSettingsPageTest, DecodeScaleZeroUnderCameraDetection) {
  rig_.Store(2, cmMD_DEVICE, "1");
  Open(2);
  // With no zone size stored by the test the area is 8 * 256 = 2048. The widths below derive from
  // it: 2048 / 8 columns = 256 at scale 1, and half of that at scale 2.
  ASSERT_EQ(page_.CameraGridAreaSize(), 8 * 256);
  page_.DrawFrame(MotionRig::Picture(2, 800, 600, 60, {}, 0));
  EXPECT_EQ(editor_.Grid().CellWidth(), 256) << "scale 0 counts as 1";
  page_.DrawFrame(MotionRig::Picture(2, 400, 300, 60, {}, 2, 1));
  EXPECT_EQ(editor_.Grid().CellWidth(), 128);
}

TEST_F(MotionSettingsPageTest, MalformedEventsAreRefused) {
  Open(1);
  Send("kdm_ack_sensor_property", {{"cam", "1"}, {"width", "wide"}, {"height", "1200"}});
  Send("kdm_camera_detected", {{"cam", "x"}});
  Send("kdm_set_camera_property", {{"cam", "1"}, {"property", "11"}});
  EXPECT_TRUE(rig_.PostedTexts().empty());
  EXPECT_EQ(page_.GetCameraCount(), 1);
  EXPECT_THAT(rig_.LogText(), HasSubstr("kdm_ack_sensor_property refused"));
  EXPECT_THAT(rig_.LogText(), HasSubstr("kdm_camera_detected refused"));
  // A detection event without cam is not logged and swallowed like the unreadable one above; the
  // exception leaves ProcessEvent and reaches the caller.
  Event missing = MotionRig::MakeEvent("kdm_camera_detected", {});
  EXPECT_THROW(page_.ProcessEvent(missing), EAAException);
}

TEST_F(MotionSettingsPageTest, Localize) {
  view_.captions = {{1, -1, u"Camera"}, {2, 0, u"Software"}, {2, 1, u"Camera"}};
  page_.Localize();
  EXPECT_EQ(view_.font, "MS Sans Serif");
  EXPECT_EQ(view_.captions[0].text, u"Kamera");
  EXPECT_EQ(view_.captions[1].text, u"Programm");
  EXPECT_EQ(view_.captions[2].text, u"Kamera");
  rig_.Language().SetLang(Language::lgRUSSIAN);
  page_.Localize();
  EXPECT_EQ(view_.font, "MS Serif");
}

// Leaves out the row key, so the rebuild that needs the software grid throws.
class MotionPageWithoutRowTest : public MotionSettingsPageTest {
 protected:
  MotionPageWithoutRowTest() : MotionSettingsPageTest("column=30\r\nparam1=3\r\n") {}
};

TEST_F(MotionPageWithoutRowTest, AFailedRebuildLeavesThePageWorking) {
  Detect(1);
  page_.SetCamera(1);
  rig_.Posted();
  EXPECT_THROW(Ack(1600, 1200), ESETException);
  // The refresh state must end even when the rebuild throws; left on, it would keep later controls
  // from posting.
  EXPECT_FALSE(page_.Refreshing());
  rig_.Queue(MotionRig::Picture(1, 320, 240, 90));
  page_.RefreshTick();
  EXPECT_EQ(editor_view_.presented, 1);
  page_.BarRelease(Bar::kSensitivity);
  EXPECT_EQ(rig_.PostedTexts().size(), 1U);
}

}  // namespace
}  // namespace kd
