// The iris window on the real client: Developer > Settings > Iris opens it on the camera under the pointer,
// choosing a lens gives the emulated camera the lens's iris parameters through its loader, a gain typed in
// the operator's units reaches the camera's parameter, the camera's iris status shows while the window is
// open and is no longer reported once it closed, and the shut-down keeps the lens and the gain.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <fstream>
#include <string>

#include "camsim/tests/emulator_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/endtoend/tests/ini_sections.h"
#include "client/forms/t_form_iris.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

using testing::ChooseOverTile;
using testing::InProcessClient;
using testing::PastTheAttachDips;
using testing::PumpUntil;
using testing::SectionLines;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::optional<std::int32_t> Parameter(camsim::EmulatedCamera* camera, int number) {
  return camera->With([number](camsim::CameraState& s) { return s.Parameter(number); });
}

TEST(IrisWindowTest, ALensAndATypedGainReachTheCameraAndStay) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"420/61705,autoiris", 4}, {"430", 5}});
  std::ofstream(client.Root().LensFile(), std::ios::binary)
      << "[1]\r\nfstops=7\r\nfstopsmin=4\r\nmodel=Z1\r\nproducer=Acme\r\nspeed=100\r\n";
  client.Run([&](GImgFrmWindow& window) {
    camsim::EmulatedCamera* camera = client.Cameras().Find(camsim::TestAddress(1));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(FormIris, nullptr);
    TFormIris& form = *FormIris;
    ASSERT_TRUE(PumpUntil([&] { return PastTheAttachDips(client, 1) && form.GetCameraCount() == 2; }))
        << client.ClientLog();
    EXPECT_FALSE(form.isVisible());

    // Developer > Settings > Iris over camera 1's tile.
    ASSERT_TRUE(ChooseOverTile(window, 1, "Iris1"));
    ASSERT_TRUE(form.isVisible());
    IrisSettingsPage& page = form.Page();
    EXPECT_EQ(page.CurrentCamera, 1);
    EXPECT_TRUE(PumpUntil([&] {
      for (const Event& event : client.Events().Seen("kdm_form_iris_setting_change_visble"))
        if (event.Get("visible") == "1") return true;
      return false;
    }));

    // "Acme Z1": the camera takes the lens, and its loader the lens's speed and f-stops.
    auto* lens = qobject_cast<QComboBox*>(form.Control("LensSelect"));
    const int acme = lens->findText("Acme Z1");
    ASSERT_GE(acme, 0);
    lens->setCurrentIndex(acme);
    emit lens->activated(acme);
    ASSERT_TRUE(PumpUntil([&] { return Parameter(camera, 15) == 100 && Parameter(camera, 17) == 7; }))
        << client.ClientLog();
    auto* speed = qobject_cast<QSlider*>(form.Control("SpeedBar"));
    auto* fstops = qobject_cast<QLineEdit*>(form.Control("FStopsEdit"));
    ASSERT_TRUE(PumpUntil([&] { return speed->value() == 100 && fstops->text() == "4" && speed->isEnabled(); }))
        << client.ClientLog();
    bool lens_sent = false;
    for (const Event& event : client.Events().Seen("kdm_set_camera_property"))
      lens_sent |= event.Get("cam") == "1" && event.Get("property") == "45" && event.Get("value") == "1";
    EXPECT_TRUE(lens_sent);

    // A gain of 2.25 typed and confirmed with Return is position 18.
    auto* gain = qobject_cast<QLineEdit*>(form.Control("GainEdit"));
    ASSERT_TRUE(PumpUntil([&] { return gain->isEnabled(); }));
    gain->setFocus();
    gain->selectAll();
    QTest::keyClicks(gain, "2.25");
    QTest::keyClick(gain, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return Parameter(camera, 16) == 18; })) << client.ClientLog();
    ASSERT_TRUE(PumpUntil([&] { return gain->isEnabled() && gain->text() == "2.25"; }));

    // A wrong keystroke: its message for a second, the last text back, the pictures going on meanwhile.
    auto* message = qobject_cast<QLabel*>(form.Control("ErrLabel"));
    gain->setFocus();
    gain->end(false);
    QTest::keyClicks(gain, "x");
    EXPECT_EQ(gain->text(), "2.25");
    EXPECT_EQ(message->text(), "\"2.25x\"  bad value");
    EXPECT_TRUE(message->isVisible());
    const std::size_t pictures = client.ImageReads(1).size();
    EXPECT_TRUE(testing::KeepArtefact(form.grab().toImage(), "iris_window_refusal.png"));
    ASSERT_TRUE(PumpUntil([&] { return message->text().isEmpty(); }));
    EXPECT_GT(client.ImageReads(1).size(), pictures);

    // The camera's iris status while the window is shown.
    camera->With([](camsim::CameraState& s) { s.SetIrisStatus(5); });
    auto* status = qobject_cast<QLabel*>(form.Control("IrisStatusPanel"));
    ASSERT_TRUE(PumpUntil([&] { return status->text() == "TOO DARK"; })) << client.ClientLog();
    EXPECT_EQ(status->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_TRUE(testing::KeepArtefact(form.grab().toImage(), "iris_window.png"));

    // "Exit": the loaders stop reporting the status.
    QWidget* exit = form.Control("ExitPanel");
    QTest::mouseClick(exit, Qt::LeftButton, Qt::NoModifier, exit->rect().center());
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(PumpUntil([&] {
      const std::vector<Event> seen = client.Events().Seen("kdm_form_iris_setting_change_visble");
      return !seen.empty() && seen.back().Get("visible") == "0";
    }));
    QTest::qWait(500);
    const std::size_t reported = client.Events().Seen("kdm_iris_status").size();
    camera->With([](camsim::CameraState& s) { s.SetIrisStatus(3); });
    QTest::qWait(3000);
    EXPECT_EQ(client.Events().Seen("kdm_iris_status").size(), reported);
  });

  const std::vector<std::string> camera1 = SectionLines(client.Root().ReadIni(), "camera1");
  EXPECT_TRUE(Has(camera1, "lens=1"));
  EXPECT_TRUE(Has(camera1, "iris_gain=18"));
  for (const std::string& line : camera1) EXPECT_NE(line.rfind("iris_speed=", 0), 0u) << "held in memory: " << line;
}

}  // namespace
}  // namespace kd
