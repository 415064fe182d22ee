#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kd {

// Whether two texts are equal, for the short keys and names of lookups: up to 32 bytes are compared a word
// at a time inline (the first and last words overlap), where a call to memcmp would cost more than the
// comparison.
inline bool SameText(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto word = [](const char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  const auto half = [](const char* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (n > 32) return std::memcmp(p, q, n) == 0;
  if (n > 16) {
    return word(p) == word(q) && word(p + 8) == word(q + 8) && word(p + n - 16) == word(q + n - 16) &&
           word(p + n - 8) == word(q + n - 8);
  }
  if (n >= 8) return word(p) == word(q) && word(p + n - 8) == word(q + n - 8);
  if (n >= 4) return half(p) == half(q) && half(p + n - 4) == half(q + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace kd
