// "Log off" on a real X server without a window manager (xvfb-run, QT_QPA_PLATFORM=xcb), a kiosk console: what
// the X server maps, not what the widgets believe. The console is withdrawn (unmapped, not minimised) and the
// login comes up on screen; a console that another program maps meanwhile (xdotool) takes no photo; a login
// brings it back. The screen grabs are kept as "log_off_*_x.png" in the working folder. Without an X display
// the test is skipped, unless KD_REQUIRE_X_DISPLAY is set (the CI run), where that is a failure.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPoint>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/core/gui/tests/log_off_rig.h"
#include "client/forms/t_f_preview.h"
#include "platform/ui/tests/widget_application.h"

namespace kd {
namespace {

using std::chrono::milliseconds;

// What a step may take on a loaded two-core machine.
constexpr int kDeadlineMs = 20000;

class LogOffXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KD_START_ON_X_DISPLAY();
    connection_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    xdotool_ = QStandardPaths::findExecutable("xdotool");
    ASSERT_FALSE(xdotool_.isEmpty()) << "xdotool is missing (scripts/install-deps installs it)";
    rig_ = std::make_unique<testing::LogOffRig>();
    ASSERT_NO_FATAL_FAILURE(rig_->Start());
  }
  void TearDown() override {
    rig_.reset();
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  // Whether the X server shows the window, asked over a connection of our own.
  bool Viewable(QWidget& window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window.winId())), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }
  // Another program of the session at work on the X server.
  void Xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(xdotool_, arguments);
    ASSERT_TRUE(tool.waitForFinished(kDeadlineMs));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  }
  static QImage Screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
  // Whether the screen shows the window as it draws itself: most of its pixels, once it has painted.
  static bool OnScreen(QWidget& window) {
    const QImage own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = Screen().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    int same = 0;
    for (int y = 0; y < own.height(); ++y) {
      for (int x = 0; x < own.width(); ++x) {
        const QPoint at = origin + QPoint(x, y);
        same += screen.valid(at) && (screen.pixel(at) & 0xFFFFFF) == (own.pixel(x, y) & 0xFFFFFF);
      }
    }
    return same * 10 >= own.width() * own.height() * 9;
  }
  static void Keep(const char* file) { EXPECT_TRUE(Screen().save(file)) << file; }
  std::size_t Photos() {
    std::size_t n = 0;
    for (const Event& event : rig_->Posted()) n += event.GetName() == "kdm_photo";
    return n;
  }

  xcb_connection_t* connection_ = nullptr;
  QString xdotool_;
  std::unique_ptr<testing::LogOffRig> rig_;
};

TEST_F(LogOffXvfbTest, TheConsoleIsWithdrawnAndTheLoginComesUpOnScreen) {
  GImgFrmWindow& console = rig_->Main();
  rig_->LogIn("admin", "rule");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Viewable(console) && OnScreen(console); }, kDeadlineMs))
      << "the console never came up";
  Keep("log_off_console_x.png");

  rig_->LogOff();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Viewable(console); }, kDeadlineMs)) << "the console stayed on screen";
  EXPECT_FALSE(console.isMinimized());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Viewable(*FPreview); }, kDeadlineMs)) << "no start window on screen";
  rig_->Advance(milliseconds(1500));
  QDialog& login = *FPreview->AuthForm();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Viewable(login) && OnScreen(login); }, kDeadlineMs)) << "no login on screen";
  Keep("log_off_login_x.png");

  // Another program maps the withdrawn console: it shows nothing of the cameras, a right click on it opens no
  // menu, and its photo commands take no photo.
  Xdotool({"windowmap", QString::number(console.winId())});
  EXPECT_TRUE(QTest::qWaitFor([&] { return Viewable(console); }, kDeadlineMs));
  Xdotool({"mousemove", "40", "40", "click", "3"});
  // A click on the login after it: once that has arrived, so has the right click.
  const QPoint password = FPreview->Edit2()->mapToGlobal(FPreview->Edit2()->rect().center());
  Xdotool({"mousemove", QString::number(password.x()), QString::number(password.y()), "click", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == FPreview->Edit2(); }, kDeadlineMs));
  EXPECT_FALSE(console.Menu1()->isVisible());
  EXPECT_FALSE(OnScreen(console)) << "the mapped console shows the live view";
  Keep("log_off_mapped_x.png");
  rig_->Posted();
  for (const char* item : {"PhotoSave", "PhotoSavePrint"}) console.Item(item)->trigger();
  EXPECT_EQ(Photos(), 0u) << "a photo while nobody is logged in";

  rig_->LogIn("viewer", "see");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return Viewable(console) && !Viewable(*FPreview) && OnScreen(console); }, kDeadlineMs));
  EXPECT_TRUE(rig_->ConsoleShown());
  Keep("log_off_back_x.png");
  rig_->Posted();
  console.Item("PhotoSave")->trigger();
  EXPECT_GT(Photos(), 0u) << "a logged-in operator takes photos";
}

}  // namespace
}  // namespace kd
