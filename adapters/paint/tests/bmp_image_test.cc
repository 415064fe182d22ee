#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "adapters/paint/gpen.h"
#include "adapters/paint/painter_font.h"
#include "adapters/paint/tests/gui_application.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

class BmpImageTest : public GuiTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bmp_image_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// A picture with text and lines, saved and read back by a standard reader with the same pixels.
TEST_F(BmpImageTest, StandardReaderReadsTheSavedPicture) {
  const PainterFont font("DejaVu Sans", 18, 400);
  const GPen pen(2, Rgb(0, 192, 0));
  for (int depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    WinBitmap bitmap(nullptr, 123, 45, depth);
    bitmap.Fill(40, 80, 120);
    bitmap.SelectPen(pen.Get());
    ASSERT_TRUE(bitmap.TextOut(10, 10, "Snapshot", font, Rgb(255, 255, 255)));
    ASSERT_TRUE(bitmap.DrawRect(TRect{2, 2, 120, 42}));
    ASSERT_TRUE(bitmap.Line(0, 44, 122, 0));
    const fs::path path = dir_ / "Snapshot.bmp";
    ASSERT_TRUE(bitmap.SaveToFile(path));

    QImage read;
    ASSERT_TRUE(read.load(QString::fromStdString(path.string()), "BMP"));
    ASSERT_EQ(read.width(), 123);
    ASSERT_EQ(read.height(), 45);
    // The reader's own view of the same memory, so both sides decode the pixels the same way.
    QImage expected(bitmap.Record().bits, 123, 45, bitmap.Record().width_bytes,
                    depth == 8    ? QImage::Format_Grayscale8
                    : depth == 16 ? QImage::Format_RGB555
                    : depth == 24 ? QImage::Format_BGR888
                                  : QImage::Format_RGB32);
    expected = expected.mirrored();
    // Readers widen 5-bit channels to 8 bits in their own ways.
    const int tolerance = depth == 16 ? 7 : 0;
    for (int y = 0; y < 45; ++y) {
      for (int x = 0; x < 123; ++x) {
        const QRgb a = read.pixel(x, y);
        const QRgb b = expected.pixel(x, y);
        ASSERT_LE(std::abs(qRed(a) - qRed(b)), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(qGreen(a) - qGreen(b)), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(qBlue(a) - qBlue(b)), tolerance) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace kd
