/*
 * Pins down how dotted decimal and dash-separated hexadecimal addresses are read from text,
 * printed, indexed and compared. Bad text ends in one of two ways: Parse returns false when parts
 * are lacking or out of range, and a conversion error is thrown when a part is not a number.
 * Indexes start at 1, and the ones tried outside the range throw.
 */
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
    // Parse reports the failure, while construction from the same text shows it only as zeros.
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
  // Too many parts count as a conversion error, not as a false result, and so does a trailing
  // blank.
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
  // In the 100 case the part is hexadecimal, 256, and does not fit a byte, so it is a range
  // failure rather than a conversion error.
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
  // Only the last byte differs, 6 against 5. Raising the first byte further down outweighs that,
  // since the first difference decides.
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

TEST(IPTest, ComparesOctetByOctetWithTheFirstDeciding) {
  EXPECT_EQ(IP(192, 168, 1, 20).ToString(), "192.168.1.20");
  EXPECT_EQ(IP(300, -1, 0, 7)[1], 300);  // no range check
  EXPECT_EQ(IP(300, -1, 0, 7)[2], -1);
  const struct {
    IP a;
    IP b;
    bool equal;
    bool less;
  } cases[] = {
      {IP(10, 0, 0, 1), IP("10.0.0.1"), true, false},       {IP(10, 0, 0, 1), IP(10, 0, 0, 2), false, true},
      {IP(9, 255, 255, 255), IP(10, 0, 0, 0), false, true}, {IP(10, 0, 0, 0), IP(9, 255, 255, 255), false, false},
      {IP(1, 2, 3, 4), IP(1, 2, 4, 3), false, true},
  };
  for (const auto& c : cases) {
    const std::string pair = c.a.ToString() + " vs " + c.b.ToString();
    EXPECT_EQ(c.a == c.b, c.equal) << pair;
    EXPECT_EQ(c.a != c.b, !c.equal) << pair;
    EXPECT_EQ(c.a < c.b, c.less) << pair;
  }
  EXPECT_TRUE(IP().IsZero());
  // Three octets are too few, and the result of a failed construction cannot be told from the zero
  // address.
  EXPECT_TRUE(IP("1.2.3").IsZero());
  EXPECT_FALSE(IP(0, 0, 0, 1).IsZero());
  EXPECT_FALSE(IP(1, 0, 0, 0).IsZero());
}

TEST(EthernetTest, TakesTheFirstSixBytesOfAnArray) {
  // The seventh byte must be ignored. With indexes from 1, mac[4] is bytes[3], 0xFF.
  const std::uint8_t bytes[] = {0x00, 0x1A, 0x2B, 0xFF, 0x04, 0x05, 0x99};
  const Ethernet mac(bytes);
  EXPECT_EQ(mac.ToString(), "00-1A-2B-FF-04-05");
  EXPECT_EQ(mac[4], 0xFF);
  EXPECT_FALSE(mac.IsZero());
  const std::uint8_t zeros[6] = {};
  EXPECT_TRUE(Ethernet(zeros).IsZero());
  EXPECT_TRUE(Ethernet().IsZero());
  EXPECT_EQ(Ethernet(zeros), Ethernet());
}

}  // namespace
}  // namespace kd
