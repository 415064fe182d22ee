#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kd {

// The legacy password digest text of older stores: SHA-0 (the first Secure Hash Algorithm, without the
// one-bit rotation that SHA-1 added) of the bytes, each of the 20 digest bytes written as an upper-case
// hex number of the byte read as a signed 8-bit value widened to 32 bits (0x0A gives "0A", 0x9C gives
// "FFFFFF9C"), so the text has 40 to 160 characters. Only read to accept old accounts once; new
// passwords use MakePasswordText. Every call keeps its state on its own stack, so threads may share one.
class Hash {
 public:
  std::string Digest(std::string_view bytes) const;

  static std::array<std::uint8_t, 20> Sha0(std::string_view bytes);
};

}  // namespace kd
