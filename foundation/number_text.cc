/*
 * Formats an unsigned 64-bit number on the stack, then builds the pooled string from exactly the
 * digits written.
 */
#include "foundation/number_text.h"

#include <charconv>

namespace kd {

PooledString NumberToText(std::uint64_t number, int base) {
  if (base != 8 && base != 16) base = 10;
  char digits[24];  // 64 bits in octal take 22
  const auto result = std::to_chars(digits, digits + sizeof digits, number, base);
  return PooledString(digits, result.ptr);
}

}  // namespace kd
