#pragma once

#include <cstdint>

namespace kd::bench {

// Heap allocations through operator new in this benchmark executable so far.
std::int64_t Allocations();

}  // namespace kd::bench
