#pragma once

#include <string>
#include <string_view>

#include "setuptool/setup_view.h"

namespace kd {

// Language code of the untranslated texts, whose state column is two characters wider.
inline constexpr int kUntranslatedLanguage = 5;

// The camera list's fixed-column line: mark, number, MAC at column 8, address at 28, the state from 45,
// on full lines the model and version, the description from 83. The model text uses the camera's
// auto-iris and mini flags only for the producer "quovant".
std::u16string CameraLineText(const CameraLine& line, int language, std::string_view producer_name,
                              const std::u16string& state_text);

// UTF-8 to UTF-16; a byte that starts no valid sequence gives U+FFFD.
std::u16string WidenUtf8(std::string_view text);

}  // namespace kd
