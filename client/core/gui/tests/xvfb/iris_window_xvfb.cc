// The iris window on a real X server without a window manager (xvfb-run, QT_QPA_PLATFORM=xcb), made by the
// start-up under the base form as the client makes it, after the base form's application style and its
// colour steps (a navy form, an olive font colour): what the X server shows, not what the widgets believe.
// A refused keystroke paints the red message line, which goes again after its second; the captions are drawn
// in the font colour. The screen grab is kept as "iris_window_x.png" in the working folder. Without an X
// display the test is skipped, unless KD_REQUIRE_X_DISPLAY is set (the CI run), where that is a failure.
//
// The message line lasts one second: a screen grab by an outside program (ffmpeg's x11grab takes 1.5 to 2 s to
// start on a loaded machine) comes too late to see it. This test reads the screen from within.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include "adapters/ui/tests/widget_application.h"
#include "client/core/current.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/t_form_base.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "client/core/widgets/window_helpers_qt.h"
#include "client/forms/t_form_iris.h"
#include "foundation/glog.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

using testing::ClientFixture;

constexpr int kNavy = 0x400000;  // TColor: blue in the high byte
constexpr int kOlive = 0x008080;

// The pixels of `area` (screen coordinates) within `tolerance` of `colour` in each channel.
int PixelsNear(const QImage& screen, const QRect& area, const QColor& colour, int tolerance = 40) {
  int near = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor pixel = screen.pixelColor(x, y);
      near += std::abs(pixel.red() - colour.red()) <= tolerance &&
              std::abs(pixel.green() - colour.green()) <= tolerance &&
              std::abs(pixel.blue() - colour.blue()) <= tolerance;
    }
  }
  return near;
}

class IrisWindowXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KD_START_ON_X_DISPLAY();
    client_ = std::make_unique<ClientFixture>();
    client_->factory.make_real = [](FormId id, const FormArgs& args) -> std::unique_ptr<ClientForm> {
      if (id != FormId::kFormIris) return nullptr;
      return std::make_unique<TFormIris>(
          nullptr, IrisSettingsPage::Services{
                       args.current->settings.get(), args.current->lenses.get(), args.current->language.get(), {}});
    };
    log_ = std::make_unique<GLog>(client_->root.DataFolder() / "kdlog.dat");
    info_ = std::make_unique<KDCreateInfo>(&record_, log_.get(), 1, client_->Environment());
    info_->Initialize();
    ASSERT_NE(FormIris, nullptr);
  }
  void TearDown() override {
    info_.reset();
    log_.reset();
    client_.reset();
  }

  void Post(Event event) { info_->GetCurrent()->guiQueue.Push(event); }
  static QRect OnScreen(const QWidget& widget) { return {widget.mapToGlobal(QPoint(0, 0)), widget.size()}; }
  // The screen as the X server has it, `area` of it; the rest stays black. A small area reads quickly.
  static QImage Screen(const QRect& area) {
    QImage screen(QGuiApplication::primaryScreen()->size(), QImage::Format_RGB32);
    screen.fill(Qt::black);
    const QImage part = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y)
      for (int x = 0; x < part.width(); ++x) screen.setPixel(area.x() + x, area.y() + y, part.pixel(x, y));
    return screen;
  }

  std::unique_ptr<ClientFixture> client_;  // after the application on the X display
  FatalErrorInfo record_;
  std::unique_ptr<GLog> log_;
  std::unique_ptr<KDCreateInfo> info_;
};

TEST_F(IrisWindowXvfbTest, ARefusedKeystrokeShowsTheRedLineAndCaptionsReadOnTheForm) {
  TFormBase& base = *info_->Base();
  base.FinishStart();
  // The base form gives the application its style a few seconds after it is made.
  ASSERT_TRUE(QTest::qWaitFor([] { return !qApp->styleSheet().isEmpty(); }, 20000));
  Event colour("kdm_color_updated", 5);
  colour.Set("color", std::to_string(kNavy));
  Post(colour);
  Event font("kdm_color_font_updated", 5);
  font.Set("color", std::to_string(kOlive));
  Post(font);
  // Camera 1 is an auto-iris QV0420 whose lens values an attach has given.
  KDSetup& settings = *info_->GetCurrent()->settings;
  settings.SetCamera(1, KDSetup::Camera(CAMERA_MODEL{4}, false, 61705, 1));
  settings.SetCameraProperty(1, cmIRIS_SPEED, "64");
  Event accessible("kdm_camera_accessible", 5);
  accessible.Set("cam", "1");
  Post(accessible);
  base.Tick();
  ASSERT_EQ(FormIris->GetCameraCount(), 1);

  FormIris->ShowForm();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(FormIris));
  auto& speed = *qobject_cast<QLineEdit*>(FormIris->Control("SpeedEdit"));
  auto& message = *qobject_cast<QLabel*>(FormIris->Control("ErrLabel"));
  speed.setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == &speed; }, 20000));
  const QString before = speed.text();
  QTest::keyClick(&speed, Qt::Key_End);
  QTest::keyClicks(&speed, "x");
  EXPECT_EQ(speed.text(), before) << "the keystroke is refused";
  ASSERT_FALSE(message.text().isEmpty());

  // The X server has the line once the window has painted it.
  const QRect line = OnScreen(message);
  int red = 0;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        red = PixelsNear(Screen(line), line, Qt::red);
        return message.text().isEmpty() || red > 20;
      },
      20000));
  ASSERT_FALSE(message.text().isEmpty()) << "the message went before the screen showed it";
  EXPECT_GT(red, 20) << "the red message line";
  const QRect window = FormIris->frameGeometry();
  const QImage shot = Screen(window);
  shot.copy(window).save("iris_window_x.png");

  // Captions without a colour of their own are drawn in the font colour on the navy form.
  for (const char* caption : {"Label5", "IrisStatusLabel"}) {
    const QRect area = OnScreen(*FormIris->Control(caption));
    EXPECT_GT(PixelsNear(shot, area, ColorFromTColor(kOlive)), 5) << caption << " in the font colour";
    EXPECT_EQ(PixelsNear(shot, area, Qt::black, 30), 0) << caption << " has no black";
  }

  // A second later the line is gone from the screen too.
  EXPECT_TRUE(QTest::qWaitFor([&] { return message.text().isEmpty(); }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return PixelsNear(Screen(line), line, Qt::red) == 0; }, 20000));
}

}  // namespace
}  // namespace kd
