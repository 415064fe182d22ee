#include "foundation/control_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

using namespace std::string_literals;

TEST(EscapeControlsTest, ControlCharactersBecomeVisibleAndNothingElseChanges) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, longer than one word of eight bytes", "plain text, longer than one word of eight bytes"},
      // A camera's error text that would forge a log line and recolour the terminal.
      {"denied\x1b[31m\r\n1. forged\0end"s, "denied\\x1B[31m\\r\\n1. forged\\x00end"},
      {"\t\x01\x1f\x7f", "\\x09\\x01\\x1F\\x7F"},
      // UTF-8 and a lone high byte stay: only C0 and DEL are controls here.
      {"caf\xc3\xa9 \xff \x80", "caf\xc3\xa9 \xff \x80"},
      // A control at every place of a word, so the word-at-a-time scan misses none.
      {"abcdefg\nabcdefgh\x1b", "abcdefg\\nabcdefgh\\x1B"},
      {"\nabcdefghijklmnop\r", "\\nabcdefghijklmnop\\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.escaped;
    std::string out = "kept ";
    AppendEscapedControls(out, c.text);
    EXPECT_EQ(out, "kept " + c.escaped);
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string escaped = EscapeControls(std::string(9, static_cast<char>(byte)));
    const bool control = byte < 0x20 || byte == 0x7F;
    EXPECT_EQ(escaped.find_first_of("\r\n\x1b"s + '\0'), std::string::npos) << byte;
    EXPECT_EQ(escaped.size(), control ? (byte == '\r' || byte == '\n' ? 18u : 36u) : 9u) << byte;
  }
}

}  // namespace
}  // namespace kd
