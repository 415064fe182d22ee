/*
 * Checks placing a rectangle inside an area by a position code, and scaling it to the area before
 * placing it. Tables of code, rectangle, area and expected result drive both checks, and codes
 * outside 0 to 5 must throw from either function.
 */
#include "foundation/rect.h"

#include <gtest/gtest.h>

#include <ostream>

#include "foundation/class_library.h"

namespace kd {

// Stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup
// and prints coordinates when a comparison fails.
void PrintTo(const TRect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

TEST(PlaceRectTest, PlacesBySizeAndCode) {
  const TRect area{10, 20, 110, 70};  // 100 x 50
  // Code 0 centres, 1 is top left, 2 bottom right, 3 top right, 4 middle left and 5 middle right.
  // For code 4 the free height is 50 - 21 = 29, half of it is 14, and the top lands at 20 + 14 =
  // 34.
  const struct {
    signed char code;
    TRect rect;
    TRect area;
    TRect expected;
  } cases[] = {
      {0, {0, 0, 40, 20}, area, {40, 35, 80, 55}},
      {1, {5, 5, 45, 25}, area, {10, 20, 50, 40}},
      {2, {0, 0, 40, 20}, area, {70, 50, 110, 70}},
      {3, {0, 0, 40, 20}, area, {70, 20, 110, 40}},
      {4, {0, 0, 40, 21}, area, {10, 34, 50, 55}},
      {5, {0, 0, 40, 21}, area, {70, 34, 110, 55}},
      // Halving truncates: room 1 gives 0, and room -1 gives 0 too, not -1.
      {0, {0, 0, 3, 3}, {0, 0, 4, 4}, {0, 0, 3, 3}},
      {0, {0, 0, 3, 3}, {0, 0, 2, 2}, {0, 0, 3, 3}},
      {0, {0, 0, 10, 10}, {0, 0, 5, 5}, {-2, -2, 8, 8}},
      {4, {0, 0, 10, 10}, {0, 0, 5, 5}, {0, -2, 10, 8}},
      {2, {0, 0, 10, 10}, {0, 0, 5, 5}, {-5, -5, 5, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaceRect(c.code, c.rect, c.area), c.expected) << "code " << int{c.code};
  }
}

TEST(PlaceRectTest, UnknownCodesThrow) {
  // 6 is the first value past the last code; the negative ones matter because the code is a signed
  // char.
  for (const signed char code : {6, -1, 127, -128}) {
    try {
      PlaceRect(code, {0, 0, 1, 1}, {0, 0, 10, 10});
      FAIL() << int{code};
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "position is unknown");
    }
    EXPECT_THROW(FitRect(code, {0, 0, 1, 1}, {0, 0, 10, 10}), Exception);
  }
}

TEST(FitRectTest, ScalesKeepingTheAspectThenPlaces) {
  // The smaller of the two ratios is used: 640 x 480 into 320 x 320 gives 0.5 and 0.67, so the
  // result is 320 x 240 and centring puts its top at 40. A rectangle with zero width or height
  // shrinks to a point, which is still placed by its code.
  const struct {
    signed char code;
    TRect rect;
    TRect area;
    TRect expected;
  } cases[] = {
      {0, {0, 0, 640, 480}, {0, 0, 320, 320}, {0, 40, 320, 280}},
      {1, {7, 9, 647, 489}, {0, 0, 320, 320}, {0, 0, 320, 240}},
      {0, {0, 0, 160, 120}, {0, 0, 1920, 1080}, {240, 0, 1680, 1080}},  // sy is the smaller
      {0, {0, 0, 100, 50}, {10, 10, 210, 110}, {10, 10, 210, 110}},     // a tie
      {0, {0, 0, 3, 3}, {0, 0, 10, 10}, {0, 0, 10, 10}},                // 3 x 3.3333333 rounds to 10
      {0, {0, 0, 3, 2}, {0, 0, 10, 10}, {0, 1, 10, 8}},                 // 6.67 + 0.5 gives 7 high
      {0, {5, 5, 5, 50}, {0, 0, 100, 100}, {50, 50, 50, 50}},           // zero width
      {2, {5, 5, 5, 50}, {0, 0, 100, 100}, {100, 100, 100, 100}},
      {1, {0, 0, 40, 0}, {10, 20, 100, 100}, {10, 20, 10, 20}},  // zero height
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitRect(c.code, c.rect, c.area), c.expected) << "code " << int{c.code};
  }
}

}  // namespace
}  // namespace kd
