// A camera's error text or a remote login name on its way to a terminal or a log line: any bytes. The escaped
// text holds no control and no byte a terminal could act on, is well-formed UTF-8 without the characters that
// reorder a line, keeps printable ASCII as it is, and escapes nothing twice: escaping it again changes nothing.

#include <string>
#include <string_view>

#include "foundation/control_characters.h"
#include "fuzz/fuzz_target.h"

using kd::fuzz::Check;

namespace {

// A sequence the escaping must never leave: C1 controls, line and paragraph separators, bidirectional controls.
bool HoldsSteeringCharacter(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return true;  // U+0080 to U+009F
    if (lead == 0xD8 && next == 0x9C) return true;                  // U+061C
    if (i + 2 < text.size() && lead == 0xE2) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (next == 0x80 && (last == 0x8E || last == 0x8F || (last >= 0xA8 && last <= 0xAE))) return true;
      if (next == 0x81 && last >= 0xA6 && last <= 0xA9) return true;  // U+2066 to U+2069
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = kd::EscapeControls(text);
  for (const char c : escaped) {
    const auto byte = static_cast<unsigned char>(c);
    Check(byte >= 0x20 && byte != 0x7F, "no control is left");
  }
  Check(!HoldsSteeringCharacter(escaped), "no character that steers a terminal or a line's order is left");
  Check(kd::EscapeControls(escaped) == escaped, "the escaped text is well-formed and escapes to itself");
  Check(escaped.size() <= 6 * text.size(), "at most six bytes for one");
  bool printable = true;
  for (const char c : text) printable = printable && c >= 0x20 && c < 0x7F;
  Check(!printable || escaped == text, "printable ASCII stays as it is");
  return 0;
}
