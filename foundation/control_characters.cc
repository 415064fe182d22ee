#include "foundation/control_characters.h"

#include <cstdint>
#include <cstring>

namespace kd {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// True when each of the 8 bytes is printable ASCII (0x20 to 0x7E) other than the backslash. Whole-word tests
// for a byte below a bound, for a zero byte and for the high bit, so that ordinary text is scanned a word at a
// time.
bool IsPlainWord(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  const std::uint64_t del = word ^ (kOnes * 0x7F);
  const std::uint64_t has_del = (del - kOnes) & ~del & kHigh;
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash & kHigh;
  return (below_space | has_del | has_backslash | (word & kHigh)) == 0;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, nothing past U+10FFFF)
// and its code point; 0 when the lead byte does not start one.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (next & 0x3F);
  }
  if (code_point < lowest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
  return length;
}

// Characters outside C0 that a line must not hold as they are: the C1 controls (U+0085 and U+009B among
// them), the line and paragraph separators, the marks and overrides that reorder text, and the format
// characters that show nothing, which would make two different names read alike.
bool IsEscaped(char32_t code_point) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kRanges[] = {
      {0x0080, 0x009F},    // C1 controls
      {0x00AD, 0x00AD},    // soft hyphen
      {0x061C, 0x061C},    // Arabic letter mark
      {0x180E, 0x180E},    // Mongolian vowel separator
      {0x200B, 0x200F},    // zero-width space, non-joiner and joiner, left-to-right and right-to-left marks
      {0x2028, 0x202E},    // line and paragraph separators, embeddings and overrides
      {0x2060, 0x2064},    // word joiner and the invisible operators
      {0x2066, 0x206F},    // isolates and the deprecated shaping controls
      {0xFEFF, 0xFEFF},    // zero-width no-break space (byte-order mark)
      {0xFFF9, 0xFFFB},    // interlinear annotation controls
      {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
      {0x1BCA0, 0x1BCA3},  // shorthand format controls
      {0x1D173, 0x1D17A},  // musical beam, tie, slur and phrase controls
      {0xE0001, 0xE0001},  // language tag
      {0xE0020, 0xE007F},  // tag characters
  };
  for (const Range& range : kRanges) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escape, sizeof escape);
}

void AppendUnitEscape(std::string& out, char32_t unit) {
  const char escape[] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Past U+FFFF as its UTF-16 surrogate pair, so that one form, \uHHHH, serves every character.
void AppendCodePointEscape(std::string& out, char32_t code_point) {
  if (code_point <= 0xFFFF) return AppendUnitEscape(out, code_point);
  const char32_t above = code_point - 0x10000;
  AppendUnitEscape(out, 0xD800 + (above >> 10));
  AppendUnitEscape(out, 0xDC00 + (above & 0x3FF));
}

}  // namespace

void AppendEscapedControls(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the run of characters written as they are
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && IsPlainWord(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = byte < 0x80 ? 1 : DecodeUtf8(text, i, code_point);
    if (length > 1 && !IsEscaped(code_point)) {
      i += length;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (length > 1) {
      AppendCodePointEscape(out, code_point);
    } else {
      AppendByteEscape(out, byte);  // C0, DEL, or a byte that starts no UTF-8 character
    }
    i += length > 1 ? length : 1;
    plain = i;
  }
  out.append(text.data() + plain, text.size() - plain);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedControls(out, text);
  return out;
}

}  // namespace kd
