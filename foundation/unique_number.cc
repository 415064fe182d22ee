/*
 * fetch_add returns the old value, hence the added one.
 */
#include "foundation/unique_number.h"

namespace kd {

std::uint64_t UniqueNumber::Next() noexcept { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace kd
