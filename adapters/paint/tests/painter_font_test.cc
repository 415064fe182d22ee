#include "adapters/paint/painter_font.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

class PainterFontTest : public GuiTest {
 protected:
  PainterFontTest() : bitmap_(nullptr, 400, 300, 24), font_("DejaVu Sans", 40, 700) { bitmap_.Fill(0, 0, 0); }

  bool Changed(int x, int y) const {
    const std::uint8_t* p = bitmap_.ScanLine(y) + 3 * x;
    return p[0] != 0 || p[1] != 0 || p[2] != 0;
  }

  WinBitmap bitmap_;
  PainterFont font_;
};

// "T" in pure green at (100, 100): every changed pixel lies in the measured box at that point (widened by the
// glyph's overhang, which the font reports), is a shade of pure green, and the bar of the letter is at the
// top of the box in picture terms.
TEST_F(PainterFontTest, TextLandsUprightInsideItsExtentInItsColour) {
  const TextSize size = bitmap_.TextExtent("T", font_);
  ASSERT_GT(size.width, 10);
  ASSERT_GT(size.height, 20);
  const QFontMetrics metrics(font_.Get());
  const int left = 100 + std::min(0, metrics.leftBearing(QChar('T')));
  const int right = 100 + size.width - std::min(0, metrics.rightBearing(QChar('T')));
  ASSERT_LE(right - left, size.width + 2);
  ASSERT_TRUE(bitmap_.TextOut(100, 100, "T", font_, Rgb(0, 255, 0)));

  int first_row = -1, last_row = -1, full_green = 0;
  std::vector<int> row_counts(300, 0);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (!Changed(x, y)) continue;
      const bool inside = x >= left && x < right && y >= 100 && y < 100 + size.height;
      ASSERT_TRUE(inside) << "pixel " << x << "," << y << " changed outside the text box";
      const std::uint8_t* p = bitmap_.ScanLine(y) + 3 * x;
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[2], 0);
      if (p[1] == 255) ++full_green;
      ++row_counts[y];
      if (first_row < 0) first_row = y;
      last_row = y;
    }
  }
  ASSERT_GE(first_row, 0) << "nothing drawn";
  EXPECT_GT(full_green, 20);
  EXPECT_LT(first_row, 100 + size.height / 2);
  // The bar is much wider than the stem below it.
  EXPECT_GT(row_counts[first_row + 1], 2 * row_counts[last_row - 1]);
  EXPECT_EQ(bitmap_.MemoryDc().SelectedFont(), &font_);
  EXPECT_EQ(bitmap_.MemoryDc().TextColour(), Rgb(0, 255, 0));
}

TEST_F(PainterFontTest, NarrowUtf8AndWideTextDrawTheSamePixels) {
  WinBitmap wide(nullptr, 400, 300, 24);
  wide.Fill(0, 0, 0);
  ASSERT_TRUE(bitmap_.TextOut(20, 30, "Zoom \xC3\x84 1", font_, Rgb(255, 255, 255)));
  ASSERT_TRUE(wide.TextOut(20, 30, u"Zoom \u00C4 1", font_, Rgb(255, 255, 255)));
  EXPECT_EQ(std::memcmp(bitmap_.Record().bits, wide.Record().bits, 400 * 3 * 300), 0);
  const TextSize one = bitmap_.TextExtent("T", font_);
  const TextSize two = bitmap_.TextExtent("TT", font_);
  EXPECT_NEAR(two.width, 2 * one.width, 2);  // advances are fractional
  EXPECT_EQ(two.height, one.height);
}

TEST_F(PainterFontTest, MissingFamilyIsReplacedAndOtherDepthsDrawOrRefuse) {
  // The placeholder's family is not on the machine; a substitute still draws.
  const PainterFont placeholder("Impact", 30, 400);
  ASSERT_TRUE(bitmap_.TextOut(100, 100, "not   available", placeholder, Rgb(0, 255, 0)));
  int changed = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) changed += Changed(x, y);
  }
  EXPECT_GT(changed, 100);

  for (int depth : {8, 16, 32}) {
    WinBitmap other(nullptr, 64, 64, depth);
    other.Fill(0, 0, 0);
    EXPECT_TRUE(other.TextOut(2, 2, "W", font_, Rgb(255, 255, 255))) << depth;
    int lit = 0;
    for (int i = 0; i < other.Record().width_bytes * 64; ++i) lit += other.Record().bits[i] != 0;
    EXPECT_GT(lit, 10) << depth;
  }
  for (int depth : {1, 4}) {
    WinBitmap packed(nullptr, 64, 64, depth);
    EXPECT_FALSE(packed.TextOut(2, 2, "W", font_, Rgb(255, 255, 255))) << depth;
  }
  WinBitmap empty;
  EXPECT_FALSE(empty.TextOut(2, 2, "W", font_, Rgb(255, 255, 255)));
}

// The print thread writes captions on a thread of its own.
TEST_F(PainterFontTest, DrawsOnAThreadOtherThanTheApplications) {
  bool drawn = false;
  std::thread([&] { drawn = bitmap_.TextOut(10, 10, "Camera 1", font_, Rgb(255, 255, 255)); }).join();
  EXPECT_TRUE(drawn);
  int changed = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) changed += Changed(x, y);
  }
  EXPECT_GT(changed, 100);
}

}  // namespace
}  // namespace kd

namespace kd {
namespace {

class CellFontTest : public GuiTest {};

TEST_F(CellFontTest, CellHeightAndAverageWidthAreMet) {
  const PainterFont font("Arial", 50, 400, 30);
  const QFontMetrics metrics(font.Get());
  EXPECT_NEAR(metrics.ascent() + metrics.descent(), 50, 1);
  EXPECT_NEAR(metrics.averageCharWidth(), 30, 2);
}

}  // namespace
}  // namespace kd
