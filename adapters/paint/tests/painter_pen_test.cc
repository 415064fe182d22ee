/*
 * Draws lines and rectangles with a pen on in-memory bitmaps and reads single pixels back to check
 * colour, thickness and position. The drawing checks first fill the bitmap with black, so a pixel
 * the pen missed differs from one it painted. Refused drawing shows as a false result, both
 * without a selected pen and at depths below one byte per pixel.
 */
#include "adapters/paint/painter_pen.h"

#include <gtest/gtest.h>

#include "adapters/paint/gpen.h"
#include "adapters/paint/tests/gui_application.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

class PainterPenTest : public GuiTest {
 protected:
  struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
  };

  // Works in whole bytes, so it suits 24 and 32 bits: at 24, x 30 starts at byte 90 of its row. At
  // 4 bits the step would be 0, and at 16 the third byte would belong to the next pixel.
  static Bgr At(const WinBitmap& bitmap, int x, int y) {
    const int bytes = bitmap.BitsPerPixel() / 8;
    const std::uint8_t* p = bitmap.ScanLine(y) + x * bytes;
    return Bgr{p[0], p[1], p[2]};
  }

  static constexpr Bgr kGreen{0, 192, 0};
  static constexpr Bgr kBlack{0, 0, 0};
};

TEST_F(PainterPenTest, TwoPixelLinesAndRectanglesInThePensColour) {
  const GPen pen(2, Rgb(0, 192, 0));
  WinBitmap bitmap(nullptr, 100, 60, 24);
  bitmap.Fill(0, 0, 0);
  bitmap.SelectPen(pen.Get());
  ASSERT_TRUE(bitmap.Line(10, 20, 60, 20));
  // Two rows wide, in top-down rows 19 and 20.
  EXPECT_EQ(At(bitmap, 30, 19), kGreen);
  EXPECT_EQ(At(bitmap, 30, 20), kGreen);
  EXPECT_EQ(At(bitmap, 30, 17), kBlack);
  EXPECT_EQ(At(bitmap, 30, 22), kBlack);
  EXPECT_EQ(At(bitmap, 70, 20), kBlack);

  bitmap.Fill(0, 0, 0);
  ASSERT_TRUE(bitmap.DrawRect(TRect{10, 10, 80, 50}));
  // The middles of the top, right, bottom and left edges. The points at x 80 and y 50 lie on the
  // rectangle's own right and bottom coordinates, which must be painted too.
  for (auto [x, y] : {std::pair{45, 10}, std::pair{80, 30}, std::pair{45, 50}, std::pair{10, 30}}) {
    EXPECT_EQ(At(bitmap, x, y), kGreen) << x << "," << y;
  }
  EXPECT_EQ(At(bitmap, 45, 30), kBlack);
  EXPECT_EQ(At(bitmap, 5, 5), kBlack);
  EXPECT_EQ(At(bitmap, 90, 55), kBlack);
}

TEST_F(PainterPenTest, PenStaysSelectedAcrossRecreation) {
  const PainterPen pen(1, Rgb(255, 0, 0));
  WinBitmap bitmap(nullptr, 20, 20, 24);
  EXPECT_FALSE(bitmap.Line(0, 0, 10, 10)) << "no pen selected";
  bitmap.SelectPen(pen);
  bitmap.SetBitsPerPixel(32);
  bitmap.SetSize(40, 30);
  ASSERT_EQ(bitmap.BitsPerPixel(), 32);
  // Compares addresses: the same pen object must still be selected after the changes of depth and
  // size.
  ASSERT_EQ(bitmap.MemoryDc().SelectedPen(), &pen);
  bitmap.Fill(0, 0, 0);
  ASSERT_TRUE(bitmap.Line(5, 15, 35, 15));
  // Memory order is blue, green, red, so Rgb(255, 0, 0) reads back as 0, 0, 255.
  EXPECT_EQ(At(bitmap, 20, 15), (Bgr{0, 0, 255}));
  EXPECT_EQ(At(bitmap, 20, 5), kBlack);
}

TEST_F(PainterPenTest, PackedDepthsCannotBeDrawnOn) {
  const PainterPen pen(1, Rgb(255, 255, 255));
  for (int depth : {1, 4}) {
    WinBitmap bitmap(nullptr, 16, 16, depth);
    bitmap.SelectPen(pen);
    EXPECT_FALSE(bitmap.Line(0, 0, 15, 15)) << depth;
    EXPECT_FALSE(bitmap.DrawRect(TRect{1, 1, 10, 10})) << depth;
  }
}

}  // namespace
}  // namespace kd
