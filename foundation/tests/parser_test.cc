/*
 * Runs Parser over short texts and checks which pieces it yields and what text it keeps. SplitAll
 * drives Next until it returns false, collecting the tokens, and the case table compares them with
 * the remaining text. The last test goes on with one parser after a failed Next, giving it a new
 * text and separator.
 */
#include "foundation/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

struct Split {
  std::vector<std::string> tokens;
  std::string last;  // the text once Next has said no
};

// Next shortens the parser's own text as it goes, so after each success the rest it hands out must
// equal Text().
Split SplitAll(const std::string& text, const std::string& separator) {
  Parser parser(text, separator);
  Split split;
  std::string token = "untouched", rest;
  while (parser.Next(token, rest)) {
    split.tokens.push_back(token);
    EXPECT_EQ(rest, parser.Text());
  }
  split.last = parser.Text();
  return split;
}

TEST(ParserTest, SplitsOnePieceAtATime) {
  struct Case {
    std::string text, separator;
    std::vector<std::string> tokens;
    std::string last;
  };
  const Case cases[] = {
      {"x=1", "=", {"x"}, "1"},    {"a&b&c", "&", {"a", "b"}, "c"}, {"=1", "=", {""}, "1"},
      {"x=", "=", {"x"}, ""},      {"a&&b", "&", {"a", ""}, "b"},   {"abc", "&", {}, "abc"},
      {"", "&", {}, ""},           {"a&b", "", {}, "a&b"},  // an empty separator is never found
      {"x<>y", "<>", {"x"}, ">y"},                          // one character is skipped whatever the separator's length
  };
  for (const Case& c : cases) {
    const Split split = SplitAll(c.text, c.separator);
    EXPECT_EQ(split.tokens, c.tokens) << c.text;
    EXPECT_EQ(split.last, c.last) << c.text;
  }
}

TEST(ParserTest, FailedNextLeavesTheOutputsAndNewTextAndSeparatorTakeOver) {
  Parser parser("x=1", "=");
  std::string token, rest;
  ASSERT_TRUE(parser.Next(token, rest));
  EXPECT_EQ(token, "x");
  EXPECT_EQ(rest, "1");
  // The remaining "1" holds no "=", so this call fails and must leave token and rest as the first
  // call set them.
  EXPECT_FALSE(parser.Next(token, rest));
  EXPECT_EQ(token, "x");
  EXPECT_EQ(rest, "1");

  parser.SetText("GET /a?b HTTP");
  parser.SetSeparator("?");
  ASSERT_TRUE(parser.Next(token, rest));
  EXPECT_EQ(token, "GET /a");
  EXPECT_EQ(rest, "b HTTP");
}

}  // namespace
}  // namespace kd
