// The settings chooser in the real client's second tool window: after the start no docked page shows, the
// View menu's "Settings" hides and shows it, "Image Quality" opens the docked editor whose brightness reaches
// the emulated camera, "Reset All" gives every camera its defaults and "Motion Detection" opens the motion
// settings window, whose close removes the highlight.
#include <gtest/gtest.h>

#include <QAction>
#include <QDockWidget>
#include <QSlider>
#include <QTest>
#include <string>

#include "adapters/ui/tests/artefacts.h"
#include "camsim/tests/emulator_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/forms/t_f_camera_setting.h"
#include "client/forms/t_f_camera_setting2.h"
#include "client/forms/t_form_miscellaneous_setting2.h"
#include "client/forms/t_form_select_settings.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/motion/gui/t_motion_form.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

using testing::InProcessClient;
using testing::PastTheAttachDips;
using testing::PumpUntil;

int ChooserRegister2(camsim::EmulatedCamera* camera) {
  return camera->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 2); });
}

void Click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Two steps higher, released once; the camera's register follows once its loader applied it.
int RaiseBrightness(TFCameraSetting2& form) {
  auto* brightness = qobject_cast<QSlider*>(form.Control("Brightness"));
  const int position = brightness->value() + 2;
  brightness->setFocus();
  QTest::keyPress(brightness, Qt::Key_Right);
  QTest::keyPress(brightness, Qt::Key_Right);
  QTest::keyRelease(brightness, Qt::Key_Right);
  return position;
}

TEST(SettingsChooserEndToEndTest, EntriesOpenTheirPagesAndReachTheCameras) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"420/61705,autoiris", 4}, {"430", 5}});
  client.Run([&](GImgFrmWindow& window) {
    camsim::EmulatedCamera* camera1 = client.Cameras().Find(camsim::TestAddress(1));
    camsim::EmulatedCamera* camera2 = client.Cameras().Find(camsim::TestAddress(2));
    ASSERT_NE(camera1, nullptr);
    ASSERT_NE(camera2, nullptr);
    ASSERT_NE(FCameraSetting2, nullptr);
    ASSERT_NE(FormSelectSettings, nullptr);
    ASSERT_NE(FormMiscellaneousSetting2, nullptr);
    TFCameraSetting2& docked = *FCameraSetting2;
    TFormSelectSettings& chooser = *FormSelectSettings;
    ASSERT_TRUE(PumpUntil([&] {
      return PastTheAttachDips(client, 1) && PastTheAttachDips(client, 2) && docked.GetCameraCount() == 3;
    })) << client.ClientLog();

    // After the start: the chooser in tool window 2, no page shown, nothing announced.
    EXPECT_TRUE(chooser.isVisible());
    EXPECT_EQ(chooser.parentWidget(), window.ToolWindow(2));
    EXPECT_FALSE(docked.isVisible());
    EXPECT_FALSE(FormMiscellaneousSetting2->isVisible());
    EXPECT_TRUE(client.Events().Seen("kdm_form_camera_setting_change_visible").empty());

    // View > Panels > Settings twice.
    auto* settings = window.findChild<QAction*>("Settings3");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isChecked());
    settings->trigger();
    EXPECT_FALSE(window.ToolWindow(2)->isVisible());
    EXPECT_FALSE(chooser.isVisible());
    EXPECT_FALSE(settings->isChecked());
    settings->trigger();
    EXPECT_TRUE(window.ToolWindow(2)->isVisible());
    EXPECT_TRUE(chooser.isVisible());
    EXPECT_TRUE(settings->isChecked());

    // "Image Quality" for camera 1, chosen by a press on its picture.
    TGImgFrm& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] { return core.CameraTiles().count(1) != 0; }));
    const TRect tile = core.CameraTiles().at(1).pictureRect;
    QTest::mouseClick(&window.Video(), Qt::LeftButton, {},
                      QPoint((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2));
    ASSERT_TRUE(PumpUntil([&] { return docked.Docked().CurrentCamera == 1; }));
    Click(chooser.Entry("TntPanel6"));
    ASSERT_TRUE(docked.isVisible());
    EXPECT_TRUE(docked.Control("BoxQuality")->isVisible());
    EXPECT_FALSE(docked.Control("GroupBoxArch")->isVisible());
    EXPECT_TRUE(chooser.Entry("TntPanel6")->font().bold());
    EXPECT_TRUE(chooser.Entry("TntPanel2")->isEnabled());
    ASSERT_TRUE(docked.Docked().ControlsReady);
    const int position1 = RaiseBrightness(docked);
    ASSERT_TRUE(PumpUntil([&] { return ChooserRegister2(camera1) == position1 + 100; })) << client.ClientLog();
    ASSERT_TRUE(PumpUntil([&] { return docked.Control("Brightness")->isEnabled(); }));

    // Camera 2's brightness too, then "Reset All": both cameras back at the default.
    docked.SelectCamera(2);
    ASSERT_TRUE(PumpUntil([&] { return docked.Control("Brightness")->isEnabled(); }));
    const int position2 = RaiseBrightness(docked);
    ASSERT_TRUE(PumpUntil([&] { return ChooserRegister2(camera2) == position2 + 100; })) << client.ClientLog();
    ASSERT_TRUE(PumpUntil([&] { return docked.Control("Brightness")->isEnabled(); }));
    Click(chooser.Entry("TntPanel2"));
    ASSERT_TRUE(PumpUntil([&] { return ChooserRegister2(camera1) == 105 && ChooserRegister2(camera2) == 105; }))
        << client.ClientLog();
    ASSERT_TRUE(PumpUntil([&] {
      auto* brightness = qobject_cast<QSlider*>(docked.Control("Brightness"));
      return brightness->isEnabled() && brightness->value() == 5;
    }));
    ASSERT_NE(FCameraSetting, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return client.Root().ReadIni().find("brightness=5") != std::string::npos; }));

    // "Motion Detection": the motion window on camera 1, its own close removes the highlight.
    ASSERT_NE(MotionForm, nullptr);
    Click(chooser.Entry("TntPanel8"));
    EXPECT_FALSE(docked.isVisible());
    ASSERT_TRUE(MotionForm->isVisible());
    EXPECT_EQ(MotionForm->GetCamera(), 1);
    EXPECT_TRUE(chooser.Entry("TntPanel8")->font().bold());
    MotionForm->HideForm();
    EXPECT_FALSE(chooser.Entry("TntPanel8")->font().bold());
    EXPECT_TRUE(chooser.Chooser().Selected.empty());

    Click(chooser.Entry("TntPanel7"));
    ASSERT_TRUE(docked.Control("PanelMisc")->isVisible());
    QTest::qWait(300);  // the click's flash is over
    testing::KeepArtefact(window.ToolWindow(2)->grab().toImage(), "settings_chooser.png");
  });
  for (const char* section : {"[camera1]", "[camera2]"}) {
    const std::string ini = client.Root().ReadIni();
    const std::size_t begin = ini.find(section);
    ASSERT_NE(begin, std::string::npos) << section;
    const std::size_t end = ini.find("\n[", begin + 1);
    EXPECT_NE(ini.substr(begin, end - begin).find("brightness=5\r"), std::string::npos) << section << ini;
  }
}

}  // namespace
}  // namespace kd
