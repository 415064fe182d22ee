/*
 * Checks that bitmaps stretched or drawn onto an ImageCanvas land upright, in place and in the
 * right colours. The fixture fills a bottom-up picture whose colours encode each pixel's position,
 * so a wrong row, column or flip shows up as a wrong colour. Tests read the canvas back through
 * its QImage in top-down coordinates and rely on its starting black.
 */
#include "adapters/paint/image_canvas.h"

#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

// Blue and green give the column and row (top-down), red the quadrant of a 640 x 480 picture.
int Quadrant(int x, int y) { return (x >= 320 ? 1 : 0) + (y >= 240 ? 2 : 0); }

class ImageCanvasTest : public GuiTest {
 protected:
  ImageCanvasTest() : picture_(nullptr, 640, 480, 24), canvas_(200, 100) {
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        // SetPixel counts rows from the bottom, hence 479 - y, and takes blue, green, red. The
        // casts wrap above 255: column 300 is stored as 44.
        picture_.SetPixel(x, 479 - y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(60 * Quadrant(x, y)));
      }
    }
  }

  QRgb Canvas(int x, int y) const { return canvas_.Image().pixel(x, y); }

  WinBitmap picture_;
  ImageCanvas canvas_;
};

// The areas have equal size, so each pixel is an exact copy: canvas (9, 7) shows picture (19, 27),
// which is qRgb(0, 27, 19).
TEST_F(ImageCanvasTest, PartIsReadFromItsRowsAndShownUpright) {
  ASSERT_TRUE(picture_.StretchDraw(canvas_, TRect{0, 0, 100, 50}, TRect{10, 20, 110, 70}, 3));
  EXPECT_EQ(picture_.Window().Window(), &canvas_);
  for (int y = 0; y < 50; y += 7) {
    for (int x = 0; x < 100; x += 9) ASSERT_EQ(Canvas(x, y), qRgb(0, 20 + y, 10 + x)) << x << "," << y;
  }
  EXPECT_EQ(Canvas(150, 75), qRgb(0, 0, 0));
}

// The source area straddles the picture's centre (320, 240) and grows 5 times across and 2.5 times
// down. Canvas (190, 10) therefore comes from about (338, 224), in the top-right quadrant, whose
// red is 60.
TEST_F(ImageCanvasTest, QuadrantsKeepTheirPlacesWhenStretched) {
  for (int mode : {3, kStretchHalftone}) {
    ASSERT_TRUE(picture_.StretchDraw(canvas_, TRect{0, 0, 200, 100}, TRect{300, 220, 340, 260}, mode));
    EXPECT_EQ(qRed(Canvas(10, 10)), 0) << mode;
    EXPECT_EQ(qRed(Canvas(190, 10)), 60) << mode;
    EXPECT_EQ(qRed(Canvas(10, 90)), 120) << mode;
    EXPECT_EQ(qRed(Canvas(190, 90)), 180) << mode;
  }
  ASSERT_TRUE(picture_.StretchDraw(canvas_, TRect{0, 0, 200, 100}, 3));
  EXPECT_EQ(qRed(Canvas(20, 20)), 0);
  EXPECT_EQ(qRed(Canvas(180, 80)), 180);
  picture_.Paint(canvas_, TRect{0, 0, 200, 100});
  EXPECT_EQ(qRed(Canvas(180, 20)), 60);
}

TEST_F(ImageCanvasTest, DrawPlacesTheWholeBitmapAtItsPoint) {
  WinBitmap small(nullptr, 4, 2, 24);
  small.Fill(10, 20, 30);
  small.SetPixel(0, 1, 200, 100, 50);  // top-left in the picture
  ASSERT_TRUE(small.Draw(canvas_, 50, 60, 3));
  EXPECT_EQ(Canvas(50, 60), qRgb(50, 100, 200));
  EXPECT_EQ(Canvas(53, 61), qRgb(30, 20, 10));
  // One column right of the 4-pixel bitmap, which covers columns 50 to 53 and rows 60 to 61.
  EXPECT_EQ(Canvas(54, 61), qRgb(0, 0, 0));
  EXPECT_EQ(Canvas(50, 62), qRgb(0, 0, 0));
}

// Target pixel 1 covers source columns 8/3 to 16/3, half of them black and half white by area, so
// averaging gives about 128, while picking one pixel gives 0 or 255.
TEST_F(ImageCanvasTest, HalftoneSmoothsWhereOtherModesPick) {
  WinBitmap stripes(nullptr, 8, 8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) stripes.ScanLine(y)[x] = x % 2 == 0 ? 0 : 255;
  }
  ASSERT_TRUE(stripes.StretchDraw(canvas_, TRect{0, 0, 3, 3}, 3));
  const int picked = qGreen(Canvas(1, 1));
  EXPECT_TRUE(picked == 0 || picked == 255) << picked;
  ASSERT_TRUE(stripes.StretchDraw(canvas_, TRect{0, 0, 3, 3}, kStretchHalftone));
  const int smoothed = qGreen(Canvas(1, 1));
  EXPECT_GT(smoothed, 30);
  EXPECT_LT(smoothed, 225);
}

TEST_F(ImageCanvasTest, PackedDepthsAreRefused) {
  for (int depth : {1, 4}) {
    WinBitmap packed(nullptr, 8, 8, depth);
    EXPECT_FALSE(packed.Draw(canvas_, 0, 0, 3)) << depth;
    EXPECT_FALSE(packed.StretchDraw(canvas_, TRect{0, 0, 20, 20}, 3)) << depth;
  }
}

// Left and top edges belong to the rectangle, so (150, 80) is filled while its neighbours at 149
// and 79 stay black.
TEST_F(ImageCanvasTest, FillCoversItsRectangleCutToTheCanvas) {
  canvas_.Fill(TRect{150, 80, 260, 140}, Rgb(10, 20, 30));
  EXPECT_EQ(Canvas(150, 80), qRgb(10, 20, 30));
  EXPECT_EQ(Canvas(199, 99), qRgb(10, 20, 30));
  EXPECT_EQ(Canvas(149, 80), qRgb(0, 0, 0));
  EXPECT_EQ(Canvas(150, 79), qRgb(0, 0, 0));
  canvas_.Fill(TRect{5, 5, 5, 40}, Rgb(255, 0, 0));  // empty: nothing
  EXPECT_EQ(Canvas(5, 5), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace kd
