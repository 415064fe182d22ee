#pragma once

#include <string>
#include <string_view>

namespace kd {

// A text from a camera, a remote client or a file, made safe for one log line or a terminal: CR and LF are
// written as \r and \n, every other C0 control and DEL as \xHH, a byte that starts no well-formed UTF-8
// character as \xHH too, the backslash itself as \\, and as \uHHHH (a UTF-16 surrogate pair past U+FFFF) every
// character past U+007F that is not shown as it stands, by its Unicode properties (ICU's, of the installed
// Unicode version): the C1 controls, every space but U+0020, the line and paragraph separators, private-use and
// unassigned code points (so the noncharacters), every format character (the bidirectional marks,
// embeddings, overrides and isolates and the prepended concatenation marks among them), every default ignorable
// code point (so the Hangul fillers and every variation selector), and the blanks that draw nothing though
// Unicode gives them a glyph (U+2800, U+16FE4, U+1D159). So the text can neither start a line of its own, send a
// terminal an escape sequence, show itself reordered, hide a character, nor read like an escape it does not
// hold: the escaped text reads back to exactly one text. Every other character stays as it is.
void AppendEscapedControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

// Whether a well-formed character is written as \uHHHH rather than as it is; never one of ASCII, whose controls
// are written byte by byte.
bool IsEscapedCharacter(char32_t code_point);

}  // namespace kd
