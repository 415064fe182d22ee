/*
 * Loads a recorded minute from its open folder and hands out its frames. The descriptor is read
 * whole into memory and parsed into records, while img.dat is opened under a shared lock and
 * served as windows at the records' offsets. OpenAt does both, and Extract then needs the loaded
 * records as well as the open image.
 */
#include "settings/archive_index/file_descriptor_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/file_views.h"
#include "foundation/stream_exceptions.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// Each byte is widened to 32 bits before its shift: a top byte of 0x80 or more shifted by 24 as a
// signed int would not fit.
std::uint32_t ReadLittle32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Lowest byte first, the inverse of ReadLittle32: 300 (0x12C) is appended as 2C 01 00 00.
void AppendLittle32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

bool OpenMinuteImage(int folder, ImageLock& lock, GSpecialFullFileStream& image) {
  // A minute that a removal holds is going: refused, as an open without sharing would be refused.
  if (lock.AcquireAt(folder, kImageFileName, false) != ImageLock::Result::kLocked) return false;
  // The stream gets a duplicate of the lock's descriptor. Both refer to one open file, to which
  // the flock belongs, so the lock lasts until both are closed.
  try {
    // The locked file itself: its name is never looked up again.
    image.Open(UniqueFd(::fcntl(lock.File(), F_DUPFD_CLOEXEC, 0)), std::string(kImageFileName));
  } catch (const EStreamException&) {
    lock.Release();
    return false;
  }
  return true;
}

FileDescriptorRead::FileDescriptorRead() : image_(std::make_unique<GSpecialFullFileStream>()) {}

FileDescriptorRead::~FileDescriptorRead() { CloseImage(); }

bool FileDescriptorRead::LoadDescriptor(int folder, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const UniqueFd file = OpenToReadIn(folder, kDescriptorFileName);
  if (file.get() < 0) return false;
  const std::optional<std::string> read = ReadAll(file.get(), kMaxDescriptorBytes);
  if (!read) return false;
  bytes.assign(read->begin(), read->end());
  return true;
}

bool FileDescriptorRead::ParseDescriptor(std::span<const std::uint8_t> bytes, std::uint8_t& header_flags,
                                         std::vector<Record>& records) {
  header_flags = bytes.empty() ? 0 : bytes[0];
  // Record i starts at 1 + 13 * i. With 30 bytes, records are read at 1 and 14; one at 27 would
  // need 40 bytes, so the last 3 are left. Records are appended, so a caller that reuses its
  // vector clears it first.
  for (std::size_t at = 1; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    Record record;
    record.flags = bytes[at];
    record.ms = ReadLittle32(&bytes[at + 1]);
    if (record.ms > kMaxMs) return false;
    record.offset = ReadLittle32(&bytes[at + 5]);
    record.size = ReadLittle32(&bytes[at + 9]);
    records.push_back(record);
  }
  return true;
}

std::vector<std::uint8_t> FileDescriptorRead::BuildDescriptor(std::uint8_t header_flags,
                                                              std::span<const Record> records) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(1 + kRecordSize * records.size());
  bytes.push_back(header_flags);
  for (const Record& record : records) {
    bytes.push_back(record.flags);
    AppendLittle32(bytes, record.ms);
    AppendLittle32(bytes, record.offset);
    AppendLittle32(bytes, record.size);
  }
  return bytes;
}

void FileDescriptorRead::TimeOrder(std::span<const Record> records, std::vector<unsigned>& order) {
  // Sorts indexes and leaves the records in place: ms values 0, 40, 20 give the order 0, 2, 1.
  order.resize(records.size());
  std::iota(order.begin(), order.end(), 0u);
  const auto earlier = [&](unsigned a, unsigned b) { return records[a].ms < records[b].ms; };
  // Nearly always in order already: only a frame that came late needs moving.
  if (std::is_sorted(order.begin(), order.end(), earlier)) return;
  // Stable, because frames with the same ms must stay in file order.
  std::stable_sort(order.begin(), order.end(), earlier);
}

std::optional<std::uint64_t> FileDescriptorRead::BackToBackEnd(std::span<const Record> records) {
  // Summed in 64 bits, since 32-bit offsets and sizes could wrap and match by accident. Sizes 100
  // and 50 at offsets 0 and 100 give 150; a second offset of 101 gives nothing, and no records
  // give 0.
  std::uint64_t end = 0;
  for (const Record& record : records) {
    if (record.offset != end) return std::nullopt;
    end += record.size;
  }
  return end;
}

bool FileDescriptorRead::Open(const std::filesystem::path& folder, bool with_images) {
  // Cleared here as well: when the folder cannot be opened OpenAt does not run, and the previous
  // minute's records would remain.
  records_.clear();
  const UniqueFd opened = OpenFolder(folder);
  return opened.get() >= 0 && OpenAt(opened.get(), with_images);
}

bool FileDescriptorRead::OpenAt(int folder, bool with_images) {
  records_.clear();
  if (!LoadDescriptor(folder, descriptor_)) return false;
  if (with_images) {
    // The previous minute's image goes before the new one is locked. A descriptor that could not
    // be loaded has returned already, so in that case the earlier image is still open.
    CloseImage();
    if (!OpenMinuteImage(folder, image_lock_, *image_)) return false;
  }
  return ParseDescriptor(descriptor_, header_flags_, records_);
}

bool FileDescriptorRead::Extract(unsigned index, Record& record, GSpecialPartFileStream& part) {
  if (index >= records_.size()) throw std::out_of_range("vector");
  // Copied before the window is bound, so the caller has the record even when the result is false.
  record = records_[index];
  try {
    image_->Extract(part, record.offset, record.size);
  } catch (const EStreamException&) {
    return false;
  }
  return true;
}

bool FileDescriptorRead::IsImageOpen() const { return image_->IsOpen(); }

// Both steps are needed to let a removal in: the stream's duplicate descriptor would keep the
// flock alive after Release alone.
void FileDescriptorRead::CloseImage() {
  image_->Close();
  image_lock_.Release();
}

// An open img.dat and its lock stay as they are; CloseImage ends those.
void FileDescriptorRead::Clear() {
  records_.clear();
  header_flags_ = 0;
}

}  // namespace kd
