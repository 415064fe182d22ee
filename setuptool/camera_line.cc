/*
 * Builds one camera's text for the fixed-column list and converts UTF-8 descriptions for it.
 * CameraLineText appends fields from left to right and pads between them, so each step depends on
 * the length reached so far. Text that overruns a column is kept and pushes what follows to the
 * right.
 */
#include "setuptool/camera_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "settings/camera_types/camera_model.h"
#include "setuptool/model_names.h"

namespace kd {

namespace {

constexpr std::size_t kStateColumn = 45;
constexpr std::size_t kDescriptionColumn = 83;
constexpr std::size_t kDescriptionLimit = 511;
constexpr std::size_t kEmptyDescription = 512;

void PadTo(std::u16string& line, std::size_t column) {
  if (line.size() < column) line.append(column - line.size(), u' ');
}

// Widens byte by byte, so it suits ASCII only; descriptions go through WidenUtf8 instead.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

bool IsQuovant(std::string_view producer_name) {
  std::string lower(producer_name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "quovant";
}

}  // namespace

std::u16string WidenUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // impossible lead.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kMinimum[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out.push_back(u'\uFFFD');
      // Only one byte is skipped, so a valid character right after a broken sequence still gets
      // decoded. A cut-off E2 82 gives two U+FFFD.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Splits the 20 bits left into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

std::u16string CameraLineText(const CameraLine& line, int language, std::string_view producer_name,
                              const std::u16string& state_text) {
  const CameraInfo& camera = line.camera;
  std::u16string text = camera.present ? u" " : u"X";
  // Pads the number to three places: mark, number and four blanks then fill columns 0 to 7, and
  // the MAC starts at 8.
  if (line.line_number < 10) {
    text += u"  ";
  } else if (line.line_number < 100) {
    text += u" ";
  }
  text += Ascii(std::to_string(line.line_number)) + u"    " + Ascii(camera.mac.ToString()) + u"   " +
          Ascii(camera.ip.ToString());
  PadTo(text, kStateColumn);
  text += state_text;
  if (line.full && camera.model != CAMERA_MODEL{0}) {
    // With the two blanks appended next, the model starts at 64, or 66 for the untranslated
    // language. Those blanks still separate the fields when the state text runs past the padding
    // column.
    PadTo(text, language == kUntranslatedLanguage ? 64 : 62);
    const bool flags = IsQuovant(producer_name);
    text += u"  " + Ascii(camseeder::GetModelText(camera.model, flags && camera.autoIris, flags && camera.mSuffix)) +
            u"/" + Ascii(std::to_string(static_cast<std::uint32_t>(camera.version)));
  }
  PadTo(text, kDescriptionColumn);
  if (camera.description.empty()) {
    text.append(kEmptyDescription, u' ');
  } else {
    std::u16string description = WidenUtf8(camera.description);
    // The limit counts UTF-16 units, so it is applied after the conversion, not to the UTF-8
    // bytes.
    if (description.size() > kDescriptionLimit) description.resize(kDescriptionLimit);
    text += description;
  }
  return text;
}

}  // namespace kd
