// A camera's error text or a remote login name on its way to a terminal or a log line: any bytes. The escaped
// text holds no control and no byte a terminal could act on, is well-formed UTF-8 without the characters that
// reorder a line or show nothing, keeps printable ASCII but the backslash as it is, and reads back to exactly
// the text it came from: no two texts log alike.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/control_characters.h"
#include "fuzz/fuzz_target.h"

using kd::fuzz::Check;

namespace {

// A character the escaping must never leave as it is: C1 controls, line and paragraph separators,
// bidirectional controls and the format characters that show nothing.
bool MustBeEscaped(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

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

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads the escaped text back, checking that every character left as it is may be left and that every
// backslash starts one of the escapes; nothing when it does not read.
std::optional<std::string> ReadBack(std::string_view escaped) {
  std::string text;
  std::size_t i = 0;
  while (i < escaped.size()) {
    const auto byte = static_cast<unsigned char>(escaped[i]);
    if (byte != '\\') {
      if (byte < 0x20 || byte == 0x7F) return std::nullopt;
      if (byte < 0x80) {
        text += static_cast<char>(byte);
        ++i;
        continue;
      }
      // A character as it is: well-formed UTF-8 that needs no escape.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      if (byte < 0xC2 || byte > 0xF4 || escaped.size() - i < length) return std::nullopt;
      char32_t c = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(escaped[i + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (next & 0x3F);
      }
      const char32_t lowest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || MustBeEscaped(c)) return std::nullopt;
      text.append(escaped.substr(i, length));
      i += length;
      continue;
    }
    if (escaped.size() - i < 2) return std::nullopt;
    const char kind = escaped[i + 1];
    if (kind == '\\' || kind == 'r' || kind == 'n') {
      text += kind == '\\' ? '\\' : kind == 'r' ? '\r' : '\n';
      i += 2;
    } else if (kind == 'x') {
      const std::optional<unsigned> value = Hex(escaped, i + 2, 2);
      if (!value) return std::nullopt;
      text += static_cast<char>(*value);
      i += 4;
    } else if (kind == 'u') {
      std::optional<unsigned> unit = Hex(escaped, i + 2, 4);
      if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
      char32_t c = *unit;
      i += 6;
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (escaped.substr(i, 2) != "\\u") return std::nullopt;
        const std::optional<unsigned> low = Hex(escaped, i + 2, 4);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        c = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      }
      if (!MustBeEscaped(c)) return std::nullopt;
      AppendUtf8(text, c);
    } else {
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = kd::EscapeControls(text);
  const std::optional<std::string> read_back = ReadBack(escaped);
  Check(read_back.has_value(), "the escaped text holds no control, no unescaped character and no stray backslash");
  Check(*read_back == text, "the escaped text reads back to the text");
  Check(escaped.size() <= 6 * text.size(), "at most six bytes for one");
  bool printable = true;
  for (const char c : text) printable = printable && c >= 0x20 && c < 0x7F && c != '\\';
  Check(!printable || escaped == text, "printable ASCII stays as it is");
  return 0;
}
