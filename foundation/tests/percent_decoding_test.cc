/*
 * Checks PercentDecoded against a table of texts, comparing whole optional results. A malformed
 * escape anywhere must refuse the entire text, so "ok%-1" gives no value rather than "ok".
 */
#include "foundation/percent_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kd {
namespace {

struct PercentCase {
  std::string_view text;
  // When set, "+" decodes to a blank; an escaped plus, "%2B", still yields "+".
  bool plus_is_blank;
  // nullopt stands for refusal, which differs from the empty string that an empty text decodes to.
  std::optional<std::string> decoded;
};

TEST(PercentDecodedTest, DecodesEachEscapeOnceAndRefusesAMalformedOne) {
  const PercentCase cases[] = {
      {"", false, ""},
      {"plain", false, "plain"},
      {"a%3Ab%40c%2f", false, "a:b@c/"},
      {"%25", false, "%"},
      {"%2541", false, "%41"},  // once: the decoded "%" begins no second escape
      {"%00x", false, std::string("\0x", 2)},
      {"%ff%FF", false, "\xff\xff"},
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"ab%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"%4g", false, std::nullopt},
      {"%g4", false, std::nullopt},
      {"ok%-1", true, std::nullopt},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(PercentDecoded(c.text, c.plus_is_blank), c.decoded) << c.text << " plus " << c.plus_is_blank;
  }
}

}  // namespace
}  // namespace kd
