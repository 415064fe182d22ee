/*
 * Grows pools by whole chunks, threads the new elements onto the free list, and frees the chunk
 * chain with the pool. PoolSet finds a pool by size and alignment or adds one.
 */
#include "foundation/pool.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/gexception.h"

#if defined(KD_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kd::pool_internal {

void CheckElementSize(std::size_t element_size, const char* too_big_text) {
  if (element_size > kChunkRoom) throw GException(0, too_big_text, 0);
}

void ReportDoubleRelease(const void* element) {
  std::fprintf(stderr, "pool: element %p released twice\n", element);
#if defined(KD_ADDRESS_SANITIZER)
  __sanitizer_print_stack_trace();
#endif
  std::abort();
}

FixedPool::~FixedPool() {
  while (chunks_ != nullptr) {
    std::byte* chunk = chunks_;
    // The link lies inside the chunk, so it is read before the chunk is freed.
    std::memcpy(&chunks_, chunk + kChunkRoom, kLinkSize);
#if defined(KD_ADDRESS_SANITIZER)
    // Free elements are still poisoned here; the heap must get the chunk back addressable.
    ASAN_UNPOISON_MEMORY_REGION(chunk, kChunkSize);
#endif
    // Unsized: libstdc++ declares the sized aligned form only where sized deallocation is on, which clang
    // leaves off by default.
    ::operator delete(chunk, std::align_val_t(alignment_));
  }
}

void FixedPool::Grow() {
  auto* chunk = static_cast<std::byte*>(::operator new(kChunkSize, std::align_val_t(alignment_)));
  std::memcpy(chunk + kChunkRoom, &chunks_, kLinkSize);
  chunks_ = chunk;
  const std::size_t count = kChunkRoom / element_size_;
  for (std::size_t i = 0; i < count; ++i) {
    std::byte* element = chunk + i * element_size_;
    std::memcpy(element, &free_, kLinkSize);
    free_ = element;
    Poison(element);
  }
}

FixedPool& PoolSet::PoolFor(std::size_t element_size, std::size_t alignment) {
  for (const auto& pool : pools_) {
    // FixedPool raises a small alignment to that of max_align_t, so the request is raised alike;
    // otherwise it would never match and each lookup would add another pool.
    if (pool->ElementSize() == element_size && pool->Alignment() == std::max(alignment, alignof(std::max_align_t))) {
      return *pool;
    }
  }
  CheckElementSize(element_size, "Pool: size of element is too big");
  return *pools_.emplace_back(std::make_unique<FixedPool>(element_size, alignment));
}

}  // namespace kd::pool_internal
