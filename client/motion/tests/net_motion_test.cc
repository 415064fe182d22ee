#include "client/motion/net_motion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/motion/motion_detect.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

using Grid = NetMotion::GridSize;
using Cell = NetMotion::Cell;

std::vector<unsigned> Values(const NetMotion& net) {
  std::vector<unsigned> values;
  const Grid size = net.GetGridSize();
  for (int r = 0; r < size.rows; ++r)
    for (int c = 0; c < size.columns; ++c) values.push_back(net.Value(r, c));
  return values;
}

// True when the 24-bit pixel at (x, y), counted from the top, is pure red.
bool IsRed(const WinBitmap& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.ScanLine(y) + x * 3;
  return p[0] == 0 && p[1] == 0 && p[2] == 255;
}

TEST(NetMotionTest, GeometryAndHitTest) {
  NetMotion net({40, 30}, {640, 480});
  EXPECT_EQ(net.GetGridSize(), (Grid{40, 30}));
  EXPECT_EQ(net.CellWidth(), 21);
  EXPECT_EQ(net.CellHeight(), 12);
  const struct {
    unsigned x, y;
    Cell cell;
  } cases[] = {
      {21, 0, {0, 0}},       // the line between two cells belongs to the lower one
      {22, 13, {1, 1}},      //
      {630, 480, {39, 29}},  // the far edges of the last cell still count
      {635, 10, {0, 0}},     // the strip right of the last whole cell: no cell
      {static_cast<unsigned>(-5), 10, {0, 0}},
  };
  for (const auto& c : cases) {
    net.HitTest(40, 40);
    net.HitTest(c.x, c.y);
    EXPECT_EQ(net.Selected(), c.cell) << c.x << "," << c.y;
  }
}

TEST(NetMotionTest, MaskTextsAndSizes) {
  {
    NetMotion net({3, 4}, {400, 300});
    EXPECT_EQ(net.GetMatrix(), "FFF");
    net.IgnoreRect({0, 0, 399, 50});
    EXPECT_EQ(net.GetMatrix(), "0FF");
    const std::vector<unsigned> before = Values(net);
    net.SetGridSize({3, 4});
    EXPECT_EQ(Values(net), before) << "the current size keeps every value";
  }
  {
    NetMotion net({3, 4}, {400, 300});
    net.SetMatrix("0ff", {3, 4}, {3, 4});
    EXPECT_EQ(net.GetMatrix(), "0FF") << "lower case reads like upper case";
  }
  {
    NetMotion net({40, 30}, {640, 480});
    net.IgnoreRect({0, 0, 20, 11});
    const std::string before = net.GetMatrix();
    EXPECT_THROW(
        {
          try {
            net.SetMatrix(std::string(1200, 'F'), {40, 30}, {40, 30});
          } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Bad length of matrix or bad sizes of net");
            throw;
          }
        },
        Exception);
    std::string bad(300, 'F');
    bad[7] = 'G';
    EXPECT_THROW(net.SetMatrix(bad, {40, 30}, {40, 30}), EConvertError);
    EXPECT_EQ(net.GetGridSize(), (Grid{40, 30}));
    EXPECT_EQ(net.GetMatrix(), before) << "a rejected text changes nothing";
  }
}

TEST(NetMotionTest, ChangeOfSizeCarriesIgnoredCellsByPosition) {
  {
    // Columns 30 -> 15 over 600 pixels: new column c starts inside old column 2c.
    NetMotion net({4, 30}, {600, 400});
    for (int c : {2, 3, 7}) net.IgnoreRect({c * 20 + 1, 1, c * 20 + 1, 1});
    net.SetGridSize({4, 15});
    for (int c = 0; c < 15; ++c) EXPECT_EQ(net.Value(0, c), (c == 1) ? 0U : 1U) << c;
  }
  {
    NetMotion net({40, 30}, {640, 480});
    net.IgnoreRect({1, 5 * 12 + 1, 1, 5 * 12 + 1});
    net.SetGridSize({80, 30});
    EXPECT_EQ(net.Value(10, 0), 0U);
    EXPECT_EQ(net.Value(11, 0), 0U);
    EXPECT_EQ(net.Value(9, 0), 1U);
    EXPECT_EQ(net.Value(12, 0), 1U);
    EXPECT_EQ(net.Value(10, 1), 1U);
  }
  {
    // A text read at one size and wanted at another is carried over by position.
    NetMotion net({40, 30}, {640, 480});
    std::string text(300, 'F');
    text[0] = '0';  // cells 0..3 of row 0 ignored
    net.SetMatrix(text, {40, 30}, {80, 30});
    EXPECT_EQ(net.GetGridSize(), (Grid{80, 30}));
    for (int r : {0, 1})
      for (int c = 0; c < 5; ++c) EXPECT_EQ(net.Value(r, c), c < 4 ? 0U : 1U) << r << "," << c;
    EXPECT_EQ(net.Value(2, 0), 1U);
  }
}

// Every cell count left over four: the grid and the detector write the same text for the same cells and
// read each other's text back to the same cells.
TEST(NetMotionTest, MaskTextMatchesTheDetector) {
  const Grid grids[] = {{3, 5}, {3, 6}, {3, 7}, {3, 8}, {41, 30}};
  for (const Grid grid : grids) {
    SCOPED_TRACE(std::to_string(grid.rows) + "x" + std::to_string(grid.columns));
    MotionDetect detector(1);
    detector.SetColumns(grid.columns);
    detector.SetRows(grid.rows);
    NetMotion net(grid, {grid.columns * 16, grid.rows * 16});
    // Ignore an irregular set: every third cell and the whole first row.
    std::string binary;
    for (int r = 0; r < grid.rows; ++r) {
      for (int c = 0; c < grid.columns; ++c) {
        const bool ignored = r == 0 || (r * grid.columns + c) % 3 == 0;
        if (ignored) net.IgnoreRect({c * 16 + 1, r * 16 + 1, c * 16 + 1, r * 16 + 1});
      }
    }
    const std::string written = net.GetMatrix();
    detector.SetMatrix(1, written);
    EXPECT_EQ(detector.GetMatrix(1), written);
    EXPECT_TRUE(MotionDetect::IsMaskText(grid.columns, grid.rows, written));

    NetMotion reader(grid, {grid.columns * 16, grid.rows * 16});
    reader.SetMatrix(detector.GetMatrix(1), grid, grid);
    EXPECT_EQ(Values(reader), Values(net));
    // The last cell is the last bit of the text in both.
    EXPECT_EQ(net.Value(grid.rows - 1, grid.columns - 1), static_cast<unsigned>(HexDigitToInt(written.back()) & 1));
  }
}

TEST(NetMotionTest, RectanglesAtTheGridsEdges) {
  // The top-left corner left of the grid: from cell (0, 0) to the corner's cell.
  NetMotion net({10, 10}, {100, 100});
  net.IgnoreRect({-30, -30, 25, 35});
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) EXPECT_EQ(net.Value(r, c), (r <= 3 && c <= 2) ? 0U : 1U) << r << "," << c;

  // The bottom-right corner outside the grid: at most cell (0, 0).
  NetMotion outside({10, 10}, {100, 100});
  outside.IgnoreRect({5, 5, 150, 50});
  EXPECT_EQ(outside.GetMatrix().substr(0, 1), "7");
  for (int i = 1; i < 100; ++i) EXPECT_EQ(outside.Value(i / 10, i % 10), 1U);
  NetMotion elsewhere({10, 10}, {100, 100});
  elsewhere.IgnoreRect({35, 35, 150, 150});
  EXPECT_EQ(elsewhere.GetMatrix(), std::string(25, 'F'));

  // Watching undoes ignoring.
  net.WatchRect({0, 0, 100, 100});
  EXPECT_EQ(net.GetMatrix(), std::string(25, 'F'));
}

TEST(NetMotionTest, DrawsCrossesFromTheOriginCell) {
  NetMotion net({40, 30}, {640, 480});
  for (int c : {0, 1, 2}) net.IgnoreRect({c * 21 + 1, 1, c * 21 + 1, 1});
  net.SetOrigin(25, 0);
  EXPECT_EQ(net.GetOriginCell(), (Ordinate{1, 0}));
  WinBitmap bitmap(nullptr, 640, 480, 24);
  bitmap.Fill(0, 0, 0);
  net.DrawIgnored(bitmap);
  // Column 2 lands at x = 21; the centre of its cross is red, nothing left of it is.
  EXPECT_TRUE(IsRed(bitmap, 21 + 10, 6));
  for (int x = 0; x < 19; ++x)
    for (int y = 0; y < 12; ++y) ASSERT_FALSE(IsRed(bitmap, x, y)) << x << "," << y;
  // Watched cells get no cross.
  for (int x = 45; x < 200; ++x) ASSERT_FALSE(IsRed(bitmap, x, 6)) << x;
  // Rectangles are relative to the origin point: x = 1 lies in column 1.
  net.IgnoreRect({1, 13, 1, 13});
  EXPECT_EQ(net.Value(1, 1), 0U);
  EXPECT_EQ(net.Value(1, 0), 1U);
}

TEST(NetMotionTest, EmptyGrids) {
  for (const Grid size : {Grid{0, 30}, Grid{40, 0}, Grid{0, 0}}) {
    NetMotion net(size, {640, 480});
    EXPECT_EQ(net.GetGridSize(), (Grid{0, 0}));
    EXPECT_EQ(net.CellWidth(), 0);
    EXPECT_EQ(net.GetMatrix(), "");
    net.HitTest(100, 100);
    EXPECT_EQ(net.Selected(), (Cell{0, 0}));
    net.IgnoreRect({0, 0, 100, 100});
    WinBitmap bitmap(nullptr, 64, 48, 24);
    net.DrawIgnored(bitmap);
    net.SetMatrix("", size, size);
    EXPECT_EQ(net.GetMatrix(), "");
  }
  // A grid emptied, then sized again: carrying over from the empty grid does nothing.
  NetMotion net({4, 4}, {0, 0});
  net.IgnoreRect({0, 0, 0, 0});
  net.SetGridSize({3, 4});
  EXPECT_EQ(net.GetGridSize(), (Grid{3, 4}));
  net.Clear();
  EXPECT_EQ(net.GetGridSize(), (Grid{0, 0}));
  EXPECT_EQ(net.GetMatrix(), "");
}

}  // namespace
}  // namespace kd
