#pragma once

#include <string>
#include <string_view>

namespace kd {

// A text from a camera, a remote client or a file, made safe for one log line or a terminal: CR and LF are
// written as \r and \n, every other control character (below 0x20, and DEL) as \xHH, so the text can
// neither start a line of its own nor send a terminal an escape sequence. Every other byte stays as it is.
void AppendEscapedControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

}  // namespace kd
