#include "foundation/control_characters.h"

#include <unicode/uchar.h>

#include <algorithm>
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

// Blanks that draw nothing in common fonts though Unicode gives them a glyph's category, so neither their
// category nor Default_Ignorable_Code_Point catches them: the braille pattern blank, the Khitan small script
// filler and the musical null notehead. "adm<U+16FE4>in" would read as "admin". Sorted.
constexpr char32_t kBlanks[] = {0x2800, 0x16FE4, 0x1D159};
static_assert(std::ranges::is_sorted(kBlanks));

// Categories that are never shown as they stand: controls (C1 among them), format characters, surrogates,
// private use, unassigned code points (the noncharacters among them), and every space but U+0020 and the line
// and paragraph separators, which would make two names read alike or start a line of their own. Every format
// character counts, the prepended concatenation marks (U+0600 and its kin) too: each of them changes how the
// characters after it are shown.
constexpr std::uint32_t kEscapedCategories = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK |
                                             U_GC_ZS_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK;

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
  if (code_point < 0x80 || code_point > 0x10FFFF) return false;
  const auto c = static_cast<UChar32>(code_point);
  const std::uint32_t category = U_GET_GC_MASK(c);
  if ((category & kEscapedCategories) != 0) return true;
  // The Hangul fillers and every variation selector are default ignorable.
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || std::ranges::binary_search(kBlanks, code_point);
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
