#include "adapters/display/display_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "adapters/display/tests/widget_application.h"
#include "camsim/scene_renderer.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "platform/imcodec/tests/jpeg_test_pictures.h"

namespace kd {
namespace {

class DisplaySurfaceTest : public WidgetTest {
 protected:
  // Shown, so size changes reach the widget at once, and at the asked size.
  void Open(DisplaySurface& surface, int width, int height) {
    surface.resize(width, height);
    surface.show();
    QApplication::processEvents();
    ASSERT_EQ(surface.Canvas().Image().size(), QSize(width, height));
  }

  static QImage Screen(DisplaySurface& surface) {
    return surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  static bool NearBlack(QRgb p) { return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40; }
  static bool Bright(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

  // Shares of near-black and bright pixels in the area.
  static std::pair<double, double> Shares(const QImage& image, const QRect& area) {
    int black = 0;
    int bright = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        black += NearBlack(image.pixel(x, y));
        bright += Bright(image.pixel(x, y));
      }
    }
    const double n = static_cast<double>(area.width()) * area.height();
    return {black / n, bright / n};
  }
};

// A camera frame of 2592 x 1944, stretched smoothly into 640 x 480 and presented, shows right side up with
// its caption at the bottom left, and the screen is the canvas.
TEST_F(DisplaySurfaceTest, ShowsADecodedCameraFrameRightSideUp) {
  camsim::SceneRequest request;
  request.sensor_width = request.width = 2592;
  request.sensor_height = request.height = 1944;
  request.time_ms = 1'700'000'000'000;
  const std::vector<std::uint8_t> jpeg = camsim::SceneRenderer::Render(request);

  GMemoryStream stream;
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  WinBitmap frame;
  ImcodecImport codec;
  codec.Decompress(stream, &frame, 1, 1, 1, 0);
  ASSERT_EQ(frame.Width(), 2592);

  DisplaySurface surface;
  Open(surface, 640, 480);
  ASSERT_TRUE(frame.StretchDraw(surface.Canvas(), TRect{0, 0, 640, 480}, kStretchHalftone));
  surface.Present(QRect(0, 0, 640, 480));
  const QImage screen = Screen(surface);
  ASSERT_EQ(screen, surface.Canvas().Image().convertToFormat(QImage::Format_RGB32));

  // The caption's black box with white letters at the bottom left; its mirror place holds scene.
  const auto [bottom_black, bottom_bright] = Shares(screen, QRect(6, 480 - 18, 60, 12));
  EXPECT_GT(bottom_black, 0.3);
  EXPECT_GT(bottom_bright, 0.02);
  const auto [top_black, top_bright] = Shares(screen, QRect(6, 6, 60, 12));
  EXPECT_LT(top_black, 0.3);

  // The library's own decode of the bytes, scaled smoothly, within a small tolerance.
  const jpeg_test::Decoded reference = jpeg_test::ReferenceDecode(jpeg, 1, false);
  const int stride = (reference.width * 3 + 3) / 4 * 4;
  const QImage expected =
      QImage(reference.bytes.data(), reference.width, reference.height, stride, QImage::Format_BGR888)
          .mirrored()
          .scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_RGB32);
  double difference = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const QRgb a = screen.pixel(x, y);
      const QRgb b = expected.pixel(x, y);
      difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }
  }
  EXPECT_LT(difference / (640.0 * 480 * 3), 8.0);
}

// Four quadrants of their own colour: the top-right one, asked for, lands in the destination alone.
TEST_F(DisplaySurfaceTest, APartLandsWhereAsked) {
  WinBitmap bitmap(nullptr, 200, 100, 24);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const bool right = x >= 100;
      // SetPixel takes memory rows (bottom-up) and blue, green, red.
      const bool top = 99 - y < 50;
      bitmap.SetPixel(x, y, top && right ? 255 : 0, top && !right ? 255 : 0, !top ? 255 : 0);
    }
  }
  DisplaySurface surface;
  Open(surface, 320, 240);
  ASSERT_TRUE(bitmap.StretchDraw(surface.Canvas(), TRect{40, 60, 140, 110}, TRect{100, 0, 200, 50}, 3));
  surface.Present(QRect(40, 60, 100, 50));
  const QImage screen = Screen(surface);
  EXPECT_EQ(screen.pixel(90, 85), qRgb(0, 0, 255));
  EXPECT_EQ(screen.pixel(41, 61), qRgb(0, 0, 255));
  EXPECT_EQ(screen.pixel(138, 108), qRgb(0, 0, 255));
  for (const QPoint outside : {QPoint(39, 85), QPoint(141, 85), QPoint(90, 59), QPoint(90, 111)}) {
    EXPECT_EQ(screen.pixel(outside), qRgb(0, 0, 0)) << outside.x() << "," << outside.y();
  }
}

// A paint of several tiles' rectangles copies exactly those from the canvas, each where it lies, and leaves
// everything between them as it was.
TEST_F(DisplaySurfaceTest, APaintOfSeveralRectanglesCopiesOnlyThem) {
  DisplaySurface surface;
  Open(surface, 120, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      surface.Canvas().Fill(TRect{x, y, x + 1, y + 1},
                            Rgb(static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 2), 77));
    }
  }
  const QRegion tiles = QRegion(QRect(10, 10, 30, 20)) + QRegion(QRect(60, 50, 20, 30)) + QRegion(QRect(0, 85, 5, 5));
  QImage screen(120, 90, QImage::Format_RGB32);
  const QRgb marker = qRgb(1, 2, 3);
  screen.fill(marker);
  // render() puts the region's top left at the offset given.
  surface.render(&screen, tiles.boundingRect().topLeft(), tiles, QWidget::RenderFlags());
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      const QRgb expected = tiles.contains(QPoint(x, y)) ? qRgb(x * 2, y * 2, 77) : marker;
      ASSERT_EQ(screen.pixel(x, y), expected) << x << "," << y;
    }
  }
}

// The canvas follows the widget's size, keeps what it showed and starts the new area black; an exposed
// widget repaints the same picture without anyone drawing.
TEST_F(DisplaySurfaceTest, ResizeAndRepaintKeepThePicture) {
  WinBitmap bitmap(nullptr, 8, 8, 24);
  bitmap.Fill(0, 200, 0);
  DisplaySurface surface;
  Open(surface, 200, 100);
  ASSERT_TRUE(bitmap.StretchDraw(surface.Canvas(), TRect{0, 0, 200, 100}, 3));
  surface.Present(QRect(0, 0, 200, 100));
  const QImage first = Screen(surface);
  EXPECT_EQ(first.pixel(199, 99), qRgb(0, 200, 0));
  EXPECT_EQ(Screen(surface), first);

  surface.resize(300, 150);
  QApplication::processEvents();
  ASSERT_EQ(surface.Canvas().Image().size(), QSize(300, 150));
  const QImage grown = Screen(surface);
  ASSERT_EQ(grown.size(), QSize(300, 150));
  EXPECT_EQ(grown.pixel(10, 10), qRgb(0, 200, 0));
  EXPECT_EQ(grown.pixel(199, 99), qRgb(0, 200, 0));
  EXPECT_EQ(grown.pixel(250, 50), qRgb(0, 0, 0));
  EXPECT_EQ(grown.pixel(100, 120), qRgb(0, 0, 0));

  surface.resize(50, 40);
  QApplication::processEvents();
  EXPECT_EQ(surface.Canvas().Image().size(), QSize(50, 40));
  EXPECT_EQ(Screen(surface).pixel(49, 39), qRgb(0, 200, 0));
}

}  // namespace
}  // namespace kd
