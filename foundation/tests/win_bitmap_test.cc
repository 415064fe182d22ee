/*
 * Checks a bitmap that creates its pixel memory, the section, once its header is complete. Info()
 * shows what was asked for, while Width(), Height(), BitsPerPixel() and Record() describe the
 * section that exists; the two can differ, and many tests pin down when they do. Others compare
 * raw bytes to check row layout, pixel writes and fills. The last ones cover refused sizes and a
 * failed allocation, which needs a child process with limited address space.
 */
#include "foundation/win_bitmap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/halve_bitmap.h"
#include "foundation/sanitizers.h"

namespace kd {
namespace {

TEST(WinBitmapTest, EmptyBitmapReportsNothing) {
  WinBitmap bitmap;
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(bitmap.BitsPerPixel(), 0);
  EXPECT_EQ(bitmap.Handle(), nullptr);
  EXPECT_TRUE(bitmap.MemoryDc().Surface().Empty());
  EXPECT_TRUE(IsBitmapEmpty(&bitmap));
  EXPECT_TRUE(IsBitmapEmpty(nullptr));
}

TEST(WinBitmapTest, CodecSequenceCreatesOnceAtTheDepth) {
  WinBitmap bitmap;
  bitmap.SetWidth(640);
  bitmap.SetHeight(480);
  EXPECT_EQ(bitmap.Handle(), nullptr);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Info().header.width, 640);
  // The depth is the last missing header field, so this call creates the section; until then the
  // width went into the header only. A row takes 640 x 3 = 1920 bytes, and 480 rows make 921600.
  bitmap.SetBitsPerPixel(24);
  ASSERT_NE(bitmap.Handle(), nullptr);
  EXPECT_EQ(bitmap.Width(), 640);
  EXPECT_EQ(bitmap.Height(), 480);
  EXPECT_EQ(bitmap.BitsPerPixel(), 24);
  EXPECT_EQ(bitmap.Record().width_bytes, 1920);
  const BitmapInfoHeader& h = bitmap.Info().header;
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.size_image, 921600u);
  EXPECT_EQ(h.clr_used, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bitmap.Handle()) % 64, 0u);
  EXPECT_FALSE(IsBitmapEmpty(&bitmap));
}

TEST(WinBitmapTest, StrideAndColoursUsedFollowTheDepth) {
  struct Case {
    int width, depth, stride;
    unsigned colours;
  };
  // Rows are padded to a multiple of 4 bytes: 401 pixels of 24 bits need 1203 bytes and take 1204,
  // while 33 pixels of 1 bit need 5 and take 8. Up to 8 bits the colour count is 2 to the power of
  // the depth; above that it is 0.
  for (const Case& c : {Case{401, 24, 1204, 0}, Case{3, 8, 4, 256}, Case{33, 1, 8, 2}, Case{9, 4, 8, 16},
                        Case{3, 16, 8, 0}, Case{3, 32, 12, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.depth);
    WinBitmap bitmap(nullptr, c.width, 3, c.depth);
    EXPECT_EQ(bitmap.Record().width_bytes, c.stride);
    EXPECT_EQ(bitmap.MemoryDc().Surface().stride, c.stride);
    EXPECT_EQ(bitmap.Info().header.size_image, static_cast<unsigned>(c.stride * 3));
    EXPECT_EQ(bitmap.Info().header.clr_used, c.colours);
  }
}

TEST(WinBitmapTest, SettersCompareWithTheSectionNotTheHeader) {
  WinBitmap bitmap(nullptr, 640, 480, 24);
  // Kept to detect a new section: an unchanged address, together with the old size, shows that the
  // setter created nothing.
  const void* section = bitmap.Handle();

  bitmap.SetHeight(0);
  EXPECT_EQ(bitmap.Info().header.height, 0);
  EXPECT_EQ(bitmap.Height(), 480);
  EXPECT_EQ(bitmap.Handle(), section);

  // With the header's height 0 a new width goes into the header only.
  bitmap.SetWidth(320);
  EXPECT_EQ(bitmap.Info().header.width, 320);
  EXPECT_EQ(bitmap.Width(), 640);
  // The section's own width changes nothing, not even the header.
  bitmap.SetWidth(640);
  EXPECT_EQ(bitmap.Info().header.width, 320);

  // Equal to the section's size, so nothing happens and the header still says 320. The next call
  // differs from the section and creates a new one, with rows of 100 x 3 = 300 bytes.
  bitmap.SetSize(640, 480);
  EXPECT_EQ(bitmap.Info().header.width, 320);
  bitmap.SetSize(100, 50);
  EXPECT_EQ(bitmap.Width(), 100);
  EXPECT_EQ(bitmap.Height(), 50);
  EXPECT_EQ(bitmap.Record().width_bytes, 300);
}

TEST(WinBitmapTest, EightBitCreationWritesTheGreyRampThatLaterCreationsKeep) {
  WinBitmap bitmap(nullptr, 16, 16, 8);
  // Entry i of the ramp holds i in all three colours, so one entry from the middle shows the rule.
  const RgbQuad& entry = bitmap.Info().colors[128];
  EXPECT_EQ(entry.blue, 128);
  EXPECT_EQ(entry.green, 128);
  EXPECT_EQ(entry.red, 128);
  EXPECT_EQ(bitmap.Info().header.clr_used, 256u);
  EXPECT_EQ(bitmap.MemoryDc().Surface().colour_table, bitmap.Info().colors);

  // The new section needs no colour table, so clr_used drops to 0 while the ramp written earlier
  // stays in place.
  bitmap.SetBitsPerPixel(24);
  EXPECT_EQ(bitmap.BitsPerPixel(), 24);
  EXPECT_EQ(bitmap.Info().colors[200].green, 200);
  EXPECT_EQ(bitmap.Info().header.clr_used, 0u);
}

TEST(WinBitmapTest, UnsupportedDepthRecordsZeroAndCreatesNothing) {
  WinBitmap sized(nullptr, 10, 10, 24);
  const void* section = sized.Handle();
  // The header's depth becomes 0, but the section with 24 bits stays usable. That 0 then keeps
  // later setters from creating.
  sized.SetBitsPerPixel(7);
  EXPECT_EQ(sized.Info().header.bit_count, 0);
  EXPECT_EQ(sized.BitsPerPixel(), 24);
  EXPECT_EQ(sized.Handle(), section);
  // With depth 0 in the header no setter creates.
  sized.SetWidth(20);
  EXPECT_EQ(sized.Width(), 10);

  WinBitmap fresh;
  fresh.SetWidth(10);
  fresh.SetHeight(10);
  fresh.SetBitsPerPixel(12);
  EXPECT_EQ(fresh.Handle(), nullptr);
  EXPECT_EQ(fresh.Info().header.bit_count, 0);
  // An unsupported depth leaves the constructor with an empty bitmap and no exception, unlike a
  // refused size.
  WinBitmap constructed(nullptr, 10, 10, 5);
  EXPECT_EQ(constructed.Handle(), nullptr);
}

TEST(WinBitmapTest, ScanLinesCountFromTheTopOverBottomUpMemory) {
  WinBitmap bitmap(nullptr, 5, 4, 24);
  auto* pixels = static_cast<const std::uint8_t*>(bitmap.Handle());
  const int stride = bitmap.Record().width_bytes;
  // The top row is stored last. Five pixels of 3 bytes are padded to 16, so row 0 starts at byte
  // 48.
  EXPECT_EQ(bitmap.ScanLine(0), pixels + 3 * stride);
  EXPECT_EQ(bitmap.ScanLine(3), pixels);
  EXPECT_EQ(bitmap.Record().bits, pixels);

  bitmap.Fill(0, 0, 0);
  // SetPixel counts rows in memory order, from the bottom, so y 0 is ScanLine(3). Column 2 starts
  // at byte 2 x 3 = 6, and the three values are stored in argument order.
  bitmap.SetPixel(2, 0, 1, 2, 3);
  const std::uint8_t* bottom = bitmap.ScanLine(3);
  EXPECT_EQ(bottom[6], 1);
  EXPECT_EQ(bottom[7], 2);
  EXPECT_EQ(bottom[8], 3);
}

// Writes at the last column of both rows; a write of more than the pixel's bytes would reach the next row,
// or leave the pixel memory at the last row (caught by the address sanitizer).
TEST(WinBitmapTest, PixelWritesStayInsideThePixel) {
  struct Case {
    int width, depth, written;
  };
  // The third number is how many bytes a pixel write may change: one value at 8 bits, three of the
  // four bytes at 32 bits, and none at 1 or 4 bits.
  for (const Case& c : {Case{4, 8, 1}, Case{2, 16, 2}, Case{4, 24, 3}, Case{1, 32, 3}, Case{32, 1, 0}, Case{8, 4, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.depth);
    WinBitmap bitmap(nullptr, c.width, 2, c.depth);
    const int stride = bitmap.Record().width_bytes;
    ASSERT_EQ(stride % 4, 0);
    ASSERT_EQ(stride, (c.width * c.depth + 7) / 8);  // no padding: the last pixel ends its row
    std::uint8_t* bits = bitmap.Record().bits;
    // The filler differs from all values written below, so a stray write shows up.
    std::memset(bits, 0xAB, 2 * stride);
    const unsigned last = static_cast<unsigned>(c.width - 1);
    bitmap.SetPixel(last, 0, 1, 2, 3);
    bitmap.SetPixel(last, 1, 1, 2, 3);
    const int offset = static_cast<int>(last) * c.depth / 8;
    for (int i = 0; i < 2 * stride; ++i) {
      const int in_pixel = i % stride - offset;
      // For width 4 at 24 bits the last pixel starts at byte 9, so bytes 9, 10 and 11 of a row
      // must hold 1, 2 and 3, and the others keep the filler.
      const int expected = in_pixel >= 0 && in_pixel < c.written ? in_pixel + 1 : 0xAB;
      EXPECT_EQ(bits[i], expected) << "byte " << i;
    }

    std::memset(bits, 0xAB, 2 * stride);
    bitmap.Fill(7, 8, 9);
    const int bytes_per_pixel = c.depth / 8;
    for (int i = 0; i < 2 * stride; ++i) {
      // At 1 and 4 bits bytes_per_pixel is 0; testing that first avoids a remainder by zero here
      // and in the next line.
      const bool written = bytes_per_pixel > 0 && (i % stride) % bytes_per_pixel < c.written;
      EXPECT_EQ(bits[i], written ? 7 + (i % stride) % bytes_per_pixel : 0xAB) << "byte " << i;
    }
  }
}

TEST(WinBitmapTest, FillWritesEveryPixelAndLeavesPaddingAndFourthBytes) {
  WinBitmap rgb(nullptr, 3, 3, 24);
  auto* bits = rgb.Record().bits;
  // Three rows of 12 bytes: 9 for the pixels and 3 of padding, which Fill must not touch.
  std::memset(bits, 0x5A, 36);
  rgb.Fill(1, 2, 3);
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(bits[row * 12 + 3 * x], 1);
      EXPECT_EQ(bits[row * 12 + 3 * x + 2], 3);
    }
    for (int pad = 9; pad < 12; ++pad) EXPECT_EQ(bits[row * 12 + pad], 0x5A);
  }

  WinBitmap quad(nullptr, 3, 2, 32);
  std::memset(quad.Record().bits, 0xEE, 24);
  quad.Fill(4, 5, 6);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(quad.Record().bits[4 * p], 4);
    EXPECT_EQ(quad.Record().bits[4 * p + 2], 6);
    EXPECT_EQ(quad.Record().bits[4 * p + 3], 0xEE);
  }
}

TEST(WinBitmapTest, RefusedCreationLeavesAnEmptyBitmapThatLaterSettersRetry) {
  struct Case {
    int width, height;
  };
  // Besides negative sizes, these are too large: 50000 x 50000 at 3 bytes is 7.5 GB, more than a
  // 32-bit image size can express.
  for (const Case& c :
       {Case{-1, 10}, Case{10, -3}, Case{50000, 50000}, Case{0x7FFFFFFF, 1}, Case{0x7FFFFFFF, 0x7FFFFFFF}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    try {
      WinBitmap refused(nullptr, c.width, c.height, 24);
      ADD_FAILURE() << "created";
    } catch (const EWBitmap& e) {
      EXPECT_EQ(e.GetCode(), 1);
      EXPECT_STREQ(e.what(), "not created");
    }
  }

  WinBitmap bitmap(nullptr, 10, 10, 24);
  // A refused size drops the old section but leaves -5 in the header. Height and depth are kept
  // there too, so a valid width alone is enough to create again.
  EXPECT_THROW(bitmap.SetWidth(-5), EWBitmap);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  EXPECT_EQ(bitmap.BitsPerPixel(), 0);
  EXPECT_EQ(bitmap.Handle(), nullptr);
  EXPECT_EQ(bitmap.Info().header.width, -5);
  bitmap.SetWidth(10);
  EXPECT_EQ(bitmap.Width(), 10);
  EXPECT_EQ(bitmap.Height(), 10);
  EXPECT_NE(bitmap.Handle(), nullptr);
}

TEST(WinBitmapTest, FailedAllocationRaisesOutOfMemory) {
#if defined(KD_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers abort instead of failing an allocation under an address-space limit";
#else
  // The limit would hamper all later tests, so it is set in a child. The child leaves through
  // _exit on every path, which keeps it from running the rest of the test program, and its exit
  // code tells the failures apart.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 512 MiB. The 1.2 GB bitmap below passes the size check and fails only when its memory is
    // requested, so the error is EWinException with ENOMEM and not a refused size.
    const rlimit limit{512u << 20, 512u << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    try {
      WinBitmap bitmap(nullptr, 20000, 20000, 24);  // 1.2 GB
      _exit(3);
    } catch (const EWinException& e) {
      _exit(e.GetCode() == ENOMEM ? 0 : 4);
    } catch (...) {
      _exit(5);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace kd
