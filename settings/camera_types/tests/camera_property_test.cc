/*
 * Checks the text for a property number from three sides: sample numbers give exact names, the
 * gaps and high numbers give one shared text, and a walk over 0 to 72 proves the names distinct.
 */
#include "settings/camera_types/camera_property.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kd {
namespace {

TEST(CameraPropertyNameTest, NamesEveryMemberByItsNumber) {
  struct Case {
    int number;
    const char* name;
  };
  const Case cases[] = {
      {0, "cmNONE"},         {12, "cmBRIGHTNESS"},     {28, "cmLOW_LIGHT"},      {40, "cmIRIS_PEROSITION_ENABLED"},
      {47, "cmIRIS_STATUS"}, {49, "cmDAY_NIGHT_MODE"}, {62, "cmMOTION_TRIGGER"}, {69, "cmDESCRIPTION"},
      {72, "cmEND"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CameraPropertyName(static_cast<CAMERA_PROPERTY>(c.number)), c.name) << c.number;
  }
}

TEST(CameraPropertyNameTest, NumbersWithoutANameAreUnknown) {
  // 48 and 63 to 68 are gaps inside the named range; 73 and up lie past its end.
  for (int number : {48, 63, 64, 65, 66, 67, 68, 73, 127, 128, 200, 255}) {
    EXPECT_EQ(CameraPropertyName(static_cast<CAMERA_PROPERTY>(number)), "unknown property") << number;
  }
}

TEST(CameraPropertyNameTest, EveryNamedNumberHasADistinctName) {
  std::set<std::string> names;
  int named = 0;
  for (int number = 0; number <= 72; ++number) {
    const std::string name = CameraPropertyName(static_cast<CAMERA_PROPERTY>(number));
    if (name == "unknown property") continue;
    ++named;
    EXPECT_EQ(name.rfind("cm", 0), 0u) << number;
    names.insert(name);
  }
  // 0 to 72 are 73 numbers, less the seven gaps 48 and 63 to 68.
  EXPECT_EQ(named, 66);
  EXPECT_EQ(names.size(), 66u);
}

}  // namespace
}  // namespace kd
