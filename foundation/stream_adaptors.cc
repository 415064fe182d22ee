/*
 * Offers memory streams with unsigned 32-bit sizes and positions through the class library's
 * stream calls, which use signed and 64-bit numbers. The shared methods work through inner_, which
 * each derived constructor points at the stream object it owns; they depend on that having been
 * done. The writable kind can also copy from another stream straight into its own block. The clone
 * kind refuses writes and takes its contents from a writable one.
 */
#include "foundation/stream_adaptors.h"

#include <algorithm>
#include <limits>
#include <new>

#include "foundation/class_library.h"

namespace kd {
namespace {

// Drops the high half and keeps the bit pattern of a negative number: -4 becomes 4294967292, which
// in 32-bit addition steps back by 4.
std::uint32_t Low32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

void GHSTBaseMemoryStream::SetSize(std::int32_t size) { inner_->SetSize(static_cast<std::uint32_t>(size)); }

void GHSTBaseMemoryStream::SetSize(std::int64_t size) { inner_->SetSize(Low32(size)); }

std::int32_t GHSTBaseMemoryStream::Read(void* buffer, std::int32_t count) {
  // A negative count would turn into a huge unsigned one in the cast below.
  if (count <= 0) return 0;
  return static_cast<std::int32_t>(inner_->Read(static_cast<char*>(buffer), static_cast<std::uint32_t>(count)));
}

std::int32_t GHSTBaseMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count < 0) return 0;
  return static_cast<std::int32_t>(inner_->Write(static_cast<const char*>(buffer), static_cast<std::uint32_t>(count)));
}

std::int32_t GHSTBaseMemoryStream::Seek(std::int32_t offset, std::uint16_t origin) {
  // Widening keeps the sign of the offset. The origin is cast unchecked, because the 64-bit
  // overload rejects values it does not know.
  return static_cast<std::int32_t>(Seek(std::int64_t{offset}, static_cast<TSeekOrigin>(origin)));
}

std::int64_t GHSTBaseMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::uint32_t low = Low32(offset);
  switch (origin) {
    case TSeekOrigin::kBeginning:
      inner_->SetPosition(low);
      break;
    case TSeekOrigin::kCurrent:
      // The sum wraps at 2^32, which is how a negative offset moves backwards: position 10 with
      // offset -4 gives 6.
      inner_->SetPosition(inner_->GetPosition() + low);
      break;
    case TSeekOrigin::kEnd:
      inner_->SetPosition(inner_->GetSize() + low);
      break;
    default:
      throw EStreamError("seek not");
  }
  // Asks the stream for its position again instead of returning the computed one, so the caller
  // gets what the stream really holds.
  return std::int64_t{inner_->GetPosition()};
}

void GHSTBaseMemoryStream::SetBuffer(char* block, std::uint32_t capacity) { inner_->SetBuffer(block, capacity); }

char* GHSTBaseMemoryStream::GetBuffer() const { return inner_->GetBuffer(); }

void GHSTBaseMemoryStream::SaveToFile(const std::filesystem::path& file_name) { inner_->SaveToFile(file_name); }

std::uint32_t GHSTBaseMemoryStream::GetCapacity() const { return inner_->GetCapacity(); }

GHSTMemoryStream::GHSTMemoryStream() : stream_(std::make_unique<GMemoryStream>()) { inner_ = stream_.get(); }

GHSTMemoryStream::~GHSTMemoryStream() = default;

void GHSTMemoryStream::Reserve(std::uint32_t minimum_capacity) { stream_->Reserve(minimum_capacity); }

void GHSTMemoryStream::Resize(std::uint32_t size) { stream_->Resize(size); }

void GHSTMemoryStream::FreeBuffer() { stream_->FreeBuffer(); }

std::int64_t GHSTMemoryStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 means the whole source from its start, and the source is rewound for it. Any
  // other count reads from where the source stands.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  GMemoryStream& inner = *stream_;
  // Added in 64 bits so that an end beyond the 32-bit range is noticed instead of wrapping to a
  // small number.
  const std::uint64_t end = std::uint64_t{inner.GetPosition()} + static_cast<std::uint64_t>(count);
  if (end > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  // The reads below write directly into the block, so the room must exist first. At position 10
  // with count 100 the end is 110, and a capacity of 64 is raised to at least that.
  if (end > inner.GetCapacity()) inner.Reserve(static_cast<std::uint32_t>(end));
  // TStream reads at most 2^31 - 1 bytes per request; a frame needs one.
  std::int64_t delivered = 0;
  while (delivered < count) {
    const auto request =
        static_cast<std::int32_t>(std::min<std::int64_t>(count - delivered, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t got =
        source.Read(inner.At(inner.GetPosition() + static_cast<std::uint32_t>(delivered)), request);
    if (got <= 0) break;
    delivered += got;
    // A short read is taken as the end of the source, so no further request is made.
    if (got < request) break;
  }
  // The position stays put during the loop, since each target address is counted from it, and
  // moves once by what really arrived: 40 of 100 bytes from position 10 leave it at 50.
  inner.SetPosition(inner.GetPosition() + static_cast<std::uint32_t>(delivered));
  // The size only grows here; copying into the middle of a longer stream keeps its tail.
  if (inner.GetSize() < inner.GetPosition()) inner.SetSize(inner.GetPosition());
  return delivered;
}

GHSTCloneMemoryStream::GHSTCloneMemoryStream() : view_(std::make_unique<GCloneMemoryStream>()) { inner_ = view_.get(); }

GHSTCloneMemoryStream::~GHSTCloneMemoryStream() = default;

std::int32_t GHSTCloneMemoryStream::Write(const void* /*buffer*/, std::int32_t /*count*/) {
  throw EStreamError("GCloneMemoryStream Error: function Write is forbideen");
}

void GHSTCloneMemoryStream::CloneFrom(TStream& source) {
  // The reference cast throws bad_cast for any other kind of stream, before the view is touched.
  auto& memory_stream = dynamic_cast<GHSTMemoryStream&>(source);
  view_->CloneFrom(*memory_stream.GetStream());
}

}  // namespace kd
