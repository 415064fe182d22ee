#include "foundation/net_addresses.h"

#include <gtest/gtest.h>

#include "foundation/class_library.h"

namespace kd {
namespace {

TEST(IPTest, ParsesFourOctetsOfZeroTo255) {
  const struct {
    const char* text;
    bool parsed;
    const char* value;  // after construction from the text
  } cases[] = {
      {"192.168.1.20", true, "192.168.1.20"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"10.0.0", false, "0.0.0.0"},
      {"1.2.3.", false, "0.0.0.0"},
      {"", false, "0.0.0.0"},
      {"300.1.1.1", false, "0.0.0.0"},
      {"1.2.3.256", false, "0.0.0.0"},
      {"-1.2.3.4", false, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    IP parsed;
    EXPECT_EQ(parsed.Parse(c.text), c.parsed) << c.text;
    EXPECT_EQ(IP(c.text).ToString(), c.value) << c.text;
  }
}

TEST(IPTest, AFailedParseKeepsTheOctetsStoredBeforeIt) {
  IP ip("9.9.9.9");
  EXPECT_FALSE(ip.Parse("1.2"));
  EXPECT_EQ(ip.ToString(), "1.9.9.9");
  EXPECT_FALSE(ip.Parse("5.6.700.8"));
  EXPECT_EQ(ip.ToString(), "5.6.9.9");
}

TEST(IPTest, APartThatIsNoNumberRaisesTheConversionError) {
  for (const char* text : {"1.2.3.4.5", "a.b.c.d", "1..2.3", "1.2.3.4 "}) {
    EXPECT_THROW(IP{text}, EConvertError) << text;
  }
}

TEST(IPTest, IndexesOneToFour) {
  IP ip("1.2.3.4");
  EXPECT_EQ(ip[1], 1);
  EXPECT_EQ(ip[4], 4);
  ip[2] = 20;
  EXPECT_EQ(ip.ToString(), "1.20.3.4");
  for (int bad : {0, 5, -1}) {
    try {
      ip[bad] = 0;
      ADD_FAILURE() << "index " << bad << " accepted";
    } catch (const EAccessViolation& e) {
      EXPECT_STREQ(e.what(), "IP");
    }
  }
}

TEST(EthernetTest, ParsesSixHexBytesAndPrintsThemUpperCase) {
  const struct {
    const char* text;
    bool parsed;
    const char* value;
  } cases[] = {
      {"0-1A-2b-3-4-5", true, "00-1A-2B-03-04-05"},
      {"ff-FF-00-10-a-B", true, "FF-FF-00-10-0A-0B"},
      {"0-1-2-3-4", false, "00-00-00-00-00-00"},
      {"100-0-0-0-0-0", false, "00-00-00-00-00-00"},
      {"", false, "00-00-00-00-00-00"},
  };
  for (const auto& c : cases) {
    Ethernet parsed;
    EXPECT_EQ(parsed.Parse(c.text), c.parsed) << c.text;
    EXPECT_EQ(Ethernet(c.text).ToString(), c.value) << c.text;
  }
  for (const char* text : {"g-0-0-0-0-0", "0-1-2-3-4-5-6", "0--1-2-3-4"}) {
    EXPECT_THROW(Ethernet{text}, EConvertError) << text;
  }
}

TEST(EthernetTest, IndexesOneToSixAndCompares) {
  Ethernet a("0-1A-2b-3-4-5");
  EXPECT_EQ(a[2], 0x1A);
  try {
    a[7] = 1;
    ADD_FAILURE() << "index 7 accepted";
  } catch (const EAccessViolation& e) {
    EXPECT_STREQ(e.what(), "Ethernet");
  }
  EXPECT_THROW(a[0], EAccessViolation);

  const Ethernet same("00-1a-2B-03-04-05");
  Ethernet later = a;
  later[6] = 6;
  EXPECT_TRUE(a == same);
  EXPECT_FALSE(a == later);
  EXPECT_TRUE(a < later);
  EXPECT_FALSE(later < a);
  EXPECT_FALSE(a < same);
  Ethernet first_byte_larger = a;
  first_byte_larger[1] = 1;
  EXPECT_TRUE(later < first_byte_larger);
}

}  // namespace
}  // namespace kd
