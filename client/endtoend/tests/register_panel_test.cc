// The operator's register panel and traffic bars on the real client: the panel reads and writes the
// emulated camera's registers through the camera's loader and resets the camera; the bars of NetworkPanel
// give each camera's frame rate as the camera served it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>

#include "camsim/tests/emulator_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "client/liveview/controls/led_bar.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::InProcessClient;
using testing::PastTheAttachDips;
using testing::PumpUntil;
using testing::RegisterWrites;

// The frame rate in a camera bar's hint, "Camera1 :  24.00 fps,   1.23 Mbps"; -1 without one.
double HintRate(const LedBar* bar) {
  if (bar == nullptr) return -1;
  const QString hint = bar->toolTip();
  const int colon = hint.indexOf(':');
  const int fps = hint.indexOf("fps");
  if (colon < 0 || fps < colon) return -1;
  bool ok = false;
  const double rate = hint.mid(colon + 1, fps - colon - 1).trimmed().toDouble(&ok);
  return ok ? rate : -1;
}

TEST(RegisterPanelTest, ReadsWritesAndResetsTheCameraAndTheBarsGiveItsFrameRate) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "no frame reaches a client built with the thread sanitizer";
#endif
  InProcessClient client({{"420", 4}, {"420", 4}});
  client.Run([&](GImgFrmWindow& window) {
    camsim::EmulatedCamera* camera = client.Cameras().Find(camsim::TestAddress(1));
    ASSERT_NE(camera, nullptr);

    // The bars of both cameras stand in NetworkPanel; camera 1's hint gives the rate camsim serves it.
    ASSERT_TRUE(PumpUntil([&] { return window.Bar(4) != nullptr && window.Bar(5) != nullptr; })) << client.ClientLog();
    for (int k : {1, 2}) {
      LedBar* bar = window.Bar(k + 3);
      EXPECT_EQ(bar->parentWidget(), window.NetworkPanel());
      EXPECT_TRUE(bar->isVisible());
      ASSERT_TRUE(PumpUntil([&] { return bar->toolTip().startsWith("Camera" + QString::number(k) + " :"); }))
          << bar->toolTip().toStdString();
    }
    // A hint counts the pictures since the one before it: compare it with what camsim served between the
    // two changes of the hint, until a period without a hiccup of the loaded machine gives a fair match.
    QString last = window.Bar(4)->toolTip();
    std::optional<std::chrono::system_clock::time_point> last_change;  // none before the first change seen
    double hint = -1;
    double served = 0;
    const bool near = PumpUntil([&] {
      const QString now_hint = window.Bar(4)->toolTip();
      if (now_hint == last) return false;
      const auto now = std::chrono::system_clock::now();
      const auto since = last_change;
      last = now_hint;
      last_change = now;
      if (!since) return false;
      hint = HintRate(window.Bar(4));
      served = client.ServedPerSecond(1, *since, now);
      return served > 0 && std::abs(hint - served) <= 0.1 * served;
    });
    EXPECT_TRUE(near) << "hint " << hint << " fps, served " << served << " per second";

    // The register panel over camera 1, once the attach no longer writes the brightness.
    ASSERT_TRUE(PumpUntil([&] { return PastTheAttachDips(client, 1); }));
    window.Item("Register1")->trigger();
    QFrame* panel = window.PanelRegister();
    ASSERT_TRUE(panel->isVisible());
    auto* page = panel->findChild<QLineEdit*>("Edit3");
    auto* number = panel->findChild<QLineEdit*>("Edit1");
    auto* value = panel->findChild<QLineEdit*>("Edit2");
    auto* status = panel->findChild<QLabel*>("Label5");
    const auto type = [](QLineEdit* edit, const char* text) {
      edit->clear();
      QTest::keyClicks(edit, text);
    };
    // A request shows "Processing" until its answer comes.
    const auto answered = [&](const char* button) {
      QTest::mouseClick(panel->findChild<QPushButton*>(button), Qt::LeftButton);
      EXPECT_EQ(status->text(), "Processing");
      return PumpUntil([&] { return status->text() != "Processing"; });
    };

    // "Get" of page 3 register 122: the model number the camera holds.
    type(page, "3");
    type(number, "122");
    ASSERT_TRUE(answered("Button3"));
    EXPECT_EQ(status->text(), "ok");
    const int model = camera->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 122); });
    EXPECT_EQ(model, 420);
    EXPECT_EQ(value->text(), QString::number(model));

    // "Set" of page 3 register 2 to 150.
    type(number, "2");
    type(value, "150");
    ASSERT_TRUE(answered("Button1"));
    EXPECT_EQ(status->text(), "ok");
    EXPECT_EQ(camera->With([](camsim::CameraState& s) { return s.RegisterOnPage(3, 2); }), 150);

    // "Reset": the unlock word, then the reset command.
    const std::size_t before = RegisterWrites(client, 1).size();
    QTest::mouseClick(panel->findChild<QPushButton*>("Button6"), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return camera->With([](camsim::CameraState& s) { return s.Resets(); }) == 1; }));
    const std::vector<int> writes = RegisterWrites(client, 1);
    ASSERT_GE(writes.size(), before + 2);
    const std::vector<int> reset(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end());
    const auto command = std::find(reset.begin(), reset.end(), 126 << 16 | 1);
    ASSERT_NE(command, reset.end());
    ASSERT_NE(command, reset.begin());
    EXPECT_EQ(*std::prev(command) >> 16, 112) << "the unlock word first";
    EXPECT_EQ(client.Cameras().Find(camsim::TestAddress(2))->With([](camsim::CameraState& s) { return s.Resets(); }),
              0);
  });
}

}  // namespace
}  // namespace kd
