/*
 * Checks the digest text and the account order that sets of users rely on. The first test compares
 * the raw digest with known hex, then derives the widened text from that same hex, so a failure
 * shows whether the hashing or the formatting broke. The other tests cover the padding limits of
 * the hash and what makes two accounts equal in a set.
 */
#include "client/users/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "client/users/auth_info.h"

namespace kd {
namespace {

std::string PlainHex(std::string_view bytes) {
  std::array<std::uint8_t, 20> digest = Hash::Sha0(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

TEST(HashTest, DigestIsSha0WrittenAsWidenedSignedBytes) {
  struct Case {
    std::string bytes;
    const char* sha0;
    std::size_t text_length;
  };
  // A text has 40 digits plus six more for each byte from 0x80 up. The digest of abc has 11 such
  // bytes, so its length is 40 + 66 = 106.
  const Case cases[] = {
      {"abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880", 106},
      {"", "f96cea198ad1dd5617ac084a3d92c6107708c0ef", 100},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "d2516ee1acfa5baf33dfc1c471e438449ef134c8", 112},
      {std::string(1'000'000, 'a'), "3232affa48628a26653b5aaa44541fd90d690603", 70},
  };
  const Hash hash;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    EXPECT_EQ(PlainHex(c.bytes), c.sha0);
    const std::string text = hash.Digest(c.bytes);
    EXPECT_EQ(text.size(), c.text_length);
    // Rebuild the text from the digest bytes: a byte from 0x80 up is FFFFFF and its two digits.
    std::string expected;
    for (std::size_t i = 0; i < 40; i += 2) {
      const std::string pair = std::string(c.sha0).substr(i, 2);
      std::string upper = pair;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      if (std::stoi(pair, nullptr, 16) >= 0x80) expected += "FFFFFF";
      expected += upper;
    }
    EXPECT_EQ(text, expected);
  }
  EXPECT_EQ(
      hash.Digest("abc"),
      "0164FFFFFFB8FFFFFFA914FFFFFFCD2A5E74FFFFFFC4FFFFFFF7FFFFFFFF082C4DFFFFFF97FFFFFFF1FFFFFFEDFFFFFFF8FFFFFF80");
}

TEST(HashTest, BlockBoundariesOfTheTailAreHandled) {
  // 55, 56 and 64 bytes put the length into the first block, a second block, and after a full block.
  std::set<std::string> seen;
  // Padding adds a marker byte and an eight-byte length, so 119 bytes fill two 64-byte blocks
  // exactly (119 + 9 = 128) and 120 spill into a third.
  for (std::size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    const std::string text = Hash().Digest(std::string(size, 'x'));
    EXPECT_GE(text.size(), 40u);
    EXPECT_LE(text.size(), 160u);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 7u) << "two lengths gave the same digest";
}

TEST(AuthInfoTest, OrderedByNameThenPasswordAsUnsignedBytesIgnoringTheLevel) {
  EXPECT_FALSE(AuthInfo("a", "p", 1) < AuthInfo("a", "p", 3));
  EXPECT_FALSE(AuthInfo("a", "p", 3) < AuthInfo("a", "p", 1));
  EXPECT_TRUE(AuthInfo("Admin", "x") < AuthInfo("admin", "a"));
  // The name decides before the password is looked at: adm sorts before admin although z sorts
  // after a.
  EXPECT_TRUE(AuthInfo("adm", "z") < AuthInfo("admin", "a"));
  EXPECT_TRUE(AuthInfo("a", "pw") < AuthInfo("a", "pwd"));
  EXPECT_TRUE(AuthInfo("z", "p") < AuthInfo("\xc3\xa9", "p")) << "bytes above 0x7F compare as unsigned";
  EXPECT_TRUE(AuthInfo("a", "z") < AuthInfo("a", "\x80"));
  const AuthInfo empty;
  EXPECT_EQ(empty.permission, 1);
  // The first two entries differ in level alone, so the set holds one of them; A differs from a in
  // case and stays.
  std::set<AuthInfo> set = {AuthInfo("a", "p", 1), AuthInfo("a", "p", 2), AuthInfo("A", "p", 2)};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace kd
