#include "foundation/control_characters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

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

struct Range {
  char32_t first;
  char32_t last;
};

// Characters outside C0 that a line must not hold as they are, sorted and apart: the C1 controls (U+0085 and
// U+009B among them), the line and paragraph separators, the marks and overrides that reorder text, and every
// character that shows nothing (Unicode's default ignorables, the Hangul fillers, the variation selectors and
// the other format controls), which would make two different names read alike.
constexpr Range kEscapedRanges[] = {
    {0x0080, 0x009F},    // C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul choseong and jungseong fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian free variation selectors and vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner and joiner, left-to-right and right-to-left marks
    {0x2028, 0x202E},    // line and paragraph separators, embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates and the deprecated shaping controls
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte-order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFFB},    // unassigned ignorables and the interlinear annotation controls
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical beam, tie, slur and phrase controls
    {0xE0000, 0xE0FFF},  // tags, variation selectors supplement and the ignorables kept free around them
};

constexpr bool SortedAndApart(std::span<const Range> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last + 1 >= ranges[i].first)) return false;
  }
  return true;
}
static_assert(SortedAndApart(kEscapedRanges), "the binary search needs sorted ranges that neither touch nor overlap");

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

bool IsEscapedCharacter(char32_t code_point) {
  const auto after = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), code_point,
                                      [](char32_t c, const Range& range) { return c < range.first; });
  return after != std::begin(kEscapedRanges) && code_point <= std::prev(after)->last;
}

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
    if (length > 1 && !IsEscapedCharacter(code_point)) {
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
