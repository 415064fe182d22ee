/*
 * Tables of inputs and expected results fix the edge behaviour of the integer, range and rectangle
 * helpers: which way halves go, what a step of zero or less does, and what comes back when two
 * areas do not meet. The helpers keep no state between calls, so the cases are independent of each
 * other.
 */
#include "client/core/types/numeric_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kd {
namespace {

TEST(NumericHelpersTest, RoundIntToStep) {
  struct Case {
    int value;
    int step;
    int expected;
  };
  // An exact half goes toward zero here: 24 by 16 is one and a half steps and gives 16, while 25
  // gives 32. A step of zero or less returns the value untouched.
  const Case cases[] = {
      {5, 10, 0}, {6, 10, 10},  {-6, 10, -10}, {-5, 10, 0},
      {3, 5, 5},  {2, 5, 0},    {7, 0, 7},     {7, -4, 7},
      {0, 16, 0}, {24, 16, 16}, {25, 16, 32},  {std::numeric_limits<int>::min(), 1, std::numeric_limits<int>::min()}};
  for (const auto& c : cases) EXPECT_EQ(RoundIntToStep(c.value, c.step), c.expected) << c.value << " by " << c.step;
}

TEST(NumericHelpersTest, RoundToStep) {
  struct Case {
    double value;
    int step;
    int decimals;
    double expected;
  };
  // The step counts units of the last decimal kept: 1.37 with step 5 and one decimal is 13.7
  // tenths, nearest to 15, so 1.5. Unlike RoundIntToStep, halves go away from zero, as 2.25 to 2.5
  // shows.
  const Case cases[] = {{1.37, 5, 1, 1.5},  {-1.37, 5, 1, -1.5}, {2.25, 5, 1, 2.5}, {2.5, 1, 0, 3.0},
                        {-2.5, 1, 0, -3.0}, {0.0, 5, 1, 0.0},    {1.37, 0, 1, 1.4}, {1234.0, 100, 0, 1200.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(RoundToStep(c.value, c.step, c.decimals), c.expected) << c.value;
  }
  const double saturated = std::numeric_limits<std::int32_t>::max();
  EXPECT_DOUBLE_EQ(RoundToStep(1e12, 1, 0), saturated);
  EXPECT_DOUBLE_EQ(RoundToStep(-1e12, 1, 0), -saturated);
  // The saturated magnitude still rounds to its step instead of wrapping.
  EXPECT_DOUBLE_EQ(RoundToStep(1e12, 10, 0), 2147483650.0);
}

TEST(NumericHelpersTest, FitWindowSegment) {
  struct Case {
    int start, length, step, limit;
    int fitted_start, fitted_length;
  };
  // The length goes to a multiple of the step and an odd start up to an even one: 650 becomes 41 x
  // 16 = 656, and 101 becomes 102. A segment passing the limit is moved back, 1280 - 656 = 624.
  // When the rounded length itself would pass the limit, the largest multiple that fits is taken,
  // 79 x 16 = 1264 for 1279.
  const Case cases[] = {
      {101, 650, 16, 1280, 102, 656}, {700, 650, 16, 1280, 624, 656}, {0, 1500, 16, 1280, 0, 1280},
      {0, 1279, 16, 1279, 0, 1264},   {0, 1279, 0, 1279, 0, 1279},  // a step of 0 counts as 1
  };
  for (const auto& c : cases) {
    int start = c.start;
    int length = c.length;
    FitWindowSegment(start, length, c.step, c.limit);
    EXPECT_EQ(start, c.fitted_start) << c.start << "," << c.length;
    EXPECT_EQ(length, c.fitted_length) << c.start << "," << c.length;
  }
}

TEST(NumericHelpersTest, AlignWindowSegmentAloneDoesNotClipTheStartFirst) {
  int start = 1001;
  int length = 650;
  AlignWindowSegment(start, length, 16, 1280);
  EXPECT_EQ(length, 656);
  EXPECT_EQ(start, 624);  // 1280 - 656, already even
  start = 3;
  length = 10;
  AlignWindowSegment(start, length, -1, 100);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(length, 10);
}

TEST(NumericHelpersTest, Ranges) {
  struct Case {
    IntRange a, b, expected;
  };
  // Both ends belong to a range, so ranges that touch at 10 share {10, 10}, while disjoint ones
  // give {0, 0}.
  const Case cases[] = {{{0, 100}, {50, 150}, {50, 100}},
                        {{0, 10}, {20, 30}, {0, 0}},
                        {{10, 20}, {0, 100}, {10, 20}},
                        {{50, 150}, {0, 100}, {50, 100}},
                        {{0, 10}, {10, 20}, {10, 10}}};
  for (const auto& c : cases) {
    EXPECT_EQ(IntersectRanges(c.a, c.b), c.expected) << c.a.from << ".." << c.a.to << " & " << c.b.from;
  }
  EXPECT_TRUE(RangeContains(MakeRange(1, 3), 1));
  EXPECT_TRUE(RangeContains(MakeRange(1, 3), 3));
  EXPECT_FALSE(RangeContains(MakeRange(1, 3), 4));
  EXPECT_EQ(MakeSize(1600, 1200), (IntSize{1600, 1200}));
}

TEST(NumericHelpersTest, Rectangles) {
  const TRect a{0, 0, 100, 50};
  const TRect b{50, 20, 150, 80};
  EXPECT_EQ(IntersectRects(a, b), (TRect{50, 20, 100, 50}));
  EXPECT_EQ(IntersectRects(a, a), a);
  EXPECT_EQ(UnionRects(a, b), (TRect{0, 0, 150, 80}));
  EXPECT_TRUE(RectContains(a, a));
  EXPECT_TRUE(RectContains(a, TRect{0, 10, 100, 40}));
  EXPECT_FALSE(RectContains(a, b));
  EXPECT_FALSE(RectContains(a, TRect{0, 0, 101, 50}));
}

TEST(NumericHelpersTest, CenterRange) {
  struct Case {
    IntRange outer, inner, expected;
  };
  // The free space is halved, rounding up: (101 - 20) / 2 gives 41. An inner range that reaches
  // outside the outer one comes back unchanged, even when it is short enough to fit.
  const Case cases[] = {
      {{0, 100}, {0, 20}, {40, 60}},    {{0, 101}, {0, 20}, {41, 61}},
      {{0, 100}, {90, 120}, {90, 120}},                            // inner passes the outer
      {{0, 100}, {-5, 20}, {-5, 20}},   {{0, 0}, {0, 0}, {0, 0}},  // empty
      {{100, 0}, {0, 20}, {0, 20}},                                // reversed outer
      {{0, 100}, {20, 10}, {20, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CenterRange(c.outer, c.inner), c.expected) << c.outer.from << ".." << c.outer.to;
  }
}

}  // namespace
}  // namespace kd
