#pragma once

#include <string>
#include <string_view>

namespace kd {

// A text from a camera, a remote client or a file, made safe for one log line or a terminal: CR and LF are
// written as \r and \n, every other C0 control and DEL as \xHH, a byte that starts no well-formed UTF-8
// character as \xHH too, and the characters that steer a terminal or the order a line reads in (the C1
// controls U+0080 to U+009F, U+2028 and U+2029, the bidirectional marks, embeddings, overrides and isolates
// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069) as \uHHHH. So the text can neither start a
// line of its own, send a terminal an escape sequence, nor show itself reordered. Every other character stays
// as it is.
void AppendEscapedControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

}  // namespace kd
