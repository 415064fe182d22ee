/*
 * Checks the slider converters in both directions: rounding a value to its step, turning a
 * position into a value, and turning a value back into a position. The same four converters serve
 * all the tests.
 */
#include "client/forms/camera/slider_converters.h"

#include <gtest/gtest.h>

#include <memory>

namespace kd {
namespace {

// The step is the first number divided by ten to the power of the second, which gives 1, 0.125,
// 0.5 and 0.05.
const ConvValue kValue(1, 0);
const ConvGain kGain(125, 3);
const ConvFStop kFStop(5, 1);
const ConvPeriod kPeriod(5, 2);

TEST(SliderConvertersTest, RoundToTheSliderStep) {
  // Halves round away from zero: 1.0625 is 8.5 steps of 0.125, becomes 9 steps and gives 1.125.
  const struct {
    const ConvValue* converter;
    double value;
    double rounded;
  } cases[] = {
      {&kGain, 1.07, 1.125}, {&kGain, 1.06, 1.0},    {&kGain, 1.0625, 1.125}, {&kFStop, 1.2, 1.0},
      {&kFStop, 1.25, 1.5},  {&kPeriod, 0.37, 0.35}, {&kPeriod, 0.375, 0.4},  {&kPeriod, -0.37, -0.35},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(static_cast<double>(c.converter->Round(c.value)), c.rounded) << c.value;
}

TEST(SliderConvertersTest, PositionsAndValues) {
  EXPECT_DOUBLE_EQ(static_cast<double>(kGain.ToValue(8)), 1.0);
  EXPECT_EQ(kGain.ToPosition(1.0), 8);
  EXPECT_DOUBLE_EQ(static_cast<double>(kFStop.ToValue(1)), 1.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(kFStop.ToValue(19)), 10.0);
  EXPECT_EQ(kFStop.ToPosition(10.0), 19);
  EXPECT_DOUBLE_EQ(static_cast<double>(kPeriod.ToValue(900)), 45.0);
  EXPECT_EQ(kPeriod.ToPosition(0.35), 7);
  // Truncation after adding a half: a negative scaled value comes out one higher than rounding gives.
  EXPECT_EQ(kValue.ToPosition(-0.7), 0);
  // -2.2 plus a half is -1.7, which truncates to -1.
  EXPECT_EQ(kValue.ToPosition(-2.2), -1);
  EXPECT_EQ(kValue.ToPosition(2.5), 3);
  EXPECT_EQ(kValue.ToPosition(2.49), 2);
  EXPECT_EQ(kFStop.ToPosition(0.2), 0);
}

TEST(SliderConvertersTest, EveryPositionOfTheIrisSlidersComesBack) {
  const struct {
    const ConvValue* converter;
    int from;
    int to;
  } ranges[] = {{&kValue, 1, 255}, {&kGain, 8, 255}, {&kFStop, 1, 19}, {&kPeriod, 0, 900}};
  for (const auto& range : ranges) {
    // Steps such as 0.05 have no exact binary form, so each position must survive the trip through
    // a double without slipping to a neighbour.
    for (int position = range.from; position <= range.to; ++position) {
      ASSERT_EQ(range.converter->ToPosition(static_cast<double>(range.converter->ToValue(position))), position);
    }
  }
}

}  // namespace
}  // namespace kd
