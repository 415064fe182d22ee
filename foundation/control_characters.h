#pragma once

#include <string>
#include <string_view>

namespace kd {

// A text from a camera, a remote client or a file, made safe for one log line or a terminal: CR and LF are
// written as \r and \n, every other C0 control and DEL as \xHH, a byte that starts no well-formed UTF-8
// character as \xHH too, the backslash itself as \\, and as \uHHHH (a UTF-16 surrogate pair past U+FFFF) the
// characters that steer a terminal or the order a line reads in (the C1 controls U+0080 to U+009F, U+2028 and
// U+2029, the bidirectional marks, embeddings, overrides and isolates U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069) and the characters that show nothing: every default ignorable code point
// (U+00AD, U+034F, U+061C, U+115F, U+1160, U+17B4, U+17B5, U+180B to U+180F, U+200B to U+200F, U+202A to
// U+202E, U+2060 to U+206F, U+3164, U+FE00 to U+FE0F, U+FEFF, U+FFA0, U+FFF0 to U+FFF8, U+1BCA0 to U+1BCA3,
// U+1D173 to U+1D17A, U+E0000 to U+E0FFF, so the Hangul fillers and every variation selector among them) and
// the format controls U+FFF9 to U+FFFB and U+13430 to U+1343F. So the text can neither start a line of its
// own, send a terminal an escape sequence, show itself reordered, hide a character, nor read like an escape it
// does not hold: the escaped text reads back to exactly one text. Every other character stays as it is.
void AppendEscapedControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

// Whether a well-formed character past U+007F is written as \uHHHH rather than as it is.
bool IsEscapedCharacter(char32_t code_point);

}  // namespace kd
