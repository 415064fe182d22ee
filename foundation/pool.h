#pragma once

// Fixed-size pooled allocators for containers of many small objects.
//
// A pool hands out single elements from 8192-byte chunks through a LIFO free list. Each chunk holds
// (8192 - 8) / element size elements from offset 0 and, in its last 8 bytes, the link to the previous
// chunk; a free element keeps the link to the next free one in its first 8 bytes, so an element is at
// least 8 bytes. A new chunk's elements are pushed in ascending order, so its highest one goes out first.
// Requests for more than one element go to the heap. Chunks go back to the heap only with their pool.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/sanitizers.h"

#if defined(KD_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace kd {

namespace pool_internal {

inline constexpr std::size_t kChunkSize = 8192;
inline constexpr std::size_t kLinkSize = sizeof(void*);
inline constexpr std::size_t kChunkRoom = kChunkSize - kLinkSize;

template <class T>
inline constexpr std::size_t kElementSize = std::max(sizeof(T), kLinkSize);

// Throws GException (code 0) with `too_big_text` when elements of this size do not fit a chunk.
void CheckElementSize(std::size_t element_size, const char* too_big_text);

// Aborts a sanitizer build that hands one element back twice.
[[noreturn]] void ReportDoubleRelease(const void* element);

// The free list and chunk chain both pools share. It has no lock: its owner guards it.
class FixedPool {
 public:
  // The caller has checked the size.
  FixedPool(std::size_t element_size, std::size_t alignment) noexcept
      : element_size_(element_size), alignment_(std::max(alignment, alignof(std::max_align_t))) {}
  ~FixedPool();
  FixedPool(const FixedPool&) = delete;
  FixedPool& operator=(const FixedPool&) = delete;

  std::size_t ElementSize() const noexcept { return element_size_; }
  std::size_t Alignment() const noexcept { return alignment_; }

  void* Take() {
    if (free_ == nullptr) Grow();
    std::byte* element = free_;
    Unpoison(element);
    std::memcpy(&free_, element, kLinkSize);
    return element;
  }

  void Give(void* p) noexcept {
    auto* element = static_cast<std::byte*>(p);
#if defined(KD_ADDRESS_SANITIZER)
    if (__asan_address_is_poisoned(element)) ReportDoubleRelease(element);
#endif
    std::memcpy(element, &free_, kLinkSize);
    free_ = element;
    Poison(element);
  }

 private:
  void Grow();

  // In sanitizer builds free elements are unaddressable, so a use after release is reported.
  void Poison([[maybe_unused]] std::byte* element) const noexcept {
#if defined(KD_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(element, element_size_);
#endif
  }
  void Unpoison([[maybe_unused]] std::byte* element) const noexcept {
#if defined(KD_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(element, element_size_);
#endif
  }

  const std::size_t element_size_;
  const std::size_t alignment_;
  std::byte* chunks_ = nullptr;  // newest chunk; each links to the previous one in its last 8 bytes
  std::byte* free_ = nullptr;    // first free element
};

// The pools one gallocator and all its copies share: one per element size and alignment.
class PoolSet {
 public:
  PoolSet() = default;
  PoolSet(const PoolSet&) = delete;
  PoolSet& operator=(const PoolSet&) = delete;

  // Makes the pool on first request; throws "Pool: size of element is too big" for oversized elements.
  FixedPool& PoolFor(std::size_t element_size, std::size_t alignment);

 private:
  std::vector<std::unique_ptr<FixedPool>> pools_;
};

}  // namespace pool_internal

// An unlocked pool of T; its owner guards it.
template <class T>
class Pool {
 public:
  Pool() : core_(Checked(), alignof(T)) {}

  T* Allocate() { return static_cast<T*>(core_.Take()); }
  void Release(T* element) noexcept { core_.Give(element); }
  std::size_t ElementSize() const noexcept { return core_.ElementSize(); }

 private:
  static std::size_t Checked() {
    pool_internal::CheckElementSize(pool_internal::kElementSize<T>, "Pool: size of element is too big");
    return pool_internal::kElementSize<T>;
  }

  pool_internal::FixedPool core_;
};

// The one locked pool of T for the whole process, reached through Instance(). It is built on first use
// and never destroyed, so objects still alive at exit never touch a freed pool. Its lock is a plain
// mutex: the pool calls nothing while holding it, so it is never re-entered, and a re-entrant lock costs
// a quarter of an event copy.
template <class T>
class Pool_Static {
 public:
  // Public for tests of the pool itself; everything else goes through Instance().
  Pool_Static() : core_(Checked(), alignof(T)) {}
  Pool_Static(const Pool_Static&) = delete;
  Pool_Static& operator=(const Pool_Static&) = delete;

  static Pool_Static& Instance() {
    alignas(Pool_Static) static unsigned char storage[sizeof(Pool_Static)];
    static Pool_Static* const instance = ::new (storage) Pool_Static();
    return *instance;
  }

  T* Allocate() {
    std::lock_guard lock(lock_);
    return static_cast<T*>(core_.Take());
  }
  void Release(T* element) noexcept {
    std::lock_guard lock(lock_);
    core_.Give(element);
  }
  std::size_t ElementSize() const noexcept { return core_.ElementSize(); }

 private:
  static std::size_t Checked() {
    pool_internal::CheckElementSize(pool_internal::kElementSize<T>, "Pool_Static: size of element is too big");
    return pool_internal::kElementSize<T>;
  }

  std::mutex lock_;  // guards core_
  pool_internal::FixedPool core_;
};

// Stateless allocator over Pool_Static<T>: every copy and rebinding serves from the one pool of its type.
template <class T>
class gallocator_static {
 public:
  using value_type = T;
  using is_always_equal = std::true_type;

  gallocator_static() noexcept = default;
  template <class U>
  gallocator_static(const gallocator_static<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    return Pool_Static<T>::Instance().Allocate();
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    Pool_Static<T>::Instance().Release(p);
  }

  template <class U>
  bool operator==(const gallocator_static<U>&) const noexcept {
    return true;
  }
};

// Allocator with pools of its own, unlocked: the container's owner guards it. Copies and rebound copies
// share one reference-counted set of pools, so memory can be freed through any copy and the pools live
// as long as any copy does. A copied container gets a new set; the set follows the elements on move
// assignment and swap.
template <class T>
class gallocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  gallocator()
      : pools_(std::make_shared<pool_internal::PoolSet>()),
        pool_(&pools_->PoolFor(pool_internal::kElementSize<T>, alignof(T))) {}
  gallocator(const gallocator&) noexcept = default;
  gallocator& operator=(const gallocator&) noexcept = default;
  // The rebound copy finds its pool at its first single-element request.
  template <class U>
  gallocator(const gallocator<U>& other) noexcept : pools_(other.pools_) {}

  gallocator select_on_container_copy_construction() const { return gallocator(); }

  T* allocate(std::size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    return static_cast<T*>(Single().Take());
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    // The element came from an equal allocator, so the set already holds its pool.
    Single().Give(p);
  }

  template <class U>
  bool operator==(const gallocator<U>& other) const noexcept {
    return pools_ == other.pools_;
  }

 private:
  template <class U>
  friend class gallocator;

  pool_internal::FixedPool& Single() {
    if (pool_ == nullptr) pool_ = &pools_->PoolFor(pool_internal::kElementSize<T>, alignof(T));
    return *pool_;
  }

  std::shared_ptr<pool_internal::PoolSet> pools_;
  pool_internal::FixedPool* pool_ = nullptr;  // this type's pool in the set, once known
};

// The standard string over the pooled character allocator.
using PooledString = std::basic_string<char, std::char_traits<char>, gallocator_static<char>>;

}  // namespace kd
