#pragma once

#include <atomic>
#include <cstdint>

namespace kd {

// Hands out increasing numbers, each exactly once, from any thread. Counts in 64 bits, so it never
// wraps in the life of a process.
class UniqueNumber {
 public:
  explicit UniqueNumber(std::uint64_t start = 0) noexcept : counter_(start) {}
  UniqueNumber(const UniqueNumber&) = delete;
  UniqueNumber& operator=(const UniqueNumber&) = delete;

  // The first call returns start + 1.
  std::uint64_t Next() noexcept;

 private:
  std::atomic<std::uint64_t> counter_;
};

}  // namespace kd
