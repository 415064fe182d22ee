/*
 * Converts camera names between UTF-16 text and the hexadecimal form they are stored in. Both
 * directions put the low byte first, so one undoes the other: U+0416 becomes "1604", and decoding
 * gives 22 + 256 * 4 = 1046, which is 0x0416.
 */
#include "client/core/types/camera_name.h"

namespace kd {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// 0 to 15, or -1 for anything that is not a hexadecimal digit.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte two digits give, or -1.
int ByteValue(char high, char low) {
  const int h = DigitValue(high);
  const int l = DigitValue(low);
  // Both digits are checked before they are combined, since "1g" would otherwise give 16 - 1 = 15,
  // a plausible byte.
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

void AppendByte(std::string& text, unsigned byte) {
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0xF];
}

}  // namespace

std::string WideToHexText(const char16_t* text) {
  std::string hex;
  if (text == nullptr) return hex;
  for (; *text != u'\0'; ++text) {
    const auto unit = static_cast<unsigned>(*text);
    AppendByte(hex, unit & 0xFF);
    AppendByte(hex, unit >> 8);
  }
  return hex;
}

std::u16string HexTextToWide(std::string_view text) {
  std::u16string wide;
  if (text.size() % 4 != 0) return wide;
  wide.reserve(text.size() / 4);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const int low = ByteValue(text[i], text[i + 1]);
    const int high = ByteValue(text[i + 2], text[i + 3]);
    // One bad piece discards the characters already decoded.
    if (low < 0 || high < 0) return {};
    wide += static_cast<char16_t>(low + 256 * high);
  }
  return wide;
}

}  // namespace kd
