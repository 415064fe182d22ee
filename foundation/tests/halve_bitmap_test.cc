/*
 * Checks what HalveBitmap writes and what it refuses, using small in-memory bitmaps whose bytes
 * are set through ScanLine, with row 0 at the top. The tests pin down a horizontal-only reduction:
 * each result byte joins the same channel of two neighbouring pixels, and every second source row
 * is skipped rather than averaged. Expected values are worked out in the tests with plain integer
 * arithmetic, and refusals must leave the destination's memory as it was.
 */
#include "foundation/halve_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kd {
namespace {

// A byte of pixel (x, y) (top-down) unique enough to tell rows and columns apart.
std::uint8_t Pattern(int x, int y, int k, int seed) { return static_cast<std::uint8_t>(x * 16 + y * 5 + k + seed); }

// Writes pixel bytes only, leaving row padding alone. The depth must be a whole number of bytes:
// below 8 bits the byte count is 0 and nothing is painted.
void Paint(WinBitmap& bitmap, int seed) {
  const int bytes = bitmap.BitsPerPixel() / 8;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      for (int k = 0; k < bytes; ++k) bitmap.ScanLine(y)[x * bytes + k] = Pattern(x, y, k, seed);
    }
  }
}

TEST(HalveBitmapTest, EachByteIsHalvedBeforeTheSum) {
  struct Case {
    std::uint8_t a, b, result;
  };
  // Halving first drops the low bit of both inputs: 1 and 1 give 0 + 0 = 0, where halving their
  // sum would give 1. It also caps the result at 127 + 127 = 254, so the sum fits a byte.
  for (const Case& c : {Case{10, 11, 10}, Case{20, 21, 20}, Case{30, 31, 30}, Case{1, 1, 0}, Case{255, 255, 254},
                        Case{0, 255, 127}, Case{4, 8, 6}}) {
    for (int depth : {8, 24}) {
      SCOPED_TRACE(::testing::Message() << int{c.a} << "+" << int{c.b} << " at " << depth);
      WinBitmap source(nullptr, 2, 2, depth);
      WinBitmap destination(nullptr, 1, 1, depth);
      const int bytes = depth / 8;
      for (int k = 0; k < bytes; ++k) {
        source.ScanLine(0)[k] = c.a;
        source.ScanLine(0)[bytes + k] = c.b;
      }
      ASSERT_TRUE(HalveBitmap(&source, &destination));
      for (int k = 0; k < bytes; ++k) EXPECT_EQ(destination.ScanLine(0)[k], c.result);
    }
  }
}

// Distinct values per channel show that channels are not mixed: 10/2 + 11/2 = 10, 20/2 + 21/2 =
// 20, 30/2 + 31/2 = 30.
TEST(HalveBitmapTest, TopLeftPixelOfTheTopRow) {
  WinBitmap source(nullptr, 4, 4, 24);
  WinBitmap destination(nullptr, 2, 2, 24);
  const std::uint8_t top[6] = {10, 20, 30, 11, 21, 31};
  std::memcpy(source.ScanLine(0), top, sizeof top);
  ASSERT_TRUE(HalveBitmap(&source, &destination));
  EXPECT_EQ(destination.ScanLine(0)[0], 10);
  EXPECT_EQ(destination.ScanLine(0)[1], 20);
  EXPECT_EQ(destination.ScanLine(0)[2], 30);
}

// 5 x 5 into 2 x 2 reads source rows 0 and 2 and columns 0 to 3: changing any other source pixel changes
// nothing in the result.
TEST(HalveBitmapTest, ReadsEverySecondRowAndTheColumnPairsThatFit) {
  for (int depth : {8, 24}) {
    SCOPED_TRACE(depth);
    const int bytes = depth / 8;
    WinBitmap source(nullptr, 5, 5, depth);
    Paint(source, 0);
    WinBitmap destination(nullptr, 2, 2, depth);
    ASSERT_TRUE(HalveBitmap(&source, &destination));
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < bytes; ++k) {
          // For r = 1, c = 1, k = 0 the source bytes are 42 and 58, so the result is 21 + 29 = 50.
          const int expected = Pattern(2 * c, 2 * r, k, 0) / 2 + Pattern(2 * c + 1, 2 * r, k, 0) / 2;
          EXPECT_EQ(destination.ScanLine(r)[c * bytes + k], expected);
        }
      }
    }
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) {
        // Column 4 has no partner in a width of 5. Flipping all bits changes a byte's half too, so
        // a stray read would show in the second result.
        if ((y == 0 || y == 2) && x < 4) continue;
        for (int k = 0; k < bytes; ++k) source.ScanLine(y)[x * bytes + k] ^= 0xFF;
      }
    }
    WinBitmap again(nullptr, 2, 2, depth);
    ASSERT_TRUE(HalveBitmap(&source, &again));
    for (int r = 0; r < 2; ++r) EXPECT_EQ(std::memcmp(again.ScanLine(r), destination.ScanLine(r), 2 * bytes), 0);
  }
}

TEST(HalveBitmapTest, LargerDestinationGetsOnlyItsTopLeftHalfSizeArea) {
  WinBitmap source(nullptr, 4, 4, 24);
  Paint(source, 1);
  WinBitmap destination(nullptr, 5, 3, 24);
  // The filler marks untouched pixels; the painted pattern stays far below 0xEE, so the two cannot
  // be confused.
  destination.Fill(0xEE, 0xEE, 0xEE);
  ASSERT_TRUE(HalveBitmap(&source, &destination));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool written = x < 2 && y < 2;
      const std::uint8_t value = destination.ScanLine(y)[3 * x];
      if (written) {
        EXPECT_EQ(value, Pattern(2 * x, 2 * y, 0, 1) / 2 + Pattern(2 * x + 1, 2 * y, 0, 1) / 2);
      } else {
        EXPECT_EQ(value, 0xEE) << x << "," << y;
      }
    }
  }
}

TEST(HalveBitmapTest, RefusesOtherDepthsAndEmptyBitmapsWithoutWriting) {
  struct Case {
    int source_depth, destination_depth;
  };
  // Equal depths are not enough: 16 into 16 and 32 into 32 are refused as well.
  for (const Case& c : {Case{24, 8}, Case{8, 24}, Case{16, 16}, Case{32, 32}, Case{24, 32}}) {
    SCOPED_TRACE(::testing::Message() << c.source_depth << " into " << c.destination_depth);
    WinBitmap source(nullptr, 4, 4, c.source_depth);
    WinBitmap destination(nullptr, 2, 2, c.destination_depth);
    // Covers both rows with their padding, so a write anywhere in the pixel memory is noticed.
    const int size = destination.Record().width_bytes * 2;
    std::memset(destination.Record().bits, 0x33, size);
    EXPECT_FALSE(HalveBitmap(&source, &destination));
    const std::vector<std::uint8_t> expected(size, 0x33);
    EXPECT_EQ(std::memcmp(destination.Record().bits, expected.data(), size), 0);
  }
  WinBitmap sized(nullptr, 4, 4, 24);
  WinBitmap empty;
  EXPECT_FALSE(HalveBitmap(&sized, &empty));
  EXPECT_FALSE(HalveBitmap(&empty, &sized));
  EXPECT_FALSE(HalveBitmap(nullptr, &sized));
  EXPECT_FALSE(HalveBitmap(&sized, nullptr));
  WinBitmap cleared(nullptr, 2, 2, 24);
  // A bitmap built with a size counts as empty once its header is cleared.
  cleared.ClearHeader();
  EXPECT_TRUE(IsBitmapEmpty(&cleared));
  EXPECT_FALSE(HalveBitmap(&sized, &cleared));
}

}  // namespace
}  // namespace kd
