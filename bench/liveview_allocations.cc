// A counting operator new for the live view's benchmarks, which report heap allocations per shown frame.
#include "bench/liveview_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kd::bench {

std::int64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

}  // namespace kd::bench
