// A camera's error text or a remote login name on its way to a terminal or a log line: any bytes. The escaped
// text holds no control and no byte a terminal could act on, is well-formed UTF-8 without a character that
// reorders a line, shows nothing or is not shown as it stands, keeps printable ASCII but the backslash as it is,
// and reads back to exactly the text it came from: no two texts log alike.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/control_characters.h"
#include "fuzz/fuzz_target.h"

using kd::fuzz::Check;

namespace {

std::optional<unsigned> Hex(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() - at < digits) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const char c = text[i];
    // Upper case only: one spelling for each escape.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value;
}

// The length of the well-formed UTF-8 character at `at` and its code point; 0 when none starts there.
std::size_t Utf8At(std::string_view text, std::size_t at, char32_t& c) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || text.size() - at < length) return 0;
  c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  const char32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// Whether the escaped text reads back to exactly `text`: every character left as it is may be left, every
// backslash starts one of the escapes, and each escape stands for what the text holds at that place. Which
// characters are written as \uHHHH is IsEscapedCharacter's set, pinned by the unit test's table; here every
// character must go the way that set says, so that each text has one spelling.
bool ReadsBackTo(std::string_view escaped, std::string_view text) {
  std::size_t i = 0;  // in the escaped text
  std::size_t t = 0;  // in the text
  while (i < escaped.size()) {
    const auto byte = static_cast<unsigned char>(escaped[i]);
    if (byte != '\\') {
      if (byte < 0x20 || byte == 0x7F) return false;
      char32_t c = byte;
      const std::size_t length = byte < 0x80 ? 1 : Utf8At(escaped, i, c);
      if (length == 0 || kd::IsEscapedCharacter(c) || escaped.substr(i, length) != text.substr(t, length)) return false;
      i += length;
      t += length;
      continue;
    }
    if (escaped.size() - i < 2 || t >= text.size()) return false;
    const char kind = escaped[i + 1];
    if (kind == '\\' || kind == 'r' || kind == 'n') {
      if (text[t] != (kind == '\\' ? '\\' : kind == 'r' ? '\r' : '\n')) return false;
      i += 2;
      ++t;
    } else if (kind == 'x') {
      const std::optional<unsigned> value = Hex(escaped, i + 2, 2);
      if (!value || static_cast<unsigned char>(text[t]) != *value) return false;
      i += 4;
      ++t;
    } else if (kind == 'u') {
      const std::optional<unsigned> unit = Hex(escaped, i + 2, 4);
      if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
      char32_t c = *unit;
      i += 6;
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (escaped.substr(i, 2) != "\\u") return false;
        const std::optional<unsigned> low = Hex(escaped, i + 2, 4);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
        c = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      }
      char32_t original = 0;
      const std::size_t length = Utf8At(text, t, original);
      if (!kd::IsEscapedCharacter(c) || length == 0 || original != c) return false;
      t += length;
    } else {
      return false;
    }
  }
  return t == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = kd::EscapeControls(text);
  Check(ReadsBackTo(escaped, text),
        "the escaped text holds no control, no unescaped character and no stray backslash, and reads back to the "
        "text");
  Check(escaped.size() <= 6 * text.size(), "at most six bytes for one");
  bool printable = true;
  for (const char c : text) printable = printable && c >= 0x20 && c < 0x7F && c != '\\';
  Check(!printable || escaped == text, "printable ASCII stays as it is");
  return 0;
}
