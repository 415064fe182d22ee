#include "foundation/control_characters.h"

#include <cstdint>
#include <cstring>

namespace kd {

namespace {

// True when none of the 8 bytes is a control character (below 0x20, or 0x7F). Whole-word tests for a byte
// below a bound and for a zero byte, so that ordinary text is scanned a word at a time.
bool IsPlainWord(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  const std::uint64_t del = word ^ (kOnes * 0x7F);
  const std::uint64_t has_del = (del - kOnes) & ~del & kHigh;
  return (below_space | has_del) == 0;
}

}  // namespace

void AppendEscapedControls(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t plain = 0;  // start of the run of characters written as they are
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && IsPlainWord(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i++]);
    if (byte >= 0x20 && byte != 0x7F) continue;
    out.append(text.data() + plain, i - 1 - plain);
    plain = i;
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else {
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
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
