/*
 * Implements the bitmap and stream handles on top of their process-wide pools. A constructor first
 * asks its pool for a free buffer; if none suits, it allocates one outside the pool's lock and
 * registers it with a count of one. Copying adds to the count, Release takes one off, and a move
 * hands over the pointer with its count. A bitmap request needs an exact match, while a stream
 * request takes whatever free buffer fits best.
 */
#include "foundation/frame_buffers.h"

#include <iterator>
#include <new>

namespace kd {
namespace {

// Built on first use and never destroyed, so a handle that outlives main never touches a freed pool.
template <class T>
T& ProcessWide() {
  alignas(T) static unsigned char storage[sizeof(T)];
  // Initialisation of a function's static is thread-safe, so threads racing to the first use still
  // get a single pool.
  static T* const instance = ::new (storage) T();
  return *instance;
}

}  // namespace

KdBitmap::BufferPool& KdBitmap::Pool() { return ProcessWide<BufferPool>(); }

KdBitmap::KdBitmap(int width, int height, int bits_per_pixel) {
  if (width == 0 || height == 0 || bits_per_pixel == 0) return;
  const Phantom key(width, height, bits_per_pixel);
  KdBuffBmpObj* buffer = Pool().TakeFree([&key](BufferPool::FreeSet& free) {
    // The first of equal keys is the one released first.
    const auto it = free.lower_bound(&key);
    // lower_bound only finds the first key not less than the wanted one, so equality needs the
    // second test. Asking for 100x85 when 100x80 and 100x90 of that depth are free lands on
    // 100x90, which is refused.
    return it != free.end() && !Compare()(&key, *it) ? it : free.end();
  });
  if (buffer == nullptr) {
    auto fresh = std::make_unique<KdBuffRealBmp>(width, height, bits_per_pixel);
    buffer = fresh.get();
    Pool().AddInUse(std::move(fresh));
  }
  // The cast holds because only KdBuffRealBmp objects are added to this pool; a Phantom serves
  // just as a search key.
  buffer_ = static_cast<KdBuffRealBmp*>(buffer);
}

KdBitmap::KdBitmap(const KdBitmap& other) : buffer_(other.buffer_), scale_(other.scale_), reduction_(other.reduction_) {
  if (buffer_ != nullptr) Pool().Share(buffer_);
}

KdBitmap& KdBitmap::operator=(const KdBitmap& other) {
  if (this == &other) return *this;
  // Releasing first is sound even when both handles share one buffer: the other handle's count
  // keeps it in use, going from 2 to 1 and back to 2. Release also resets the scale and reduction,
  // so they are copied afterwards.
  Release();
  if (other.buffer_ != nullptr) Pool().Share(other.buffer_);
  buffer_ = other.buffer_;
  scale_ = other.scale_;
  reduction_ = other.reduction_;
  return *this;
}

KdBitmap::KdBitmap(KdBitmap&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      scale_(std::exchange(other.scale_, 0)),
      reduction_(std::exchange(other.reduction_, 1)) {}

KdBitmap& KdBitmap::operator=(KdBitmap&& other) noexcept {
  if (this == &other) return *this;
  Release();
  buffer_ = std::exchange(other.buffer_, nullptr);
  scale_ = std::exchange(other.scale_, 0);
  reduction_ = std::exchange(other.reduction_, 1);
  return *this;
}

KdBitmap::~KdBitmap() { Release(); }

void KdBitmap::Release() {
  if (buffer_ != nullptr) Pool().Release(std::exchange(buffer_, nullptr));
  scale_ = 0;
  reduction_ = 1;
}

PoolInfo KdBitmap::GetPoolInfo() {
  return Pool().Info([](const KdBuffBmpObj& buffer) { return buffer.Size(); });
}

void KdBitmap::ClearPool() { Pool().ClearFree(); }

KdStream::BufferPool& KdStream::Pool() { return ProcessWide<BufferPool>(); }

KdStream::KdStream(int capacity) {
  const Phantom key(static_cast<std::uint32_t>(capacity));
  KdBuffStrmObj* buffer = Pool().TakeFree([&key](BufferPool::FreeSet& free) {
    // With nothing free, begin() equals end() and TakeFree returns null; std::prev below relies on
    // this exit. With 1000, 4000 and 9000 free, a request for 3000 takes 4000 and one for 10000
    // takes 9000.
    if (free.empty() || key.Capacity() == 0) return free.begin();
    const auto it = free.lower_bound(&key);
    // None large enough: the largest, the one of that capacity released last.
    return it != free.end() ? it : std::prev(free.end());
  });
  if (buffer != nullptr) {
    // Nobody else holds it now; its former frame must not show through.
    static_cast<Real*>(buffer)->Stream().GetStream()->Clear();
  } else {
    auto fresh = std::make_unique<Real>(static_cast<std::uint32_t>(capacity));
    buffer = fresh.get();
    Pool().AddInUse(std::move(fresh));
  }
  buffer_ = static_cast<Real*>(buffer);
}

KdStream::KdStream(const KdStream& other) : buffer_(other.buffer_) {
  if (buffer_ != nullptr) Pool().Share(buffer_);
}

KdStream& KdStream::operator=(const KdStream& other) {
  if (this == &other) return *this;
  Release();
  if (other.buffer_ != nullptr) Pool().Share(other.buffer_);
  buffer_ = other.buffer_;
  return *this;
}

KdStream::KdStream(KdStream&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}

KdStream& KdStream::operator=(KdStream&& other) noexcept {
  if (this == &other) return *this;
  Release();
  buffer_ = std::exchange(other.buffer_, nullptr);
  return *this;
}

KdStream::~KdStream() { Release(); }

void KdStream::Release() {
  // The pool files the stream under its present capacity, which may have grown in use. Nothing may
  // change it once it is free, or the set's order would break.
  if (buffer_ != nullptr) Pool().Release(std::exchange(buffer_, nullptr));
}

PoolInfo KdStream::GetPoolInfo() {
  return Pool().Info([](const KdBuffStrmObj& buffer) { return std::int64_t{buffer.Capacity()}; });
}

void KdStream::ClearPool() { Pool().ClearFree(); }

}  // namespace kd
