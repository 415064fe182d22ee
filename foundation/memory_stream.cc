/*
 * Implements a byte stream over one memory block, with an owning, growing variant and a view that
 * borrows another stream's block. Writes compute their end, reserve room up to it, then copy and
 * advance position and size, so a failed reservation leaves the stream as it was. Growing replaces
 * the block, which makes pointers taken from GetBuffer or At stale.
 */
#include "foundation/memory_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "foundation/stream_exceptions.h"
#include "platform/fd/durable_write.h"

namespace kd {
namespace {

constexpr char kSaveError[] = "save error";

}  // namespace

void GBaseMemoryStream::SetBuffer(char* block, std::uint32_t capacity) {
  block_ = block;
  capacity_ = capacity;
  // The size is cut first because the position is then limited by it: size 100 and position 80
  // with a capacity of 50 both become 50.
  if (size_ > capacity_) size_ = capacity_;
  if (position_ > size_) position_ = size_;
}

// The position may lie past the size: Read then returns 0, and a write there raises the size over
// a gap whose bytes are not set.
std::uint32_t GBaseMemoryStream::SetPosition(std::uint32_t position) {
  position_ = position;
  return position_;
}

void GBaseMemoryStream::SetSize(std::uint32_t size) {
  // Resize may throw, so it runs before the position is touched.
  Resize(size);
  if (position_ > size) position_ = size;
}

std::uint32_t GBaseMemoryStream::Read(char* destination, std::uint32_t count) {
  if (position_ >= size_) return 0;
  // Cannot wrap, since the position is below the size here. Size 10, position 7 and count 5 give
  // 3.
  const std::uint32_t n = std::min(count, size_ - position_);
  if (n > 0) std::memcpy(destination, block_ + position_, n);
  position_ += n;
  return n;
}

std::uint32_t GBaseMemoryStream::EndOfWrite(std::uint64_t count) const {
  // Summed in 64 bits so that an overflow shows instead of wrapping to a small end that would pass
  // the capacity check.
  const std::uint64_t end = std::uint64_t{position_} + count;
  if (end > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  return static_cast<std::uint32_t>(end);
}

std::uint32_t GBaseMemoryStream::Write(const char* data, std::uint32_t count) {
  const std::uint32_t end = EndOfWrite(count);
  if (end > capacity_) Reserve(end);
  // The address is taken after Reserve, which may have moved the block.
  if (count > 0) std::memcpy(block_ + position_, data, count);
  position_ = end;
  // Overwriting inside the valid bytes leaves the size alone; only a write past it extends it.
  if (end > size_) size_ = end;
  return count;
}

std::uint32_t GBaseMemoryStream::Write(const char* text) {
  return Write(text, static_cast<std::uint32_t>(std::strlen(text)));
}

std::uint32_t GBaseMemoryStream::CopyFrom(GStream& source, std::uint32_t count) {
  if (count == 0) {
    // The source is rewound, and its old position is not restored.
    source.SetPosition(0);
    count = source.GetSize();
  }
  const std::uint32_t end = EndOfWrite(count);
  if (end > capacity_) Reserve(end);
  // The source reads straight into this block, so the room for the full count must be reserved
  // beforehand.
  const std::uint32_t delivered = count > 0 ? source.Read(block_ + position_, count) : 0;
  position_ += delivered;
  if (position_ > size_) size_ = position_;
  return delivered;
}

// Block and capacity stay, so the next writes reuse the memory.
void GBaseMemoryStream::Clear() {
  position_ = 0;
  size_ = 0;
}

void GBaseMemoryStream::Resize(std::uint32_t size) {
  Reserve(size);
  size_ = size;
}

char* GBaseMemoryStream::At(std::uint32_t offset) {
  assert(offset <= capacity_);
  return block_ + offset;
}

void GBaseMemoryStream::SaveToFile(const std::filesystem::path& file_name) {
  // The file is truncated here, so an empty range still leaves an empty file, and a later failure
  // does not bring the old content back.
  const int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EStreamSome(kSaveError);
  bool written = true;
  if (position_ < size_) written = WriteAll(fd, std::string_view(block_ + position_, size_ - position_));
  // Closed even after a failed write, so the descriptor does not leak; its result counts because
  // some write errors are reported only on close.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) throw EStreamSome(kSaveError);
  if (position_ < size_) position_ = size_;
}

namespace {

// Blocks start on a page, so a drive's unbuffered writes take whole sectors straight from a frame's bytes.
constexpr std::align_val_t kBlockAlignment{4096};

// Memory from the aligned operator new[] must go back through the aligned delete, which the
// default deleter would not call.
struct AlignedBlockFree {
  void operator()(char* block) const { GMemoryStream::FreeBlock(block); }
};
using AlignedBlock = std::unique_ptr<char[], AlignedBlockFree>;

}  // namespace

char* GMemoryStream::NewBlock(std::uint32_t capacity) {
  return static_cast<char*>(::operator new[](capacity, kBlockAlignment));
}

void GMemoryStream::FreeBlock(char* block) { ::operator delete[](block, kBlockAlignment); }

GMemoryStream::GMemoryStream(std::uint32_t size) { Resize(size); }

GMemoryStream::~GMemoryStream() { FreeBuffer(); }

void GMemoryStream::Reserve(std::uint32_t minimum_capacity) {
  if (minimum_capacity <= capacity_) return;
  // Rounds up to whole steps: 8193 gives (8193 + 8191) / 8192 = 2 steps, so 16384 bytes, while
  // 8192 stays at one step.
  const std::uint64_t steps = (std::uint64_t{minimum_capacity} + growth_step_ - 1) / growth_step_;
  const std::uint64_t capacity = steps * growth_step_;
  if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  // Not initialised: only the valid bytes are copied over.
  AlignedBlock fresh(NewBlock(static_cast<std::uint32_t>(capacity)));
  if (size_ > 0) std::memcpy(fresh.get(), block_, size_);
  // Takes over the old block and frees it on return; nothing after this point can throw.
  AlignedBlock old(block_);
  block_ = fresh.release();
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void GMemoryStream::FreeBuffer() {
  AlignedBlock old(block_);
  block_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void GCloneMemoryStream::Resize(std::uint32_t size) {
  if (size > capacity_) {
    throw EStreamOutOfRange("GCloneMemoryStream Error On Set Size: new size is larger then capacity");
  }
  size_ = size;
}

std::uint32_t GCloneMemoryStream::Write(const char* /*data*/, std::uint32_t /*count*/) {
  throw EStreamException("GCloneMemoryStream Error: function Write is forbideen");
}

std::uint32_t GCloneMemoryStream::Write(const char* /*text*/) {
  throw EStreamException("GCloneMemoryStream Error: function Write is forbideen");
}

std::uint32_t GCloneMemoryStream::CopyFrom(GStream& /*source*/, std::uint32_t /*count*/) {
  throw EStreamException("GCloneMemoryStream Error: function CopyFrom is forbideen");
}

// A view cannot grow. Doing nothing leaves the capacity as it is, so callers must not count on
// room after this call.
void GCloneMemoryStream::Reserve(std::uint32_t /*minimum_capacity*/) {}

// The values are a snapshot: afterwards view and source move their positions and sizes
// independently.
void GCloneMemoryStream::CloneFrom(GStream& source) {
  size_ = source.GetSize();
  position_ = source.GetPosition();
  capacity_ = source.GetCapacity();
  block_ = source.GetBuffer();
}

}  // namespace kd
