// The frameless console window on a real X server without a window manager (xvfb-run, QT_QPA_PLATFORM=xcb),
// driven by pointer events that the X server itself makes (its test extension): the title band moves the
// window and the bottom-right corner resizes it (nobody else moves the window here, so the window follows
// the pointer itself), and full screen covers the screen; Ctrl+Pause typed through the server (xdotool) opens
// the developer panel. The screen grabs are kept as "console_window.png"
// and "console_fullscreen.png" in the working folder. Without an X display the test is skipped, unless
// KD_REQUIRE_X_DISPLAY is set (the CI run), where a missing display is a failure.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "adapters/ui/tests/widget_application.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/liveview/window/zoom_widgets.h"

namespace kd {
namespace {

using testing::LiveviewRig;

// The left button and the pointer, moved by the X server's test extension over our own connection.
class XPointer {
 public:
  XPointer() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const xcb_query_extension_reply_t* test = xcb_get_extension_data(connection_, &xcb_test_id);
    usable_ = test != nullptr && test->present != 0;
  }
  ~XPointer() { xcb_disconnect(connection_); }
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  bool Usable() const { return usable_; }
  void MoveTo(QPoint to) { Fake(XCB_MOTION_NOTIFY, 0, to); }
  void Press() { Fake(XCB_BUTTON_PRESS, 1, {}); }
  void Release() { Fake(XCB_BUTTON_RELEASE, 1, {}); }
  void RightClick() {
    Fake(XCB_BUTTON_PRESS, 3, {});
    Fake(XCB_BUTTON_RELEASE, 3, {});
  }

  // The window's rectangle as the X server has it, not as Qt believes it.
  QRect ServerRect(xcb_window_t window) {
    xcb_get_geometry_reply_t* size =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    QRect rect;
    if (size != nullptr && origin != nullptr) rect = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
    std::free(size);
    std::free(origin);
    return rect;
  }

 private:
  void Fake(std::uint8_t type, std::uint8_t detail, QPoint at) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(at.x()),
                        static_cast<std::int16_t>(at.y()), 0);
    // A round trip: the server has made the event before the test waits for the window to act on it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  bool usable_ = false;
};

// Runs the event loop until `done` holds or 20 seconds have passed; says whether it holds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// How many pixels of `area` differ between the screen and the window's own rendering, the window's
// top-left corner lying at `origin` on the screen; `skip` (window coordinates) is left out.
int DifferingPixels(const QImage& screen, const QImage& window, QPoint origin, const QRect& skip = {}) {
  int differing = 0;
  for (int y = 0; y < window.height(); ++y) {
    for (int x = 0; x < window.width(); ++x) {
      if (skip.contains(x, y)) continue;
      differing += (screen.pixel(origin.x() + x, origin.y() + y) & 0xFFFFFF) != (window.pixel(x, y) & 0xFFFFFF);
    }
  }
  return differing;
}

class ConsoleWindowXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KD_START_ON_X_DISPLAY();
    ASSERT_TRUE(pointer_.Usable()) << "the X server has no test extension";
    screen_ = QGuiApplication::primaryScreen()->geometry();
    TGImgFrm::Peers peers;
    peers.archive = &rig_.archive;
    peers.screen = &screens_;
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), peers, rig_.clock);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  QWidget& Title() { return *window_->Frame().TitleLabel(); }
  QRect OnServer() { return pointer_.ServerRect(static_cast<xcb_window_t>(window_->winId())); }
  // Waits until both Qt and the X server have the window at `rect`.
  ::testing::AssertionResult WindowComesTo(const QRect& rect) {
    if (WaitUntil([&] { return window_->geometry() == rect && OnServer() == rect; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Qt has " << Text(window_->geometry()) << ", the server "
                                         << Text(OnServer()) << ", expected " << Text(rect);
  }
  static std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }
  // A left-button drag in steps, as a hand makes it.
  void Drag(QPoint from, QPoint to) {
    pointer_.MoveTo(from);
    pointer_.Press();
    for (int step = 1; step <= 4; ++step) pointer_.MoveTo(from + (to - from) * step / 4);
    pointer_.Release();
  }
  void Click(QPoint at) {
    pointer_.MoveTo(at);
    pointer_.Press();
    pointer_.Release();
  }
  QImage GrabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  }

  XPointer pointer_;
  QRect screen_;
  QtScreens screens_;
  LiveviewRig rig_{4, "[menu]\r\ntemplate_all=2\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(ConsoleWindowXvfbTest, MovesByTheBandGrowsByTheCornerAndFullScreenCoversTheScreen) {
  // The first show covers the screen; the middle title button restores the default rectangle.
  ASSERT_TRUE(WindowComesTo(screen_));
  Click(Title().mapToGlobal(QPoint(Title().width() - 70, 15)));
  const QRect restored(100, 50, screen_.width() - 200, screen_.height() - 100);
  ASSERT_TRUE(WindowComesTo(restored));

  const QPoint band = window_->mapToGlobal(QPoint(300, 15));
  Drag(band, band + QPoint(40, 20));
  const QRect moved = restored.translated(40, 20);
  ASSERT_TRUE(WindowComesTo(moved));

  // Inside the 9-pixel bottom-right corner.
  const QPoint corner = moved.bottomRight() - QPoint(4, 4);
  Drag(corner, corner + QPoint(30, 20));
  const QRect grown(moved.topLeft(), moved.size() + QSize(30, 20));
  ASSERT_TRUE(WindowComesTo(grown));

  // On the screen the window is where it says, its own title band included (the ticking clock aside).
  ASSERT_TRUE(WaitUntil([&] { return Title().width() == grown.width(); }));
  QApplication::processEvents();
  const QImage window_shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage screen_shot = GrabScreen();
  ASSERT_TRUE(screen_shot.save("console_window.png"));
  const QLabel* clock = window_->Frame().Clock();
  EXPECT_EQ(DifferingPixels(screen_shot, window_shot, grown.topLeft(),
                            QRect(clock->mapTo(window_.get(), QPoint(0, 0)), clock->size())),
            0);

  // The "Maximized display" button, clicked on the screen.
  QWidget* full_screen_button = window_->Frame().ToolBar4()->widgetForAction(window_->Frame().Command("ToolButton3"));
  ASSERT_NE(full_screen_button, nullptr);
  Click(full_screen_button->mapToGlobal(full_screen_button->rect().center()));
  ASSERT_TRUE(WindowComesTo(screen_));
  EXPECT_TRUE(window_->Core().FullScreen().Get());
  ASSERT_TRUE(WaitUntil([&] { return !Title().isVisible() && !window_->ToolWindow(1)->isVisible(); }));
  QApplication::processEvents();
  const QImage full_window = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage full_screen = GrabScreen();
  ASSERT_TRUE(full_screen.save("console_fullscreen.png"));
  ASSERT_EQ(full_window.size(), full_screen.size());
  EXPECT_EQ(DifferingPixels(full_screen, full_window, QPoint(0, 0)), 0);

  // The pointer at the top edge of the screen brings the tool bar back, without the tool-window buttons.
  pointer_.MoveTo(QPoint(screen_.width() / 2, 200));
  pointer_.MoveTo(QPoint(screen_.width() / 2, 5));
  EXPECT_TRUE(WaitUntil([&] { return window_->Frame().CoolBar2()->isVisible(); }));
  EXPECT_TRUE(WindowComesTo(screen_));
  QToolBar& bar = *window_->Frame().ToolBar4();
  EXPECT_TRUE(WaitUntil([&] { return bar.widgetForAction(window_->Frame().Command("ToolButton3"))->isVisible(); }));
  for (const char* name : {"ToolButton1", "ToolButton2"}) {
    EXPECT_FALSE(bar.widgetForAction(window_->Frame().Command(name))->isVisible()) << name;
  }
  ASSERT_TRUE(GrabScreen().save("console_fullscreen_toolbar.png"));
}

// The pop-up menu's Settings > Video > Full Screen, walked with the pointer as an operator does.
TEST_F(ConsoleWindowXvfbTest, FullScreenFromThePopUpMenuAndBackWithItsCheckMark) {
  QMenu& menu1 = *window_->Menu1();
  QMenu& settings = *window_->Item("Settings1")->menu();
  QMenu& video = *window_->Item("Video1")->menu();
  for (const bool on : {true, false}) {
    pointer_.MoveTo(window_->Video().mapToGlobal(QPoint(200, 200)));
    pointer_.RightClick();
    ASSERT_TRUE(WaitUntil([&] { return menu1.isVisible(); }));
    pointer_.MoveTo(menu1.mapToGlobal(menu1.actionGeometry(window_->Item("Settings1")).center()));
    ASSERT_TRUE(WaitUntil([&] { return settings.isVisible(); }));
    pointer_.MoveTo(settings.mapToGlobal(settings.actionGeometry(window_->Item("Video1")).center()));
    ASSERT_TRUE(WaitUntil([&] { return video.isVisible(); }));
    QAction* item = window_->Item("FullScreen1");
    EXPECT_EQ(item->isChecked(), !on);
    pointer_.MoveTo(video.mapToGlobal(video.actionGeometry(item).center()));
    QApplication::processEvents();
    if (on) {
      ASSERT_TRUE(GrabScreen().save("console_menu_full_screen.png"));
    }
    pointer_.Press();
    pointer_.Release();
    ASSERT_TRUE(WaitUntil([&] { return !menu1.isVisible(); }));
    EXPECT_EQ(window_->Core().FullScreen().Get(), on);
    EXPECT_EQ(item->isChecked(), on);
  }
}

// The developer panel from the keyboard as X delivers Ctrl+Pause: the key symbol Break, with no Qt key.
TEST_F(ConsoleWindowXvfbTest, CtrlBreakOnTheKeyboardAsksForTheDeveloperPassword) {
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is missing (scripts/install-deps installs it)";
  window_->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return window_->isActiveWindow(); })) << "the window never got the keyboard";
  ASSERT_FALSE(window_->DeveloperEnterPanel()->isVisible());
  QProcess key;
  key.start(xdotool, {"key", "ctrl+Pause"});
  ASSERT_TRUE(key.waitForFinished(20000));
  ASSERT_EQ(key.exitCode(), 0) << key.readAllStandardError().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return window_->DeveloperEnterPanel()->isVisible(); }));
  EXPECT_EQ(QApplication::focusWidget(), window_->DeveloperEnterPanel()->findChild<QWidget*>("DeveloperPwdBox"));
}

}  // namespace
}  // namespace kd
