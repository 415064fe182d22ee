// Under a real X server (xvfb-run, QT_QPA_PLATFORM=xcb): a window whose DisplaySurface a timer tick feeds
// from a decoder's display queue, as the live view does, shows the camera's picture right side up. The
// screen grab is kept as "decoded_window_screenshot.png" in the working folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "adapters/display/display_surface.h"
#include "client/decoding/tests/decoder_rig.h"
#include "foundation/gdi_objects.h"

namespace kd::testing {
namespace {

TEST(DecodedWindowScreenshotTest, TheWindowShowsTheCamerasPictureRightSideUp) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "decoded_window_screenshot";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

  DecoderRig rig(1);
  auto decoder = rig.MakeDecoder();
  rig.Offer("kdm_idle", {{"value", "0"}});
  rig.Offer("show_change", {{"regime", "all"}});
  decoder->Activate();
  // Camera pictures as the emulator makes them, queued as the camera's loader does.
  for (int sequence = 1; sequence <= 3; ++sequence) {
    rig.Queue(rig.Frame(DecoderFrameSpec{.sequence = sequence}, SceneJpeg(1600, 1200)));
  }

  DisplaySurface window;
  window.resize(640, 480);
  window.move(100, 80);
  window.show();
  int drawn = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    for (const LCommonInfo& record : rig.DrainDisplay(1)) {
      if (record.bitmap.IsEmpty()) continue;
      ASSERT_TRUE(record.bitmap.GetBitmap()->StretchDraw(window.Canvas(), TRect{0, 0, 640, 480}, kStretchHalftone));
      window.Present(QRect(0, 0, 640, 480));
      ++drawn;
    }
  });
  tick.start(25);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (drawn < 3 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 25);
  tick.stop();
  decoder.reset();
  ASSERT_EQ(drawn, 3);
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);

  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(screen.save("decoded_window_screenshot.png"));
  const QPoint origin = window.mapToGlobal(QPoint(0, 0));
  const QImage shown = screen.copy(QRect(origin, QSize(640, 480)));
  ASSERT_EQ(shown.size(), QSize(640, 480));

  // Not black: the scene's mean brightness.
  double sum = 0;
  for (int y = 0; y < 480; y += 4) {
    for (int x = 0; x < 640; x += 4) sum += qGray(shown.pixel(x, y));
  }
  EXPECT_GT(sum / (160.0 * 120), 40.0);
  // The caption's black box with white letters at the bottom left; its mirror place at the top holds scene.
  const auto shares = [&](const QRect& area) {
    int black = 0;
    int bright = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        black += qGray(shown.pixel(x, y)) < 40;
        bright += qGray(shown.pixel(x, y)) > 200;
      }
    }
    const double n = static_cast<double>(area.width()) * area.height();
    return std::pair(black / n, bright / n);
  };
  const auto [bottom_black, bottom_bright] = shares(QRect(8, 480 - 20, 80, 12));
  EXPECT_GT(bottom_black, 0.3);
  EXPECT_GT(bottom_bright, 0.02);
  EXPECT_LT(shares(QRect(8, 8, 80, 12)).first, 0.3);
}

}  // namespace
}  // namespace kd::testing
