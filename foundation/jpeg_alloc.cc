#include "foundation/jpeg_alloc.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace kd {

namespace JpegAlloc {

Pool::~Pool() {
  for (const auto& [size, block] : free_) heap_.release(block);
  for (const auto& [block, size] : handed_out_) heap_.release(block);
}

unsigned char* Pool::Alloc(std::uint32_t size) noexcept {
  std::lock_guard lock(*this);
  const auto found = free_.lower_bound(size);
  if (found != free_.end()) {
    // Recorded as handed out first: if the node cannot be had, the block stays free.
    try {
      handed_out_.emplace(found->second, found->first);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    unsigned char* block = found->second;
    free_.erase(found);
    return block;
  }
  auto* block = static_cast<unsigned char*>(heap_.allocate(size == 0 ? 1 : size));
  if (block == nullptr) return nullptr;
  try {
    handed_out_.emplace(block, size);
  } catch (const std::bad_alloc&) {
    heap_.release(block);
    return nullptr;
  }
  return block;
}

void Pool::Free(unsigned char* block) noexcept {
  std::lock_guard lock(*this);
  const auto found = handed_out_.find(block);
  if (found == handed_out_.end()) return;
  try {
    // A multimap puts it behind every free block of the same size.
    free_.emplace(found->second, block);
  } catch (const std::bad_alloc&) {
    // Without a node it cannot wait for reuse; it goes back to the heap instead.
    heap_.release(block);
  }
  handed_out_.erase(found);
}

Pool& GlobalPool() {
  static Pool pool;
  return pool;
}

}  // namespace JpegAlloc

void* ImcodecAlloc(int /*unused*/, std::uint32_t size) { return JpegAlloc::GlobalPool().Alloc(size); }

void ImcodecDealloc(int /*unused*/, void* block) { JpegAlloc::GlobalPool().Free(static_cast<unsigned char*>(block)); }

}  // namespace kd
