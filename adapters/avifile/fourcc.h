#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kd {

// Four ASCII characters, the first in the lowest byte ("MSVC" is 0x4356534D).
using FourCC = std::uint32_t;

constexpr FourCC MakeFourCC(std::string_view text) {
  FourCC value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
    value |= static_cast<FourCC>(c) << (8 * i);
  }
  return value;
}

inline std::string FourCCText(FourCC value) {
  std::string text(4, ' ');
  for (std::size_t i = 0; i < 4; ++i) text[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return text;
}

}  // namespace kd
