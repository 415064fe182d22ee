/*
 * Checks how a bitmap's surface becomes a QImage, once for drawing and once for reading, without
 * copying pixels. Depth and colour table decide the outcome: whole-byte depths give an image over
 * the bitmap's own memory, an 8-bit bitmap with a foreign table can only be read, and packed or
 * empty bitmaps give a null image.
 */
#include "adapters/paint/surface_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

class SurfaceImageTest : public GuiTest {};

TEST_F(SurfaceImageTest, ImagesShareTheBitmapsMemory) {
  struct Case {
    int depth;
    QImage::Format format;
  };
  for (const Case& c : {Case{8, QImage::Format_Grayscale8}, Case{16, QImage::Format_RGB555},
                        Case{24, QImage::Format_BGR888}, Case{32, QImage::Format_RGB32}}) {
    SCOPED_TRACE(c.depth);
    // Width 33 makes the rows need padding below 32 bits: at 24 bits 99 bytes become 100, so a
    // stride computed as width times bytes would fail the check.
    WinBitmap bitmap(nullptr, 33, 7, c.depth);
    const QImage drawn = WrapForDrawing(bitmap.MemoryDc().Surface());
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.format(), c.format);
    // Equal pointers prove that the image is a view. constBits() never detaches, whereas bits()
    // may make a deep copy first.
    EXPECT_EQ(drawn.constBits(), bitmap.Record().bits);
    EXPECT_EQ(drawn.bytesPerLine(), bitmap.Record().width_bytes);
    const QImage read = WrapAsSource(bitmap.MemoryDc().Surface());
    EXPECT_EQ(read.constBits(), bitmap.Record().bits);
  }
}

TEST_F(SurfaceImageTest, EightBitsWithAnotherTableAreReadThroughItAndNotDrawnOn) {
  WinBitmap bitmap(nullptr, 4, 4, 8);
  // A file's table is kept when the load does not re-create the section.
  std::vector<std::uint8_t> file(54 + 1024 + 16, 0);
  // A minimal 4 x 4 BMP: 54 bytes of headers, 256 table entries of 4 bytes, 16 pixel bytes. The
  // offset of the pixels is stored low byte first: 0x0436 = 1078 = 54 + 1024.
  file[0] = 'B';
  file[1] = 'M';
  file[10] = 0x36;
  file[11] = 0x04;
  file[14] = 40;
  file[18] = 4;
  file[22] = 4;
  file[26] = 1;
  file[28] = 8;
  // Table entries are stored blue, green, red, so the red of entry 3 is byte 54 + 12 + 2 = 68.
  file[54 + 4 * 3 + 2] = 200;  // entry 3: red 200
  bitmap.LoadFromMemory(file);
  ASSERT_EQ(bitmap.Info().colors[3].red, 3);  // the image's table is not taken
  EXPECT_FALSE(WrapForDrawing(bitmap.MemoryDc().Surface()).isNull());

  WinBitmap loaded(nullptr, 4, 4, 8);
  // The process id keeps test programs running at the same time off each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("surface_image." + std::to_string(getpid()) + ".bmp");
  {
    // The block closes the stream, so the whole file is on disk before LoadFromFile reads it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  loaded.LoadFromFile(path);
  std::filesystem::remove(path);
  ASSERT_EQ(loaded.Info().colors[3].red, 200);
  EXPECT_TRUE(WrapForDrawing(loaded.MemoryDc().Surface()).isNull());
  const QImage read = WrapAsSource(loaded.MemoryDc().Surface());
  ASSERT_EQ(read.format(), QImage::Format_Indexed8);
  EXPECT_EQ(read.constBits(), loaded.Record().bits);
  EXPECT_EQ(read.color(3), qRgb(200, 0, 0));
}

TEST_F(SurfaceImageTest, PackedDepthsAndEmptyBitmapsGiveNoImage) {
  for (int depth : {1, 4}) {
    WinBitmap bitmap(nullptr, 8, 8, depth);
    EXPECT_TRUE(WrapForDrawing(bitmap.MemoryDc().Surface()).isNull());
    EXPECT_TRUE(WrapAsSource(bitmap.MemoryDc().Surface()).isNull());
  }
  WinBitmap empty;
  EXPECT_TRUE(WrapForDrawing(empty.MemoryDc().Surface()).isNull());
}

}  // namespace
}  // namespace kd
