#include "foundation/control_characters.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace kd {
namespace {

using namespace std::string_literals;

std::string Text(std::u8string_view text) { return std::string(text.begin(), text.end()); }

std::string Utf8(char32_t c) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  return std::string(bytes, static_cast<std::size_t>(length));
}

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
      // Their neighbours are ordinary text: U+00AC, U+00AE, U+180A, U+1810, U+2027, U+2030, U+2070, U+061B, U+FEFC,
      // U+FFFC, U+13440, U+1BC9F, U+1D172, U+1D17B.
      {"\xc2\xac\xc2\xae\xe1\xa0\x8a\xe1\xa0\x90\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\xb0\xd8\x9b",
       "\xc2\xac\xc2\xae\xe1\xa0\x8a\xe1\xa0\x90\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\xb0\xd8\x9b"},
      {"\xef\xbb\xbc\xef\xbf\xbc\xf0\x93\x91\x80\xf0\x9b\xb2\x9f\xf0\x9d\x85\xb2\xf0\x9d\x85\xbb",
       "\xef\xbb\xbc\xef\xbf\xbc\xf0\x93\x91\x80\xf0\x9b\xb2\x9f\xf0\x9d\x85\xb2\xf0\x9d\x85\xbb"},
      // And of the new ranges: U+034E, U+0350, U+115E, U+1161, U+17B3, U+17B6, U+3163, U+3165, U+FDFF, U+FE10,
      // U+FF9F, U+FFA1, U+FFEE.
      {"\xcd\x8e\xcd\x90\xe1\x85\x9e\xe1\x85\xa1\xe1\x9e\xb3\xe1\x9e\xb6\xe3\x85\xa3\xe3\x85\xa5\xef\xb7\xbf\xef\xb8"
       "\x90\xef\xbe\x9f\xef\xbe\xa1\xef\xbf\xae",
       "\xcd\x8e\xcd\x90\xe1\x85\x9e\xe1\x85\xa1\xe1\x9e\xb3\xe1\x9e\xb6\xe3\x85\xa3\xe3\x85\xa5\xef\xb7\xbf\xef\xb8"
       "\x90\xef\xbe\x9f\xef\xbe\xa1\xef\xbf\xae"},
      // The blanks that draw nothing though they are no format character: "adm<U+16FE4>in" would read as "admin".
      {Text(u8"adm\U00016FE4in"), "adm\\uD81B\\uDFE4in"},
      {Text(u8"a\u2800b\U0001D159c"), "a\\u2800b\\uD834\\uDD59c"},
      // Every space but U+0020.
      {Text(u8"a b\u00A0c\u1680d\u2000e\u200Af\u202Fg\u205Fh\u3000i"),
       "a b\\u00A0c\\u1680d\\u2000e\\u200Af\\u202Fg\\u205Fh\\u3000i"},
      // Private use, in the BMP and in planes 15 and 16.
      {Text(u8"\uE000\uF8FF\U000F0000\U0010FFFD"), "\\uE000\\uF8FF\\uDB80\\uDC00\\uDBFF\\uDFFD"},
      // Unassigned code points, also beside the ranges above: U+0378, U+1BCA4, U+40000, U+DFFFF, U+E1000.
      {Text(u8"\u0378\U0001BCA4\U00040000\U000DFFFF\U000E1000"),
       "\\u0378\\uD82F\\uDCA4\\uD8C0\\uDC00\\uDB3F\\uDFFF\\uDB44\\uDC00"},
      // Noncharacters: the block in Arabic presentation forms, the last two of the BMP, of plane 1 and of plane 16.
      {Text(u8"\uFDD0\uFDEF\uFFFE\uFFFF\U0001FFFE\U0010FFFF"),
       "\\uFDD0\\uFDEF\\uFFFE\\uFFFF\\uD83F\\uDFFE\\uDBFF\\uDFFF"},
      // Their neighbours stay: U+27FF, U+2801, U+16FE3, U+16FF0, U+1D158, U+1D15A, U+1681, U+205E, U+3001, U+F900.
      {Text(u8"\u27FF\u2801\U00016FE3\U00016FF0\U0001D158\U0001D15A\u1681\u205E\u3001\uF900"),
       Text(u8"\u27FF\u2801\U00016FE3\U00016FF0\U0001D158\U0001D15A\u1681\u205E\u3001\uF900")},
      // The prepended concatenation marks are format characters too: each changes how the digits after it are
      // shown. The Arabic number signs, end of ayah, the Syriac abbreviation mark, the disputed end of ayah
      // and the two Kaithi number signs; the digits and the letters beside them stay.
      {Text(u8"\u0600\u0661\u0662 \u0601\u0602\u0603\u0604\u0605 \u06DD\u0663"),
       Text(u8"\\u0600\u0661\u0662 \\u0601\\u0602\\u0603\\u0604\\u0605 \\u06DD\u0663")},
      {Text(u8"\u0710\u070F\u0711 \u08E2\u08E3 \U000110BD\U000110CD\U000110BC\U000110BE"),
       Text(u8"\u0710\\u070F\u0711 \\u08E2\u08E3 \\uD804\\uDCBD\\uD804\\uDCCD\U000110BC\U000110BE")},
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

// Whatever Unicode version the library brings, these stay escaped, each character whole: the C1 controls, the
// line and paragraph separators, the spaces, the marks and overrides that reorder a line, everything that
// shows nothing (the default ignorables of today, the Hangul fillers, every variation selector, the format
// controls and the blanks) and the prepended concatenation marks.
TEST(EscapeControlsTest, EveryCharacterThatSteersALineOrShowsNothingIsEscapedWhole) {
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},     {0x115F, 0x1160},
      {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},     {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},     {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},     {0xFFF0, 0xFFFB},
      {0xFFFE, 0xFFFF},   {0x13430, 0x1343F}, {0x16FE4, 0x16FE4}, {0x1BCA0, 0x1BCA3},   {0x1D159, 0x1D159},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0xF0000}, {0x10FFFE, 0x10FFFF}, {0x0600, 0x0605},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},     {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}};
  for (const auto& [first, last] : ranges) {
    for (char32_t c = first; c <= last; ++c) {
      const auto number = static_cast<std::uint32_t>(c);
      EXPECT_TRUE(IsEscapedCharacter(c)) << std::hex << number;
      char expected[32];
      if (c < 0x10000) {
        std::snprintf(expected, sizeof expected, "\\u%04X", number);
      } else {
        std::snprintf(expected, sizeof expected, "\\u%04X\\u%04X", 0xD800 + ((number - 0x10000) >> 10),
                      0xDC00 + (number & 0x3FF));
      }
      EXPECT_EQ(EscapeControls(Utf8(c)), expected) << std::hex << number;
    }
  }
}

// Every format character of the library's Unicode version, whatever else its properties say.
TEST(EscapeControlsTest, EveryFormatCharacterIsEscaped) {
  int format_characters = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (u_charType(c) != U_FORMAT_CHAR) continue;
    ++format_characters;
    EXPECT_TRUE(IsEscapedCharacter(static_cast<char32_t>(c))) << std::hex << c;
    EXPECT_EQ(EscapeControls(Utf8(static_cast<char32_t>(c))).rfind("\\u", 0), 0u) << std::hex << c;
  }
  // Over a hundred in every Unicode version since 2010 (the tags alone are 97), so the walk saw them.
  EXPECT_GT(format_characters, 100);
}

}  // namespace
}  // namespace kd
