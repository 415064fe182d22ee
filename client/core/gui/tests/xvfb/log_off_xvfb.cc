// "Log off" on a real X server without a window manager (xvfb-run, QT_QPA_PLATFORM=xcb), a kiosk console: what
// the X server maps, not what the widgets believe. The console is withdrawn (unmapped, not minimised) and the
// login comes up on screen; a console that another program maps meanwhile (xdotool) is withdrawn again at once
// and takes no photo; a login brings it back. The screen grabs are kept as "log_off_*_x.png" in the working folder.
// Without an X display the test is skipped, unless KD_REQUIRE_X_DISPLAY is set (the CI run), where that is a failure.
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
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/gui/tests/log_off_rig.h"
#include "client/forms/t_f_preview.h"

namespace kd {
namespace {

using std::chrono::milliseconds;

// What a step may take on a loaded two-core machine.
constexpr int kDeadlineMs = 20000;
// The desktop's colour, a 24-bit true-colour pixel.
constexpr std::uint32_t kDesktop = 0x336699;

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
  // The console's maps and unmaps from now on, as the X server reports them to a client of its own.
  void WatchMaps(QWidget& window) {
    watched_ = static_cast<xcb_window_t>(window.winId());
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, watched_, XCB_CW_EVENT_MASK, &mask);
    // A round trip: the server has taken the mask before anybody maps the window.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    maps_.clear();
  }
  // A desktop that is not black, so that a black window on it shows in the screen grabs.
  void PaintDesktop() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_change_window_attributes(connection_, root, XCB_CW_BACK_PIXEL, &kDesktop);
    xcb_clear_area(connection_, 0, root, 0, 0, 0, 0);
    xcb_flush(connection_);
  }
  // XCB_MAP_NOTIFY and XCB_UNMAP_NOTIFY of the watched window, in the order they came.
  const std::vector<std::uint8_t>& Maps() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_MAP_NOTIFY && reinterpret_cast<xcb_map_notify_event_t*>(event)->window == watched_) {
        maps_.push_back(type);
      } else if (type == XCB_UNMAP_NOTIFY && reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == watched_) {
        maps_.push_back(type);
      }
      std::free(event);
    }
    return maps_;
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
  xcb_window_t watched_ = XCB_WINDOW_NONE;
  std::vector<std::uint8_t> maps_;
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

  // Another program maps the withdrawn console: the client withdraws it again at once. Meanwhile it shows
  // nothing of the cameras, a right click where it was opens no menu, and its photo commands take no photo.
  ASSERT_FALSE(Viewable(console));
  PaintDesktop();
  const QPoint corner(40, 40);
  ASSERT_TRUE(console.geometry().contains(corner));
  WatchMaps(console);
  Xdotool({"windowmap", QString::number(console.winId())});
  const std::vector<std::uint8_t> mapped_then_unmapped{XCB_MAP_NOTIFY, XCB_UNMAP_NOTIFY};
  EXPECT_TRUE(QTest::qWaitFor([&] { return Maps().size() >= 2; }, kDeadlineMs)) << "the console stays mapped";
  EXPECT_EQ(Maps(), mapped_then_unmapped);
  EXPECT_FALSE(Viewable(console)) << "the mapped console stays on screen";
  Keep("log_off_mapped_x.png");
  Xdotool({"mousemove", QString::number(corner.x()), QString::number(corner.y()), "click", "3"});
  // A click on the login after it: once that has arrived, so has the right click.
  const QPoint password = FPreview->Edit2()->mapToGlobal(FPreview->Edit2()->rect().center());
  Xdotool({"mousemove", QString::number(password.x()), QString::number(password.y()), "click", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == FPreview->Edit2(); }, kDeadlineMs));
  EXPECT_FALSE(console.Menu1()->isVisible());
  EXPECT_FALSE(OnScreen(console)) << "the mapped console shows the live view";
  EXPECT_FALSE(Viewable(console));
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
