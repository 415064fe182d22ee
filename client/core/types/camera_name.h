#pragma once

#include <string>
#include <string_view>

namespace kd {

// The stored form of a camera name (cmNAME): every byte of its UTF-16 text in memory order, low byte of
// each code unit first, as two lower-case hexadecimal digits: "A" is "4100". A null text gives "".
std::string WideToHexText(const char16_t* text);

// The name a stored text encodes. A length that is no multiple of 4, or any two-character piece that is
// not exactly two hexadecimal digits (either case; no sign, blank or prefix), gives an empty text.
std::u16string HexTextToWide(std::string_view text);

}  // namespace kd
