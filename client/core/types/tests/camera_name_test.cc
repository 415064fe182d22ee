/*
 * Pins the hex form of UTF-16 names: each unit becomes four lower-case digits, low byte first, so
 * U+0416 reads 1604. Reading back takes digits of either case, but one malformed group empties the
 * whole result.
 */
#include "client/core/types/camera_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

TEST(CameraNameTest, RoundTrips) {
  struct Case {
    std::u16string wide;
    std::string hex;
  };
  const Case cases[] = {
      {u"A", "4100"},
      {u"AB", "41004200"},
      {u"", ""},
      {u"\u0416\u00ff", "1604ff00"},
      // A character outside the basic plane: its two surrogates in turn.
      {u"\U0001F600", "3dd800de"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToHexText(c.wide.c_str()), c.hex) << c.hex;
    EXPECT_EQ(HexTextToWide(c.hex), c.wide) << c.hex;
  }
}

TEST(CameraNameTest, AbsentTextGivesEmptyText) { EXPECT_EQ(WideToHexText(nullptr), ""); }

TEST(CameraNameTest, UpperCaseDigitsAreRead) {
  EXPECT_EQ(HexTextToWide("3DD800DE"), u"\U0001F600");
  EXPECT_EQ(HexTextToWide("4100Ff00"), u"A\u00ff");
}

TEST(CameraNameTest, MalformedTextsGiveEmptyText) {
  for (const char* text :
       {"410", "41004", "41zz", "4g00", "-100", "41-1", " f00", "41 f", "0x41", "41004200zz00", "+100"}) {
    EXPECT_EQ(HexTextToWide(text), u"") << text;
  }
  // The explicit length keeps the two zero characters in the text; built from the literal alone it
  // would end at "41".
  EXPECT_EQ(HexTextToWide(std::string("41\0\0", 4)), u"");
}

}  // namespace
}  // namespace kd
