#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

#include "foundation/critical_section.h"
#include "foundation/pool.h"

namespace kd {

namespace JpegAlloc {

// The codec's working memory: a released block waits, keyed by the size it was first made for, until a
// request it can hold takes it again; nothing goes back to the heap before the pool itself goes.
// Any thread allocates and releases; each call holds the pool's own lock throughout.
class Pool : public GSysCriticalSection {
 public:
  // Where blocks come from and go back to: the C heap unless a test counts them.
  struct Heap {
    void* (*allocate)(std::size_t) = [](std::size_t size) { return std::malloc(size); };
    void (*release)(void*) = [](void* block) { std::free(block); };
  };

  Pool() : Pool(Heap()) {}
  explicit Pool(Heap heap) : heap_(heap) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() override;

  // The smallest free block of at least `size` bytes (the first released among equals), else a new one;
  // a request of 0 gets a 1-byte block recorded as 0. Null when the heap is exhausted; never throws.
  unsigned char* Alloc(std::uint32_t size) noexcept;
  // A block the pool did not hand out, null, or one already released is ignored.
  void Free(unsigned char* block) noexcept;

 private:
  using FreeBlocks = std::multimap<unsigned long, unsigned char*, std::less<unsigned long>,
                                   gallocator<std::pair<const unsigned long, unsigned char*>>>;
  using HandedOut = std::map<unsigned char*, unsigned long, std::less<unsigned char*>,
                             gallocator<std::pair<unsigned char* const, unsigned long>>>;

  const Heap heap_;
  FreeBlocks free_;       // guarded by the pool's lock
  HandedOut handed_out_;  // guarded by the pool's lock
};

// The process's codec pool: built on first use, before any codec handle exists, and destroyed at exit.
Pool& GlobalPool();

}  // namespace JpegAlloc

// The codec's alloc and dealloc handlers over the global pool; the first argument is the codec's own.
void* ImcodecAlloc(int unused, std::uint32_t size);
void ImcodecDealloc(int unused, void* block);

}  // namespace kd
