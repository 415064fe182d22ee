// The camera settings window on the real client: Settings > Camera opens it on the camera under the pointer,
// a brightness released there reaches the emulated camera's register through the camera's loader and comes
// back enabled once the loader confirms, "Reset" restores the camera's defaults, a change for "All Cameras"
// reaches only the cameras that have the setting, and the shut-down keeps what was set.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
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

using testing::InProcessClient;
using testing::PastTheAttachDips;
using testing::PumpUntil;
using testing::RegisterWrites;
using testing::SectionLines;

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
    TGImgFrm& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] { return core.CameraTiles().count(1) != 0; }));
    const TRect tile = core.CameraTiles().at(1).pictureRect;
    const QPoint centre((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2);
    QTest::mousePress(&window.Video(), Qt::RightButton, Qt::NoModifier, centre);
    QTest::mouseRelease(&window.Video(), Qt::RightButton, Qt::NoModifier, centre);
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    window.Item("Camera1")->trigger();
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

}  // namespace
}  // namespace kd
