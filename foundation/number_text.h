#pragma once

#include <cstdint>

#include "foundation/pool.h"

namespace kd {

// The number as unsigned text: octal for base 8, lower-case hexadecimal for 16, decimal for any other.
PooledString NumberToText(std::uint64_t number, int base);

}  // namespace kd
