#pragma once

// Pooled, use-counted frame buffers: a frame's compressed bytes in a KdStream, its decoded picture in a
// KdBitmap. Copying a handle shares the buffer; when the last handle lets go the buffer goes back to a
// free set of its kind and is handed out again instead of being freed. Any thread may create, copy,
// assign and drop handles (one handle object is used by one thread at a time). Each of the two
// process-wide pools has its own lock; the two locks never nest, and buffers are made outside them.

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "foundation/critical_section.h"
#include "foundation/pool.h"
#include "foundation/stream_adaptors.h"
#include "foundation/win_bitmap.h"

namespace kd {

// A pool's figures: buffers free and in use, and the bytes of all of them (bitmaps count width ×
// height × depth / 8, streams their capacity).
struct PoolInfo {
  std::int32_t free_buffers = 0;
  std::int32_t used_buffers = 0;
  std::int64_t total_bytes = 0;
  std::int32_t reserved = 0;  // always 0
};

// The free set and in-use map of one kind of buffer, unlocked: BUFFER_THREAD_SAFETY2 guards it.
// A buffer is either in the free set or a key of the in-use map, whose count is the number of handles
// holding it. The pool owns every buffer it knows and destroys them with itself.
template <class Object, class Compare>
class BUFFER_FOR_OBJECT2 {
 public:
  using FreeSet = std::multiset<Object*, Compare, gallocator<Object*>>;
  using InUseMap = std::map<Object*, int, std::less<Object*>, gallocator<std::pair<Object* const, int>>>;

  BUFFER_FOR_OBJECT2() = default;
  BUFFER_FOR_OBJECT2(const BUFFER_FOR_OBJECT2&) = delete;
  BUFFER_FOR_OBJECT2& operator=(const BUFFER_FOR_OBJECT2&) = delete;
  ~BUFFER_FOR_OBJECT2() {
    ClearFree();
    for (auto& entry : in_use_) std::unique_ptr<Object> destroyed(entry.first);
  }

  // `choose` returns a free-set position or end(); a chosen buffer moves to the in-use map with count 1.
  template <class Choose>
  Object* TakeFree(Choose&& choose) {
    const auto it = choose(free_);
    if (it == free_.end()) return nullptr;
    Object* buffer = *it;
    ++in_use_[buffer];
    free_.erase(it);
    return buffer;
  }

  void AddInUse(std::unique_ptr<Object> buffer) {
    ++in_use_[buffer.get()];
    buffer.release();
  }

  void Share(Object* buffer) { ++in_use_[buffer]; }

  // The last handle's release moves the buffer, untouched, behind the free buffers of its key.
  void Release(Object* buffer) {
    const auto it = in_use_.find(buffer);
    assert(it != in_use_.end());
    if (--it->second > 0) return;
    in_use_.erase(it);
    free_.insert(buffer);
  }

  template <class Bytes>
  PoolInfo Info(Bytes&& bytes) const {
    PoolInfo info;
    info.free_buffers = static_cast<std::int32_t>(free_.size());
    info.used_buffers = static_cast<std::int32_t>(in_use_.size());
    for (const Object* buffer : free_) info.total_bytes += bytes(*buffer);
    for (const auto& entry : in_use_) info.total_bytes += bytes(*entry.first);
    return info;
  }

  void ClearFree() {
    for (Object* buffer : free_) std::unique_ptr<Object> destroyed(buffer);
    free_.clear();
  }

 private:
  FreeSet free_;
  InUseMap in_use_;
};

// The same pool behind a lock held only for the container operations.
template <class Object, class Compare>
class BUFFER_THREAD_SAFETY2 {
 public:
  using FreeSet = typename BUFFER_FOR_OBJECT2<Object, Compare>::FreeSet;

  template <class Choose>
  Object* TakeFree(Choose&& choose) {
    std::lock_guard hold(lock_);
    return pool_.TakeFree(std::forward<Choose>(choose));
  }
  void AddInUse(std::unique_ptr<Object> buffer) {
    std::lock_guard hold(lock_);
    pool_.AddInUse(std::move(buffer));
  }
  void Share(Object* buffer) {
    std::lock_guard hold(lock_);
    pool_.Share(buffer);
  }
  void Release(Object* buffer) {
    std::lock_guard hold(lock_);
    pool_.Release(buffer);
  }
  template <class Bytes>
  PoolInfo Info(Bytes&& bytes) {
    std::lock_guard hold(lock_);
    return pool_.Info(std::forward<Bytes>(bytes));
  }
  void ClearFree() {
    std::lock_guard hold(lock_);
    pool_.ClearFree();
  }

 private:
  BUFFER_FOR_OBJECT2<Object, Compare> pool_;
  GSysCriticalSection lock_{GSysCriticalSection::kDefaultSpinCount};
};

// A pooled bitmap buffer, or the key a request looks for.
class KdBuffBmpObj {
 public:
  virtual ~KdBuffBmpObj() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int BitsPerPixel() const = 0;
  // Width × height × depth / 8, without the row padding; 64-bit, as large sections pass 2^31.
  std::int64_t Size() const { return std::int64_t{Width()} * Height() * BitsPerPixel() / 8; }
};

// A pooled stream buffer, or the key a request looks for.
class KdBuffStrmObj {
 public:
  virtual ~KdBuffStrmObj() = default;
  virtual std::uint32_t Capacity() const = 0;
};

// Handle to a pooled decoded picture; only a buffer of exactly the asked width, height and depth is
// reused, with the pixels it had. The scale (the reduction the picture was decoded with) travels with
// the handle and its copies.
class KdBitmap {
 public:
  class KdBuffRealBmp : public KdBuffBmpObj {
   public:
    KdBuffRealBmp(int width, int height, int bits_per_pixel) : bitmap_(nullptr, width, height, bits_per_pixel) {}
    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    int BitsPerPixel() const override { return bitmap_.BitsPerPixel(); }
    WinBitmap& Bitmap() { return bitmap_; }

   private:
    WinBitmap bitmap_;
  };

  class Phantom : public KdBuffBmpObj {
   public:
    Phantom(int width, int height, int bits_per_pixel)
        : width_(width), height_(height), bits_per_pixel_(bits_per_pixel) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int BitsPerPixel() const override { return bits_per_pixel_; }

   private:
    int width_;
    int height_;
    int bits_per_pixel_;
  };

  // Depth, then width, then height, signed. Transparent, so a const search key needs no cast.
  struct Compare {
    using is_transparent = void;
    bool operator()(const KdBuffBmpObj* a, const KdBuffBmpObj* b) const {
      return std::tuple(a->BitsPerPixel(), a->Width(), a->Height()) <
             std::tuple(b->BitsPerPixel(), b->Width(), b->Height());
    }
  };

  using BufferPool = BUFFER_THREAD_SAFETY2<KdBuffBmpObj, Compare>;

  KdBitmap() = default;
  // A width, height or depth of 0 leaves the handle empty. A bitmap that cannot be created throws as
  // WinBitmap does, and nothing is taken from the pool.
  KdBitmap(int width, int height, int bits_per_pixel);
  KdBitmap(const KdBitmap& other);
  KdBitmap& operator=(const KdBitmap& other);
  // A move passes the buffer on without touching the pool; the source ends empty with scale 0.
  KdBitmap(KdBitmap&& other) noexcept;
  KdBitmap& operator=(KdBitmap&& other) noexcept;
  virtual ~KdBitmap();

  // Lets go of the buffer; the handle ends empty with scale 0.
  void Release();
  // Null for an empty handle. The buffer is shared, so a const handle still gives a writable bitmap.
  WinBitmap* GetBitmap() const { return buffer_ != nullptr ? &buffer_->Bitmap() : nullptr; }
  bool IsEmpty() const { return buffer_ == nullptr; }
  void SetScale(int scale) { scale_ = scale; }
  int GetScale() const { return scale_; }
  // How many times smaller than its decode rules asked the picture was decoded, since no one needed more
  // (1: as asked). Travels with the scale; a window sizes and names the picture as the rules' size.
  void SetReduction(int reduction) { reduction_ = reduction; }
  int GetReduction() const { return reduction_; }

  static PoolInfo GetPoolInfo();
  // Destroys the free buffers; buffers in use stay valid.
  static void ClearPool();

 private:
  static BufferPool& Pool();

  KdBuffRealBmp* buffer_ = nullptr;
  int scale_ = 0;
  int reduction_ = 1;
};

// Handle to a pooled memory stream for a frame's compressed bytes. A free buffer is always reused when
// there is one: the smallest of at least the asked capacity, else the largest (it grows when written);
// capacity 0 takes the smallest. A stream handed out starts with size 0 and position 0; its block and
// capacity stay.
class KdStream {
 public:
  class Real : public KdBuffStrmObj {
   public:
    explicit Real(std::uint32_t capacity) { stream_.Reserve(capacity); }
    std::uint32_t Capacity() const override { return stream_.GetCapacity(); }
    GHSTMemoryStream& Stream() { return stream_; }

   private:
    GHSTMemoryStream stream_;
  };

  class Phantom : public KdBuffStrmObj {
   public:
    explicit Phantom(std::uint32_t capacity) : capacity_(capacity) {}
    std::uint32_t Capacity() const override { return capacity_; }

   private:
    std::uint32_t capacity_;
  };

  // Capacity, unsigned.
  struct Compare {
    using is_transparent = void;
    bool operator()(const KdBuffStrmObj* a, const KdBuffStrmObj* b) const { return a->Capacity() < b->Capacity(); }
  };

  using BufferPool = BUFFER_THREAD_SAFETY2<KdBuffStrmObj, Compare>;

  KdStream() = default;
  // Always ends up holding a buffer; a failed allocation propagates.
  explicit KdStream(int capacity);
  KdStream(const KdStream& other);
  KdStream& operator=(const KdStream& other);
  // A move passes the buffer on without touching the pool; the source ends empty.
  KdStream(KdStream&& other) noexcept;
  KdStream& operator=(KdStream&& other) noexcept;
  ~KdStream();

  void Release();
  // Not for an empty handle: test IsEmpty first or hold a handle built with a capacity.
  GHSTMemoryStream* GetStream() const {
    assert(buffer_ != nullptr);
    return &buffer_->Stream();
  }
  TStream* GetTStream() const { return GetStream(); }
  bool IsEmpty() const { return buffer_ == nullptr; }

  static PoolInfo GetPoolInfo();
  static void ClearPool();

 private:
  static BufferPool& Pool();

  Real* buffer_ = nullptr;
};

}  // namespace kd
