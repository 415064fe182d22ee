/*
 * Checks how model numbers map to camera kinds and how the sensor count and the group of kinds 10
 * to 12 follow from a kind.
 */
#include "settings/camera_types/camera_model.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(CameraModelTest, ModelFromNumberReadsTheNumbersAsDecimal) {
  struct Case {
    int number;
    int model;
  };
  // Zero, negative and unlisted numbers fall to kind 3, the kind of 400.
  const Case cases[] = {{410, 2}, {420, 4}, {430, 5}, {431, 6}, {450, 7}, {860, 8},
                        {880, 9}, {400, 3}, {0, 3},   {999, 3}, {-410, 3}};
  for (const auto& c : cases) EXPECT_EQ(ModelFromNumber(c.number), c.model) << c.number;
  // 0410 written as C++ would be octal 264: no such model.
  EXPECT_EQ(ModelFromNumber(264), 3);
}

TEST(CameraModelTest, SensorsAndGroupsOfEveryModel) {
  // Running to 13 puts a kind on each side of the group: 9 and 13 must stay out.
  for (int model = 0; model <= 13; ++model) {
    const CAMERA_MODEL m{static_cast<std::uint8_t>(model)};
    const bool four = model == 8 || model == 9;
    EXPECT_EQ(IsFourSensorModel(m), four) << model;
    EXPECT_EQ(SensorCount(m), four ? 4 : 1) << model;
    EXPECT_EQ(IsModelGroup10To12(m), model >= 10 && model <= 12) << model;
  }
}

}  // namespace
}  // namespace kd
