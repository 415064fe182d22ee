/*
 * Checks the hex text of a cell matrix, one upper-case digit for four cells (8 x 8 needs 16), and
 * the grid sizes that follow from a zone size.
 */
#include "client/core/types/motion_grid.h"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

TEST(MotionGridTest, HexMatrixOfTheCameraGrid) {
  const std::string digits = "0123456789ABCDEF";
  EXPECT_TRUE(IsValidHexMatrix(8, 8, digits));
  std::string lower = digits;
  lower[10] = 'a';
  EXPECT_FALSE(IsValidHexMatrix(8, 8, lower));
  EXPECT_FALSE(IsValidHexMatrix(8, 8, digits.substr(0, 15)));
  EXPECT_FALSE(IsValidHexMatrix(8, 8, digits + "0"));
  EXPECT_FALSE(IsValidHexMatrix(8, 8, "0123456789ABCDEG"));
  // (5 x 3) / 4 rounds toward zero.
  EXPECT_TRUE(IsValidHexMatrix(5, 3, "F0A"));
  EXPECT_TRUE(IsValidHexMatrix(0, 8, ""));
  EXPECT_FALSE(IsValidHexMatrix(-8, 8, ""));
}

TEST(MotionGridTest, ZoneGrids) {
  struct Case {
    int zone;
    IntSize grid;
  };
  // The 50 x 37 grid is divided by the zone, rounding up: zone 4 gives 13 x 10. Zones below 1
  // count as 1.
  const Case camera[] = {{1, {50, 37}}, {4, {13, 10}}, {8, {7, 5}}, {0, {50, 37}}, {-3, {50, 37}}, {60, {1, 1}}};
  for (const auto& c : camera) EXPECT_EQ(MdZoneGrid(c.zone), c.grid) << c.zone;

  // Whole 32-pixel blocks come first, then the zone: 1200 / 32 gives 37.
  EXPECT_EQ(MdZoneGridForImage(1600, 1200, 1), (IntSize{50, 37}));
  EXPECT_EQ(MdZoneGridForImage(1280, 1024, 3), (IntSize{14, 11}));
  EXPECT_EQ(MdZoneGridForImage(1280, 1024, 0), (IntSize{40, 32}));
  EXPECT_EQ(MdZoneGridForImage(31, 1200, 2), (IntSize{0, 19}));
}

}  // namespace
}  // namespace kd
