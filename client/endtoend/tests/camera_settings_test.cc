// The camera settings window on the real client: Settings > Camera opens it on the camera under the pointer,
// a brightness released there reaches the emulated camera's register through the camera's loader and comes
// back enabled once the loader confirms, "Reset" restores the camera's defaults, a change for "All Cameras"
// reaches only the cameras that have the setting, and the shut-down keeps what was set.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <string>

#include "camsim/tests/emulator_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/endtoend/tests/ini_sections.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

using testing::ChooseOverTile;
using testing::InProcessClient;
using testing::PastTheAttachDips;
using testing::PumpUntil;
using testing::RegisterWrites;
using testing::SectionLines;

// The camera settings window shown on `camera` once that camera is past its attach dips and the window lists
// `listed` cameras; null, with the failure recorded, when that does not come.
TFCameraSetting* ShowEditorOn(InProcessClient& client, int camera, int listed) {
  TFCameraSetting* form = FCameraSetting;
  if (form == nullptr) {
    ADD_FAILURE() << "no camera settings window";
    return nullptr;
  }
  // The camera box lists "All Cameras" first.
  if (!PumpUntil([&] { return PastTheAttachDips(client, camera) && form->GetCameraCount() == 1 + listed; })) {
    ADD_FAILURE() << client.ClientLog();
    return nullptr;
  }
  form->SetCamera(camera);
  form->ShowForm();
  if (!form->Editor().ControlsReady) {
    ADD_FAILURE() << "camera " << camera << " not shown";
    return nullptr;
  }
  return form;
}

int Register2(camsim::EmulatedCamera* camera) {
  return camera->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 2); });
}

TEST(CameraSettingsTest, BrightnessResetAndAllCamerasReachTheCamerasAndStay) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"420/61705,autoiris", 4}, {"410/40000", 2}});
  int quality = 0;
  client.Run([&](GImgFrmWindow& window) {
    camsim::EmulatedCamera* camera = client.Cameras().Find(camsim::TestAddress(1));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(FCameraSetting, nullptr);
    TFCameraSetting& form = *FCameraSetting;
    CameraSettingsEditor& editor = form.Editor();
    ASSERT_TRUE(PumpUntil([&] { return PastTheAttachDips(client, 1) && form.GetCameraCount() == 3; }))
        << client.ClientLog();

    // Settings > Camera over camera 1's tile.
    ASSERT_TRUE(ChooseOverTile(window, 1, "Camera1"));
    ASSERT_TRUE(form.isVisible());
    EXPECT_EQ(editor.CurrentCamera, 1);
    ASSERT_TRUE(editor.ControlsReady);
    EXPECT_TRUE(PumpUntil([&] { return !client.Events().Seen("kdm_form_camera_setting_change_visible").empty(); }));

    // "Brightness" two steps higher, released once.
    auto* brightness = qobject_cast<QSlider*>(form.Control("Brightness"));
    ASSERT_TRUE(brightness->isEnabled());
    const int position = brightness->value() + 2;
    brightness->setFocus();
    QTest::keyPress(brightness, Qt::Key_Right);
    QTest::keyPress(brightness, Qt::Key_Right);
    QTest::keyRelease(brightness, Qt::Key_Right);
    EXPECT_FALSE(brightness->isEnabled()) << "greyed until the loader has applied it";
    ASSERT_TRUE(PumpUntil([&] { return Register2(camera) == position + 100; })) << client.ClientLog();
    const std::vector<int> writes = RegisterWrites(client, 1);
    EXPECT_NE(std::find(writes.begin(), writes.end(), 2 << 16 | (position + 100)), writes.end());
    ASSERT_TRUE(PumpUntil([&] { return brightness->isEnabled(); })) << client.ClientLog();
    EXPECT_EQ(brightness->value(), position);

    // "Reset": the camera's defaults, brightness 5 among them, every control back.
    auto* reset = form.Control("ResetPanel");
    form.findChild<QScrollArea*>()->ensureWidgetVisible(reset);
    QTest::mouseClick(reset, Qt::LeftButton, Qt::NoModifier, reset->rect().center());
    EXPECT_FALSE(brightness->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return Register2(camera) == 105 && brightness->isEnabled(); })) << client.ClientLog();
    EXPECT_EQ(brightness->value(), 5);
    EXPECT_TRUE(form.Control("QualityFull")->isEnabled());

    // "All Cameras": camera 2, a QV0410 below 40820, has no quality steps and gets nothing.
    editor.SelectCameraEntry(0);
    auto* full = qobject_cast<QSlider*>(form.Control("QualityFull"));
    quality = full->value() < full->maximum() ? full->value() + 1 : full->value() - 1;
    full->setFocus();
    QTest::keyClick(full, quality > full->value() ? Qt::Key_Right : Qt::Key_Left);
    EXPECT_TRUE(full->isEnabled()) << "nothing waits for an answer under All Cameras";
    ASSERT_TRUE(PumpUntil([&] {
      for (const Event& event : client.Events().Seen("kdm_camera_property_updated"))
        if (event.Get("cam") == "1" && event.Get("property") == "22") return true;
      return false;
    }));
    for (const Event& event : client.Events().Seen("kdm_set_camera_property")) {
      if (event.Get("property") == "22") {
        EXPECT_EQ(event.Get("cam"), "1");
      }
    }
    const std::string wanted = "quality=" + std::to_string(quality) + ";";
    EXPECT_TRUE(PumpUntil([&] {
      for (const camsim::TranscriptEntry& read : client.ImageReads(1))
        if (read.file.find(wanted) != std::string::npos) return true;
      return false;
    })) << "no picture of camera 1 asked at quality "
        << quality;
    for (const camsim::TranscriptEntry& read : client.ImageReads(2)) {
      EXPECT_EQ(read.file.find(wanted), std::string::npos) << read.file;
    }
    testing::KeepArtefact(form.grab().toImage(), "camera_settings_run.png");
  });

  const std::string ini = client.Root().ReadIni();
  const std::vector<std::string> camera1 = SectionLines(ini, "camera1");
  EXPECT_NE(std::find(camera1.begin(), camera1.end(), "brightness=5"), camera1.end()) << ini;
  EXPECT_NE(std::find(camera1.begin(), camera1.end(), "quality_full=" + std::to_string(quality)), camera1.end()) << ini;
  const std::vector<std::string> camera2 = SectionLines(ini, "camera2");
  EXPECT_EQ(std::find(camera2.begin(), camera2.end(), "quality_full=" + std::to_string(quality)), camera2.end());
}

// The image window and single capture: a size preset and a typed window reach camera 1's readout window
// (the loader fits what the model cannot take), the flash calibration of camera 2 comes back as its number, and
// the photo time stamp is stored and announced.
TEST(CameraSettingsTest, ImageWindowAndSingleCaptureReachTheCameras) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  // The sensor window follows the image window only where the camera's settings say so.
  InProcessClient client({{"420", 4}, {"410/62304,mini", 2}}, {}, "save_enabled=0\r\nwrite_sensor_geometry=1\r\n");
  client.Run([&](GImgFrmWindow&) {
    camsim::EmulatedCamera* camera1 = client.Cameras().Find(camsim::TestAddress(1));
    camsim::EmulatedCamera* camera2 = client.Cameras().Find(camsim::TestAddress(2));
    ASSERT_NE(camera1, nullptr);
    ASSERT_NE(camera2, nullptr);
    const auto window1 = [&] { return camera1->With([](camsim::CameraState& s) { return s.ReadoutWindow(); }); };
    TFCameraSetting* shown = ShowEditorOn(client, 1, 2);
    ASSERT_NE(shown, nullptr);
    TFCameraSetting& form = *shown;
    CameraSettingsEditor& editor = form.Editor();

    // A width of 1700 fits the 16 bits and goes out; the QV0420's loader cuts it to its largest, 1600.
    auto* width = qobject_cast<QLineEdit*>(form.Control("WidthEdit"));
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "1700");
    qobject_cast<QPushButton*>(form.Control("Button1"))->click();
    ASSERT_TRUE(PumpUntil([&] {
      for (const Event& event : client.Events().Seen("kdm_camera_property_updated"))
        if (event.Get("cam") == "1" && event.Get("property") == "25") return true;
      return false;
    })) << client.ClientLog();
    EXPECT_EQ(window1().width, 1600);
    EXPECT_TRUE(PumpUntil([&] { return width->isEnabled() && width->text() == "1600"; }))
        << width->text().toStdString();

    // "1280x1024 (1.3MP)": centred in the 1600 wide sensor.
    auto* sizes = qobject_cast<QComboBox*>(form.Control("BoxImageSize"));
    const int entry = sizes->findText("1280x1024 (1.3MP)");
    ASSERT_GE(entry, 0);
    sizes->setCurrentIndex(entry);
    emit sizes->activated(entry);
    ASSERT_TRUE(PumpUntil([&] {
      const camsim::Window w = window1();
      return w.width == 1280 && w.height == 1024;
    })) << editor.ControlsReady
        << editor.Visible() << " " << window1().width << "x" << window1().height << " " << [&] {
             std::string sent;
             for (const Event& event : client.Events().Seen("kdm_set_camera_property")) sent += event.ToString() + "; ";
             return sent;
           }();
    EXPECT_EQ(window1().x, 160);
    const int free_rows = camera1->With([](camsim::CameraState& s) { return s.Model().height; }) - 1024;
    EXPECT_LE(std::abs(2 * window1().y - free_rows), 64) << "about the middle: " << window1().y;
    ASSERT_TRUE(PumpUntil([&] { return width->isEnabled() && width->text() == "1280"; }));
    EXPECT_EQ(qobject_cast<QLineEdit*>(form.Control("LeftEdit"))->text(), "160");

    // Camera 2: calibrate, then ask for the number.
    form.SetCamera(2);
    ASSERT_EQ(editor.CurrentCamera, 2);
    qobject_cast<QPushButton*>(form.Control("ButtonScCalibrate"))->click();
    ASSERT_TRUE(PumpUntil([&] {
      return camera2->With([](camsim::CameraState& s) { return s.CalibrationNumber(); }) == 1001;
    })) << client.ClientLog();
    qobject_cast<QPushButton*>(form.Control("ButtonScCheckCalibration"))->click();
    auto* result = qobject_cast<QLabel*>(form.Control("ScResultOfCalibration"));
    ASSERT_TRUE(PumpUntil([&] { return result->text() == "1001"; })) << result->text().toStdString();
    bool answered = false;
    for (const Event& event : client.Events().Seen("kdm_calibration_checked"))
      answered = answered || (event.Get("cam") == "2" && event.Get("val") == "1001");
    EXPECT_TRUE(answered);

    // "Add timestamp to photos".
    auto* stamp = qobject_cast<QCheckBox*>(form.Control("CheckBoxSCAllowTimeStamp"));
    ASSERT_TRUE(stamp->isEnabled());
    ASSERT_FALSE(stamp->isChecked());
    stamp->click();
    ASSERT_TRUE(PumpUntil([&] { return !client.Events().Seen("kdm_photo_timestamp").empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return stamp->isEnabled(); })) << "the loader confirmed property 68";
    const std::vector<Event> stamps = client.Events().Seen("kdm_photo_timestamp");
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].Get("cam"), "2");
    EXPECT_EQ(stamps[0].Get("value"), "1");
  });

  const std::string ini = client.Root().ReadIni();
  const std::vector<std::string> camera1 = SectionLines(ini, "camera1");
  EXPECT_NE(std::find(camera1.begin(), camera1.end(), "image_width_size=83886240"), camera1.end()) << ini;
  const std::vector<std::string> camera2 = SectionLines(ini, "camera2");
  EXPECT_NE(std::find(camera2.begin(), camera2.end(), "sc_allow_timestamp=1"), camera2.end()) << ini;
}

TEST(CameraSettingsTest, ArchiveOffThenFivePerSecondRecordsAgain) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"420", 4}, {"410/62304,mini", 2}});
  client.Run([&](GImgFrmWindow&) {
    TFCameraSetting* shown = ShowEditorOn(client, 1, 2);
    ASSERT_NE(shown, nullptr);
    TFCameraSetting& form = *shown;
    CameraSettingsEditor& editor = form.Editor();
    auto* frequency = qobject_cast<QComboBox*>(form.Control("ArchFreqBox"));
    auto* unit = qobject_cast<QComboBox*>(form.Control("ArchTimeUnitBox"));
    ASSERT_TRUE(frequency->isEnabled());
    ASSERT_EQ(unit->currentText(), "Second");
    // The operator's pick of an entry from the open list.
    const auto choose = [&](const QString& text) {
      const int index = frequency->findText(text);
      ASSERT_GE(index, 0) << text.toStdString();
      frequency->showPopup();
      QAbstractItemView* list = frequency->view();
      list->setCurrentIndex(list->model()->index(index, 0));
      QTest::keyClick(list, Qt::Key_Return);
    };
    choose("Off");
    EXPECT_EQ(frequency->currentText(), "Off") << "recording stays off";
    choose("5");
    ASSERT_TRUE(PumpUntil([&] {
      return editor.Controls()["ArchFreqBox"].text == u"5" && frequency->isEnabled() && unit->currentText() == "Second";
    })) << client.ClientLog();
    testing::KeepArtefact(form.grab().toImage(), "camera_settings_archive.png");
  });

  const std::vector<std::string> camera1 = SectionLines(client.Root().ReadIni(), "camera1");
  EXPECT_NE(std::find(camera1.begin(), camera1.end(), "save_enabled=1"), camera1.end());
  EXPECT_NE(std::find(camera1.begin(), camera1.end(), "save_interval=200"), camera1.end());
}

}  // namespace
}  // namespace kd
