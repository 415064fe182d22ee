#include "adapters/paint/picture_scaler.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "adapters/paint/surface_image.h"
#include "adapters/paint/tests/gui_application.h"

namespace kd {
namespace {

// A bitmap's pixel memory, rows bottom-up, written in top-down picture coordinates.
class Picture {
 public:
  Picture(int width, int height, int bits) : width_(width), height_(height), bytes_(bits / 8) {
    stride_ = (width * bytes_ + 3) / 4 * 4;
    pixels_.assign(static_cast<std::size_t>(stride_) * height, 0);
  }
  void Set(int x, int y, int blue, int green, int red) {
    std::uint8_t* p = &pixels_[static_cast<std::size_t>((height_ - 1 - y) * stride_ + x * bytes_)];
    p[0] = static_cast<std::uint8_t>(blue);
    p[1] = static_cast<std::uint8_t>(green);
    p[2] = static_cast<std::uint8_t>(red);
  }
  PixelSurface Surface() { return PixelSurface{pixels_.data(), width_, height_, stride_, bytes_ * 8, nullptr}; }

 private:
  int width_;
  int height_;
  int bytes_;
  int stride_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// A top-down 32-bit target, the pixels outside every drawn area left at a marker colour.
class Screen {
 public:
  Screen(int width, int height) : image_(width, height, QImage::Format_RGB32) { image_.fill(kMarker); }
  PictureScaler::Target Target() {
    return PictureScaler::Target{image_.bits(), image_.width(), image_.height(), image_.bytesPerLine()};
  }
  QRgb At(int x, int y) const { return image_.pixel(x, y); }
  const QImage& Image() const { return image_; }
  static constexpr QRgb kMarker = 0xFF123456;

 private:
  QImage image_;
};

int Blue(QRgb pixel) { return qBlue(pixel); }

// A picture at its own size is copied pixel for pixel, also where the target's edges cut it; where the area
// reaches past the bitmap, the nearest pixel inside stands for the missing ones.
TEST(PictureScalerTest, SameSizeCopiesEveryPixelUprightInBothDepths) {
  struct Case {
    PixelArea source;
    PixelArea destination;
  };
  const Case cases[] = {
      {{0, 0, 7, 5}, {2, 1, 7, 5}},    // inside the target
      {{0, 0, 7, 5}, {-3, -2, 7, 5}},  // cut at the left and the top
      {{0, 0, 7, 5}, {6, 5, 7, 5}},    // cut at the right and the bottom
      {{-2, 1, 7, 5}, {1, 1, 7, 5}},   // two columns left of the bitmap, one row below it
  };
  for (const int bits : {24, 32}) {
    Picture picture(7, 5, bits);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) picture.Set(x, y, x * 30, y * 50, 200);
    }
    for (const bool smooth : {false, true}) {
      for (const Case& c : cases) {
        Screen screen(10, 8);
        PictureScaler scaler;
        scaler.Scale(picture.Surface(), c.source, screen.Target(), c.destination, smooth);
        // The area's y counts bottom-up: its top picture row is the bitmap's row 5 - (y + height).
        const int top_row = 5 - (c.source.y + c.source.height);
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 10; ++x) {
            const int i = x - c.destination.x;
            const int j = y - c.destination.y;
            const bool drawn = i >= 0 && i < c.destination.width && j >= 0 && j < c.destination.height;
            const int px = std::clamp(c.source.x + i, 0, 6);
            const int py = std::clamp(top_row + j, 0, 4);
            ASSERT_EQ(screen.At(x, y), drawn ? qRgb(200, py * 50, px * 30) : Screen::kMarker)
                << bits << smooth << " case " << (&c - cases) << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Shrinking averages what each target pixel covers: one-pixel stripes become their mean, without the
// beat pattern that sampling gives, at whole and at fractional factors.
TEST(PictureScalerTest, ShrinkingAveragesTheCoveredPixels) {
  struct Case {
    int source_width;
    int target_width;
  };
  for (const Case c : {Case{8, 4}, Case{800, 356}, Case{800, 353}, Case{9, 2}, Case{1000, 1}}) {
    Picture stripes(c.source_width, 4, 24);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < c.source_width; ++x) stripes.Set(x, y, x % 2 == 0 ? 0 : 255, 90, 90);
    }
    Screen screen(c.target_width, 2);
    PictureScaler scaler;
    scaler.Scale(stripes.Surface(), PixelArea{0, 0, c.source_width, 4}, screen.Target(),
                 PixelArea{0, 0, c.target_width, 2}, true);
    for (int x = 0; x < c.target_width; ++x) {
      // An interval of L pixels holds the even and odd ones in equal parts but for at most one pixel:
      // its mean is off the middle by at most 127.5 / L.
      const int allowed = 1 + static_cast<int>(127.5 * c.target_width / c.source_width);
      ASSERT_NEAR(Blue(screen.At(x, 1)), 128, allowed) << c.source_width << "->" << c.target_width << " at " << x;
      ASSERT_EQ(qGreen(screen.At(x, 1)), 90);
    }
  }
  // Whole blocks are averaged exactly.
  Picture blocks(4, 2, 32);
  const int values[4] = {10, 30, 200, 100};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) blocks.Set(x, y, values[x] + y, 0, 0);
  }
  Screen screen(2, 1);
  PictureScaler scaler;
  scaler.Scale(blocks.Surface(), PixelArea{0, 0, 4, 2}, screen.Target(), PixelArea{0, 0, 2, 1}, true);
  EXPECT_EQ(Blue(screen.At(0, 0)), 21);   // (10 + 30 + 11 + 31) / 4 = 20.5
  EXPECT_EQ(Blue(screen.At(1, 0)), 151);  // (200 + 100 + 201 + 101) / 4 = 150.5
}

TEST(PictureScalerTest, EnlargingInterpolatesBetweenPixelCentresAndHoldsTheEdges) {
  Picture pair(2, 1, 24);
  pair.Set(0, 0, 0, 0, 0);
  pair.Set(1, 0, 200, 0, 0);
  Screen screen(4, 1);
  PictureScaler scaler;
  scaler.Scale(pair.Surface(), PixelArea{0, 0, 2, 1}, screen.Target(), PixelArea{0, 0, 4, 1}, true);
  // Target centres fall on source positions -0.25, 0.25, 0.75 and 1.25.
  EXPECT_EQ(Blue(screen.At(0, 0)), 0);
  EXPECT_EQ(Blue(screen.At(1, 0)), 50);
  EXPECT_EQ(Blue(screen.At(2, 0)), 150);
  EXPECT_EQ(Blue(screen.At(3, 0)), 200);
  scaler.Scale(pair.Surface(), PixelArea{0, 0, 2, 1}, screen.Target(), PixelArea{0, 0, 4, 1}, false);
  EXPECT_EQ(Blue(screen.At(1, 0)), 0);
  EXPECT_EQ(Blue(screen.At(2, 0)), 200);
}

// Qt's smooth drawImage is what the canvas showed before; on pictures without fine detail, where
// interpolating and averaging agree, the scaler must give the same picture, which shows it maps the
// same pixel centres and parts (source rows counted from the bottom) to the same places.
class PictureScalerAgainstQtTest : public GuiTest {};

TEST_F(PictureScalerAgainstQtTest, SmoothPicturesComeOutAsQtDrawsThem) {
  Picture gradient(800, 600, 24);
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 800; ++x) gradient.Set(x, y, x * 255 / 799, y * 255 / 599, (x + y) * 255 / 1398);
  }
  struct Case {
    PixelArea source;
    PixelArea destination;
  };
  const Case cases[] = {
      {{0, 0, 800, 600}, {5, 7, 356, 266}},        // a tile of the 4 x 4 grid
      {{0, 0, 800, 600}, {0, 0, 1440, 1080}},      // one camera on the whole screen
      {{100, 50, 200, 150}, {3, 2, 640, 480}},     // a zoomed part
      {{10, 20, 700, 500}, {-20, -10, 353, 251}},  // cut by the canvas's edges
  };
  for (const Case& c : cases) {
    Screen ours(1500, 1100);
    PictureScaler scaler;
    scaler.Scale(gradient.Surface(), c.source, ours.Target(), c.destination, true);
    QImage theirs(1500, 1100, QImage::Format_RGB32);
    theirs.fill(Screen::kMarker);
    {
      QPainter painter(&theirs);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.setTransform(QTransform(1, 0, 0, -1, 0, 2.0 * c.destination.y + c.destination.height));
      painter.drawImage(QRectF(c.destination.x, c.destination.y, c.destination.width, c.destination.height),
                        WrapAsSource(gradient.Surface()),
                        QRectF(c.source.x, c.source.y, c.source.width, c.source.height));
    }
    int worst = 0;
    for (int y = 0; y < 1100; ++y) {
      for (int x = 0; x < 1500; ++x) {
        const QRgb a = ours.At(x, y);
        const QRgb b = theirs.pixel(x, y);
        worst = std::max(
            {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    }
    EXPECT_LE(worst, 1) << c.destination.width << "x" << c.destination.height;
  }
}

// Areas reaching past the bitmap read only the pixels inside (the sanitizers watch the memory), and a
// scaler reused across many geometries draws each exactly as a fresh one does.
TEST(PictureScalerTest, ReusedScalerDrawsEveryGeometryAsAFreshOne) {
  Picture picture(64, 48, 24);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) picture.Set(x, y, (x * 37 + y * 11) % 256, (x * y) % 256, (x + 3 * y) % 256);
  }
  struct Case {
    PixelArea source;
    PixelArea destination;
    bool smooth;
  };
  const Case cases[] = {
      {{0, 0, 64, 48}, {0, 0, 30, 20}, true},    {{0, 0, 64, 48}, {0, 0, 30, 21}, true},
      {{-10, -5, 80, 60}, {0, 0, 40, 30}, true}, {{50, 40, 30, 30}, {1, 1, 45, 45}, true},
      {{0, 0, 64, 48}, {-7, 3, 100, 70}, true},  {{5, 5, 20, 10}, {0, 0, 60, 5}, false},
      {{0, 0, 64, 48}, {60, 40, 50, 50}, true},  {{63, 47, 1, 1}, {0, 0, 9, 9}, true},
      {{0, 0, 64, 48}, {0, 0, 1, 1}, true},      {{0, 0, 64, 48}, {0, 0, 30, 20}, false},
      {{-100, 0, 50, 48}, {0, 0, 20, 20}, true}, {{0, 0, 64, 48}, {0, 0, 30, 20}, true},
  };
  PictureScaler reused;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      Screen fresh_screen(80, 60);
      Screen reused_screen(80, 60);
      PictureScaler fresh;
      fresh.Scale(picture.Surface(), c.source, fresh_screen.Target(), c.destination, c.smooth);
      reused.Scale(picture.Surface(), c.source, reused_screen.Target(), c.destination, c.smooth);
      ASSERT_TRUE(fresh_screen.Image() == reused_screen.Image())
          << round << ": " << c.source.x << "," << c.source.y << " " << c.destination.width << "x"
          << c.destination.height;
    }
  }
  // An area wholly outside the bitmap draws nothing.
  Screen screen(80, 60);
  reused.Scale(picture.Surface(), PixelArea{-100, 0, 50, 48}, screen.Target(), PixelArea{0, 0, 20, 20}, true);
  EXPECT_EQ(screen.At(10, 10), Screen::kMarker);
}

TEST(PictureScalerTest, OtherDepthsAreLeftToTheCaller) {
  Picture grey(4, 4, 8);
  PixelSurface surface = grey.Surface();
  EXPECT_FALSE(PictureScaler::Takes(surface));
  Screen screen(4, 4);
  PictureScaler scaler;
  scaler.Scale(surface, PixelArea{0, 0, 4, 4}, screen.Target(), PixelArea{0, 0, 4, 4}, true);
  EXPECT_EQ(screen.At(1, 1), Screen::kMarker);
}

}  // namespace
}  // namespace kd
