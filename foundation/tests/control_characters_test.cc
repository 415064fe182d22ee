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
      // Well-formed UTF-8 of every length stays, from Latin through CJK to an emoji, also at a word's end.
      {"caf\xc3\xa9 \xe5\x90\x8d\xe5\x89\x8d \xf0\x9f\x93\xb7",
       "caf\xc3\xa9 \xe5\x90\x8d\xe5\x89\x8d \xf0\x9f\x93\xb7"},
      {"abcdefg\xd0\x96", "abcdefg\xd0\x96"},
      // The C1 controls as characters: CSI (U+009B) opens an escape sequence, NEL (U+0085) a line.
      {"login \xc2\x9b"
       "31m",
       "login \\u009B31m"},
      {"a\xc2\x85"
       "b\xc2\x80\xc2\x9f",
       "a\\u0085b\\u0080\\u009F"},
      // Line and paragraph separators, and everything that reorders a line as it is shown.
      {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\u2028two\\u2029"},
      {"user\xe2\x80\xaegpj.exe", "user\\u202Egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200E\\u200F\\u061C"},
      // The format characters that show nothing, which would make "adm<U+200B>in" read as "admin".
      {"adm\xe2\x80\x8bin", "adm\\u200Bin"},
      {"\xef\xbb\xbf\xe2\x81\xa0\xc2\xad\xe2\x80\x8c\xe2\x80\x8d\xe1\xa0\x8e",
       "\\uFEFF\\u2060\\u00AD\\u200C\\u200D\\u180E"},
      {"\xe2\x81\xa1\xe2\x81\xa4\xe2\x81\xaa\xe2\x81\xaf\xef\xbf\xb9\xef\xbf\xbb",
       "\\u2061\\u2064\\u206A\\u206F\\uFFF9\\uFFFB"},
      // Past U+FFFF as surrogate pairs: a tag letter, the language tag, a musical beam control, an Egyptian and
      // a shorthand format control.
      {"a\xf3\xa0\x81\x81\xf3\xa0\x80\x81\xf0\x9d\x85\xb3\xf0\x93\x90\xb0\xf0\x9b\xb2\xa0",
       "a\\uDB40\\uDC41\\uDB40\\uDC01\\uD834\\uDD73\\uD80D\\uDC30\\uD82F\\uDCA0"},
      // The Hangul fillers show nothing either: "adm<U+3164>in" would read as "admin".
      {"adm\xe3\x85\xa4in", "adm\\u3164in"},
      {"\xe1\x85\x9f\xe1\x85\xa0\xef\xbe\xa0", "\\u115F\\u1160\\uFFA0"},
      // The other default ignorables: the combining grapheme joiner, the Khmer inherent vowels, the unassigned
      // U+2065 and U+FFF0 to U+FFF8.
      {"\xcd\x8f\xe1\x9e\xb4\xe1\x9e\xb5\xe2\x81\xa5\xef\xbf\xb0\xef\xbf\xb8",
       "\\u034F\\u17B4\\u17B5\\u2065\\uFFF0\\uFFF8"},
      // Every variation selector, also the one that asks for an emoji's picture: the heart before it stays.
      {"\xe1\xa0\x8b\xe1\xa0\x8c\xe1\xa0\x8d\xe1\xa0\x8f\xef\xb8\x80\xef\xb8\x8f",
       "\\u180B\\u180C\\u180D\\u180F\\uFE00\\uFE0F"},
      {"\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x9d\xa4\\uFE0F"},
      // The ignorables of plane 14 as surrogate pairs: its first code point, an unassigned one between the tags
      // and the selectors, the first and last variation selector of the supplement, the last of the block.
      {"a\xf3\xa0\x80\x80\xf3\xa0\x82\x80\xf3\xa0\x84\x80\xf3\xa0\x87\xaf\xf3\xa0\xbf\xbf",
       "a\\uDB40\\uDC00\\uDB40\\uDC80\\uDB40\\uDD00\\uDB40\\uDDEF\\uDB43\\uDFFF"},
      // Their neighbours are ordinary text: U+00A0, U+00AC, U+00AE, U+180A, U+1810, U+200A, U+2027, U+202F,
      // U+2070, U+061B, U+FEFC, U+FFFC, U+13440, U+1BCA4, U+1D172, U+1D17B, U+DFFFF, U+E1000.
      {"\xc2\xa0\xc2\xac\xc2\xae\xe1\xa0\x8a\xe1\xa0\x90\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xd8\x9b",
       "\xc2\xa0\xc2\xac\xc2\xae\xe1\xa0\x8a\xe1\xa0\x90\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xd8\x9b"},
      {"\xef\xbb\xbc\xef\xbf\xbc\xf0\x93\x91\x80\xf0\x9b\xb2\xa4\xf0\x9d\x85\xb2\xf0\x9d\x85\xbb\xf3\x9f\xbf\xbf\xf3"
       "\xa1\x80\x80",
       "\xef\xbb\xbc\xef\xbf\xbc\xf0\x93\x91\x80\xf0\x9b\xb2\xa4\xf0\x9d\x85\xb2\xf0\x9d\x85\xbb\xf3\x9f\xbf\xbf\xf3"
       "\xa1\x80\x80"},
      // And of the new ranges: U+034E, U+0350, U+115E, U+1161, U+17B3, U+17B6, U+3163, U+3165, U+FDFF, U+FE10,
      // U+FF9F, U+FFA1, U+FFEE.
      {"\xcd\x8e\xcd\x90\xe1\x85\x9e\xe1\x85\xa1\xe1\x9e\xb3\xe1\x9e\xb6\xe3\x85\xa3\xe3\x85\xa5\xef\xb7\xbf\xef\xb8"
       "\x90\xef\xbe\x9f\xef\xbe\xa1\xef\xbf\xae",
       "\xcd\x8e\xcd\x90\xe1\x85\x9e\xe1\x85\xa1\xe1\x9e\xb3\xe1\x9e\xb6\xe3\x85\xa3\xe3\x85\xa5\xef\xb7\xbf\xef\xb8"
       "\x90\xef\xbe\x9f\xef\xbe\xa1\xef\xbf\xae"},
      // A name that spells an escape is told apart from the control it spells: the backslash is escaped too.
      {"cam\\x1B", "cam\\\\x1B"},
      {"cam\x1b", "cam\\x1B"},
      {"C:\\Photos\\u202E", "C:\\\\Photos\\\\u202E"},
      {"abcdefg\\abcdefgh\\", "abcdefg\\\\abcdefgh\\\\"},
      // Bytes that are no UTF-8, each on its own: a raw 0x9B (CSI in 8-bit terminals), a lone lead or
      // continuation byte, a cut sequence, overlong forms, a surrogate, a code point past U+10FFFF.
      {"raw \x9b"
       "31m",
       "raw \\x9B31m"},
      {"\xff \x80 \xc3", "\\xFF \\x80 \\xC3"},
      {"\xe2\x80"
       "ab",
       "\\xE2\\x80ab"},
      {"\xc0\xaf\xe0\x80\xaf\xc1\xbf", "\\xC0\\xAF\\xE0\\x80\\xAF\\xC1\\xBF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80\xf5", "\\xF4\\x90\\x80\\x80\\xF5"},
      // A C1 control spelled overlong is no character either.
      {"\xe0\x82\x9b", "\\xE0\\x82\\x9B"},
      // A control at every place of a word, so the word-at-a-time scan misses none.
      {"abcdefg\nabcdefgh\x1b", "abcdefg\\nabcdefgh\\x1B"},
      {"\nabcdefghijklmnop\r", "\\nabcdefghijklmnop\\r"},
      {"abcdefgh\xc2\x9b"
       "abcdef",
       "abcdefgh\\u009Babcdef"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.escaped;
    std::string out = "kept ";
    AppendEscapedControls(out, c.text);
    EXPECT_EQ(out, "kept " + c.escaped);
  }
  // Every single byte, repeated past a word: printable ASCII but the backslash stays, everything else is
  // escaped byte by byte, and nothing a terminal acts on is left.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string escaped = EscapeControls(std::string(9, static_cast<char>(byte)));
    const bool printable = byte >= 0x20 && byte < 0x7F;
    EXPECT_EQ(escaped.find_first_of("\r\n\x1b\x9b"s + '\0'), std::string::npos) << byte;
    EXPECT_EQ(escaped.size(),
              printable && byte != '\\' ? 9u : (byte == '\r' || byte == '\n' || byte == '\\' ? 18u : 36u))
        << byte;
  }
}

}  // namespace
}  // namespace kd
