/*
 * Gives read-only access to one open file, as a whole and through windows cut from it. Open takes
 * over the descriptor and fixes the size, and Extract lends a window the full view's file record
 * and counter. Both Read methods clip the request to their own end and leave the transfer to
 * ReadAtCounter. The counter and the failure mark are shared, so a read or a reposition through
 * one view affects what the others deliver next.
 */
#include "foundation/file_views.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "foundation/stream_exceptions.h"

namespace kd {

std::uint32_t GSpecialFileStream::SetPosition(std::uint32_t position) {
  if (counter_ == nullptr) return 0;
  *counter_ = position;
  return *counter_;
}

std::uint32_t GSpecialFileStream::GetPosition() const { return counter_ != nullptr ? *counter_ : 0; }

void GSpecialFileStream::SetBuffer(char* /*block*/, std::uint32_t /*capacity*/) {
  throw EStreamException("GSpecialFileStream Failed: Function Buffer is forbidden");
}

char* GSpecialFileStream::GetBuffer() const {
  throw EStreamException("GSpecialFileStream Failed: Function Buffer is forbidden");
}

void GSpecialFileStream::SetSize(std::uint32_t /*size*/) {
  throw EStreamException("GSpecialFileStream Failed: Function Size is forbidden");
}

std::uint32_t GSpecialFileStream::Write(const char* /*data*/, std::uint32_t /*count*/) {
  throw EStreamException("GSpecialFileStream Failed: Function Write is forbidden");
}

std::uint32_t GSpecialFileStream::Write(const char* /*text*/) {
  throw EStreamException("GSpecialFileStream Failed: Function Write is forbidden");
}

std::uint32_t GSpecialFileStream::CopyFrom(GStream& /*source*/, std::uint32_t /*count*/) {
  throw EStreamException("GSpecialFileStream Failed: Function CopyFrom is forbidden");
}

std::uint32_t GSpecialFileStream::GetCapacity() const {
  throw EStreamException("GSpecialFileStream Failed: Function Capacity is forbidden");
}

void GSpecialFileStream::Clear() { throw EStreamException("GSpecialFileStream Failed: Function Clear is forbidden"); }

std::uint32_t GSpecialFileStream::ReadAtCounter(char* destination, std::uint32_t count) {
  // Both callers make sure the view is bound: a full view binds itself when built, and a part view
  // tests counter_, which is set and cleared together with file_.
  if (count == 0 || file_->failed) return 0;
  std::uint32_t delivered = 0;
  // pread may deliver less than asked, so the loop goes on from what has arrived. It takes its own
  // offset, so the descriptor's position, left at the end by Open, does not matter.
  while (delivered < count) {
    const ssize_t got =
        ::pread(file_->fd, destination + delivered, count - delivered, static_cast<off_t>(*counter_) + delivered);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) file_->error = errno;
    if (got <= 0) break;
    delivered += static_cast<std::uint32_t>(got);
  }
  *counter_ += delivered;
  // The callers have clipped count to the known size, so falling short means an error or a
  // shrunken file. With 60 of 100 bytes read, this call still returns 60 and the next one 0.
  if (delivered < count) file_->failed = true;
  return delivered;
}

GSpecialFullFileStream::GSpecialFullFileStream() {
  file_ = &open_file_;
  counter_ = &position_;
}

GSpecialFullFileStream::~GSpecialFullFileStream() { Close(); }

std::uint32_t GSpecialFullFileStream::Read(char* destination, std::uint32_t count) {
  // SetPosition accepts positions past the end; without this test the unsigned subtraction below
  // would wrap to a huge count.
  if (position_ >= size_) return 0;
  return ReadAtCounter(destination, std::min(count, size_ - position_));
}

void GSpecialFullFileStream::Open(const std::filesystem::path& file_name) {
  Open(UniqueFd(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC)), file_name);
}

void GSpecialFullFileStream::Open(UniqueFd file, const std::filesystem::path& file_name) {
  Close();
  const off_t length = file.get() >= 0 ? ::lseek(file.get(), 0, SEEK_END) : -1;
  if (length < 0) {
    open_file_.failed = false;
    const std::string text = "GSpecialStream: file: \"" + file_name.string() + "\" + could not be opened";
    throw EStreamException(text.c_str());
  }
  open_file_.fd = file.release();
  open_file_.failed = false;
  open_file_.error = 0;
  open_ = true;
  position_ = 0;
  // Offsets in the archive index are 32-bit; a longer file shows its first 4 GiB.
  size_ = static_cast<std::uint32_t>(std::min<off_t>(length, std::numeric_limits<std::uint32_t>::max()));
}

void GSpecialFullFileStream::Close() {
  if (!open_) return;
  open_ = false;
  open_file_.failed = false;
  open_file_.error = 0;
  ::close(open_file_.fd);
  open_file_.fd = -1;
  position_ = 0;
  size_ = 0;
}

void GSpecialFullFileStream::Extract(GSpecialPartFileStream& part, std::uint32_t shift, std::uint32_t size) {
  // In 32 bits, shift 4294967295 with size 2 would wrap to 1 and pass. A window of size 0 right at
  // the file's end is valid.
  if (std::uint64_t{shift} + size > size_) {
    part.file_ = nullptr;
    part.counter_ = nullptr;
    part.shift_ = 0;
    part.size_ = 0;
    throw EStreamException("GSpecialFullFileStream::Extract: shift and/or size is not valid");
  }
  part.file_ = file_;
  part.counter_ = counter_;
  part.shift_ = shift;
  part.size_ = size;
  // This moves the counter for windows extracted earlier too; going back to one needs SetPosition
  // with an absolute offset inside it.
  position_ = shift;
}

std::uint32_t GSpecialPartFileStream::Read(char* destination, std::uint32_t count) {
  if (counter_ == nullptr) return 0;
  const std::uint64_t position = *counter_;
  const std::uint64_t end = std::uint64_t{shift_} + size_;
  if (position < shift_ || position >= end) return 0;
  // With shift 100, size 50 and the counter at 130, a request for 40 bytes is cut to 20.
  return ReadAtCounter(destination, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, end - position)));
}

}  // namespace kd
