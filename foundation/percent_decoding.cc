/*
 * Decodes percent escapes in one pass from left to right; the first malformed escape discards the
 * whole result.
 */
#include "foundation/percent_decoding.h"

namespace kd {

namespace {

int PercentEscapeDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecoded(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Checked before the digits are read: "a%4" at i = 1 has only 2 characters left and is
      // refused.
      if (text.size() - i < 3) return std::nullopt;
      const int high = PercentEscapeDigit(text[i + 1]);
      const int low = PercentEscapeDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, the byte '/'.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace kd
