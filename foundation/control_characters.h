#pragma once

#include <string>
#include <string_view>

namespace kd {

// A text from a camera, a remote client or a file, made safe for one log line or a terminal: CR and LF are
// written as \r and \n, every other C0 control and DEL as \xHH, a byte that starts no well-formed UTF-8
// character as \xHH too, the backslash itself as \\, and as \uHHHH (a UTF-16 surrogate pair past U+FFFF) the
// characters that steer a terminal or the order a line reads in (the C1 controls U+0080 to U+009F, U+2028 and
// U+2029, the bidirectional marks, embeddings, overrides and isolates U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069) and the format characters that show nothing (U+00AD, U+180E, U+200B to U+200D,
// U+2060 to U+2064, U+206A to U+206F, U+FEFF, U+FFF9 to U+FFFB, U+13430 to U+1343F, U+1BCA0 to U+1BCA3,
// U+1D173 to U+1D17A, U+E0001 and U+E0020 to U+E007F). So the text can neither start a line of its own, send a
// terminal an escape sequence, show itself reordered, hide a character, nor read like an escape it does not
// hold: the escaped text reads back to exactly one text. Every other character stays as it is.
void AppendEscapedControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

}  // namespace kd
