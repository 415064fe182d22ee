/*
 * Exercises StretchPixels and the WinBitmap drawing calls built on it by painting known pixels,
 * stretching a part and reading the target back. At reads rows top-down while PixelArea counts
 * from the bottom, and Part converts between the two. The tests cover placement, nearest and
 * averaged picking, pairs of colour depths, refusals, and clipping at the bitmap edges.
 */
#include "foundation/pixel_stretch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/win_bitmap.h"

namespace kd {
namespace {

struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};

// Lets a failed EXPECT_EQ print the three channels as numbers.
std::ostream& operator<<(std::ostream& out, const Bgr& p) { return out << p.b << "," << p.g << "," << p.r; }

// Reads the first three bytes of a pixel, so it suits 24 and 32 bit bitmaps only; y counts from
// the top row.
Bgr At(const WinBitmap& bitmap, int x, int y) {
  const int bytes = bitmap.BitsPerPixel() / 8;
  const std::uint8_t* p = bitmap.ScanLine(y) + x * bytes;
  return Bgr{p[0], p[1], p[2]};
}

// Blue and green give the column and row (top-down), red the quadrant of a 640 x 480 picture.
int Quadrant(int x, int y) { return (x >= 320 ? 1 : 0) + (y >= 240 ? 2 : 0); }

void PaintQuadrants(WinBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      // The cast keeps the low byte, so column 300 is stored as 44; the quadrant in red tells
      // apart columns that share a byte.
      row[3 * x] = static_cast<std::uint8_t>(x);
      row[3 * x + 1] = static_cast<std::uint8_t>(y);
      row[3 * x + 2] = static_cast<std::uint8_t>(60 * Quadrant(x, y));
    }
  }
}

// A top-down part (left, top, right, bottom) as the bottom-up source area of a bitmap of this height.
PixelArea Part(int height, int left, int top, int right, int bottom) {
  // For example Part(480, 10, 20, 110, 70) gives {10, 410, 100, 50}: the lower edge, 70 from the
  // top, lies 410 rows above the bottom.
  return PixelArea{left, height - bottom, right - left, bottom - top};
}

class PixelStretchTest : public ::testing::Test {
 protected:
  PixelStretchTest() : picture_(nullptr, 640, 480, 24) { PaintQuadrants(picture_); }
  WinBitmap picture_;
};

TEST_F(PixelStretchTest, PartLandsRightSideUpPickingNearestPixels) {
  WinBitmap target(nullptr, 200, 100, 24);
  for (int mode : {0, 1, 3}) {
    target.Fill(0, 0, 0);
    ASSERT_TRUE(StretchPixels(target.MemoryDc().Surface(), PixelArea{0, 0, 200, 100}, picture_.MemoryDc().Surface(),
                              Part(480, 10, 20, 110, 70), mode));
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) {
        // A 100 x 50 part fills 200 x 100, so each source pixel serves a 2 x 2 block: target x =
        // 199 reads column 10 + 99 = 109. Red stays 0 because the part lies wholly in quadrant 0.
        ASSERT_EQ(At(target, x, y), (Bgr{10 + x / 2, 20 + y / 2, 0})) << x << "," << y << " mode " << mode;
      }
    }
  }
}

TEST_F(PixelStretchTest, PartAcrossTheQuadrantsKeepsThemInPlace) {
  WinBitmap target(nullptr, 50, 50, 24);
  target.Fill(1, 1, 1);
  // The target area leaves 5 rows below and 50 - 5 - 40 = 5 above, so its corners are (5, 5) and
  // (44, 44) counted from either end.
  ASSERT_TRUE(StretchPixels(target.MemoryDc().Surface(), PixelArea{5, 5, 40, 40}, picture_.MemoryDc().Surface(),
                            Part(480, 300, 220, 340, 260), 3));
  EXPECT_EQ(At(target, 5, 5).r, 0);
  EXPECT_EQ(At(target, 44, 5).r, 60);
  EXPECT_EQ(At(target, 5, 44).r, 120);
  EXPECT_EQ(At(target, 44, 44).r, 180);
  EXPECT_EQ(At(target, 5, 5), (Bgr{300 & 0xFF, 220, 0}));
  EXPECT_EQ(At(target, 44, 44), (Bgr{339 & 0xFF, 259 & 0xFF, 180}));
  // Pixels just outside the area must keep the fill colour.
  EXPECT_EQ(At(target, 4, 4), (Bgr{1, 1, 1}));
  EXPECT_EQ(At(target, 45, 45), (Bgr{1, 1, 1}));
}

TEST_F(PixelStretchTest, BitmapOperationsTurnTopDownPartsIntoMemoryRows) {
  WinBitmap target(nullptr, 120, 80, 24);
  target.Fill(0, 0, 0);
  // Both rectangles are top-down with right and bottom exclusive, so the last target pixel (109,
  // 54) shows the last source pixel (109, 69).
  ASSERT_TRUE(target.StretchDraw(picture_, TRect{10, 5, 110, 55}, TRect{10, 20, 110, 70}, 3));
  EXPECT_EQ(At(target, 10, 5), (Bgr{10, 20, 0}));
  EXPECT_EQ(At(target, 109, 54), (Bgr{109, 69, 0}));
  EXPECT_EQ(At(target, 9, 5), (Bgr{0, 0, 0}));

  // Without a source rectangle the whole picture is shrunk, here tenfold, so opposite corners show
  // quadrants 0 and 3.
  ASSERT_TRUE(target.StretchDraw(picture_, TRect{0, 0, 64, 48}, kStretchHalftone));
  EXPECT_EQ(At(target, 0, 0).r, 0);
  EXPECT_EQ(At(target, 63, 47).r, 180);

  WinBitmap small(nullptr, 3, 2, 24);
  small.Fill(1, 2, 3);
  // SetPixel counts y from the bottom, so in this bitmap of height 2, y = 1 is the top row.
  small.SetPixel(0, 1, 9, 9, 9);  // top-left in the picture
  ASSERT_TRUE(target.Draw(small, 100, 70, 3));
  EXPECT_EQ(At(target, 100, 70), (Bgr{9, 9, 9}));
  EXPECT_EQ(At(target, 102, 71), (Bgr{1, 2, 3}));
}

TEST(PixelStretchModes, HalftoneAveragesTheAreaOtherModesPick) {
  WinBitmap source(nullptr, 4, 2, 24);
  const std::uint8_t top[12] = {0, 10, 20, 10, 20, 30, 100, 100, 100, 200, 200, 200};
  const std::uint8_t bottom[12] = {4, 14, 24, 14, 24, 34, 0, 0, 0, 51, 51, 51};
  std::memcpy(source.ScanLine(0), top, 12);
  std::memcpy(source.ScanLine(1), bottom, 12);
  WinBitmap target(nullptr, 2, 1, 24);

  ASSERT_TRUE(StretchPixels(target.MemoryDc().Surface(), PixelArea{0, 0, 2, 1}, source.MemoryDc().Surface(),
                            PixelArea{0, 0, 4, 2}, kStretchHalftone));
  // Each target pixel averages a 2 x 2 block per channel, with 2 added to round: blue is (0 + 10 +
  // 4 + 14 + 2) / 4 = 7.
  EXPECT_EQ(At(target, 0, 0), (Bgr{7, 17, 27}));
  EXPECT_EQ(At(target, 1, 0), (Bgr{88, 88, 88}));  // (100 + 200 + 0 + 51 + 2) / 4

  ASSERT_TRUE(StretchPixels(target.MemoryDc().Surface(), PixelArea{0, 0, 2, 1}, source.MemoryDc().Surface(),
                            PixelArea{0, 0, 4, 2}, 3));
  // Mode 3 takes one pixel per block, the top-left one, so the bottom row leaves no trace.
  EXPECT_EQ(At(target, 0, 0), (Bgr{0, 10, 20}));
  EXPECT_EQ(At(target, 1, 0), (Bgr{100, 100, 100}));
}

TEST(PixelStretchDepths, GreySourceGoesThroughItsTableIntoColour) {
  WinBitmap grey(nullptr, 2, 1, 8);
  grey.ScanLine(0)[0] = 7;
  grey.ScanLine(0)[1] = 250;
  for (int depth : {24, 32}) {
    SCOPED_TRACE(depth);
    WinBitmap target(nullptr, 2, 1, depth);
    // A non-zero pattern beforehand shows up any colour byte that the stretch fails to write.
    std::memset(target.Record().bits, 0x55, target.Record().width_bytes);
    ASSERT_TRUE(StretchPixels(target.MemoryDc().Surface(), PixelArea{0, 0, 2, 1}, grey.MemoryDc().Surface(),
                              PixelArea{0, 0, 2, 1}, 3));
    EXPECT_EQ(At(target, 0, 0), (Bgr{7, 7, 7}));
    EXPECT_EQ(At(target, 1, 0), (Bgr{250, 250, 250}));
  }
  WinBitmap copy(nullptr, 2, 1, 8);
  // Grey into grey also succeeds, even in halftone mode, and keeps the value.
  ASSERT_TRUE(StretchPixels(copy.MemoryDc().Surface(), PixelArea{0, 0, 2, 1}, grey.MemoryDc().Surface(),
                            PixelArea{0, 0, 2, 1}, kStretchHalftone));
  EXPECT_EQ(copy.ScanLine(0)[1], 250);
}

TEST(PixelStretchDepths, OtherPairsAndEmptyBitmapsAreRefusedWithoutWriting) {
  struct Case {
    int target, source;
  };
  // The pairs are target depth first, source depth second.
  for (const Case& c : {Case{8, 24}, Case{16, 16}, Case{24, 32}, Case{32, 24}, Case{1, 1}, Case{4, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.source << " into " << c.target);
    WinBitmap source(nullptr, 4, 4, c.source);
    WinBitmap target(nullptr, 4, 4, c.target);
    // Row width in bytes times the 4 rows covers any row padding too, so the comparison below
    // catches a stray write anywhere in the bits.
    const int size = target.Record().width_bytes * 4;
    std::memset(target.Record().bits, 0x77, size);
    EXPECT_FALSE(StretchPixels(target.MemoryDc().Surface(), PixelArea{0, 0, 4, 4}, source.MemoryDc().Surface(),
                               PixelArea{0, 0, 4, 4}, 3));
    EXPECT_EQ(std::vector<std::uint8_t>(target.Record().bits, target.Record().bits + size),
              std::vector<std::uint8_t>(size, 0x77));
  }
  WinBitmap sized(nullptr, 4, 4, 24);
  WinBitmap empty;
  EXPECT_FALSE(StretchPixels(sized.MemoryDc().Surface(), PixelArea{0, 0, 4, 4}, empty.MemoryDc().Surface(),
                             PixelArea{0, 0, 4, 4}, 3));
  EXPECT_FALSE(StretchPixels(empty.MemoryDc().Surface(), PixelArea{0, 0, 4, 4}, sized.MemoryDc().Surface(),
                             PixelArea{0, 0, 4, 4}, 3));
  // An area of zero width is no error: there is nothing to draw, and the call still succeeds.
  EXPECT_TRUE(StretchPixels(sized.MemoryDc().Surface(), PixelArea{0, 0, 0, 4}, sized.MemoryDc().Surface(),
                            PixelArea{0, 0, 4, 4}, 3));
}

// Areas reaching past both bitmaps read and write only the pixels inside them (the address sanitizer
// watches the rest).
TEST(PixelStretchClipping, AreasOutsideTheBitmapsAreSkipped) {
  WinBitmap source(nullptr, 30, 30, 24);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x)
      source.SetPixel(x, 29 - y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9);
  }
  for (int mode : {3, kStretchHalftone}) {
    WinBitmap target(nullptr, 20, 20, 24);
    target.Fill(0, 0, 0);
    // Both areas are 40 x 40, so pixels map one to one. The target area begins 10 pixels left of
    // and above the bitmap, so target (0, 0) shows source (10, 10) and target (19, 19) shows
    // source (29, 29), the last one there is.
    ASSERT_TRUE(StretchPixels(target.MemoryDc().Surface(), PixelArea{-10, -10, 40, 40}, source.MemoryDc().Surface(),
                              Part(30, 0, 0, 40, 40), mode));
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_EQ(At(target, x, y), (Bgr{x + 10, y + 10, 9})) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace kd
