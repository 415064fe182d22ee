/*
 * Parses, builds and reads minutes whose descriptor lists stretches, each with its codec, picture
 * size and parameter sets, ahead of the frame records that point into img.dat. Parse treats damage
 * in two ways: a bad header or stretch leaves the descriptor empty, while a bad record keeps the
 * good ones before it. StreamMinuteRead loads and parses the descriptor, optionally opens img.dat
 * under its shared lock, and then gives a frame as a window (Extract) or as a copy (Read).
 */
#include "settings/archive_index/stream_minute.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/file_views.h"
#include "foundation/stream_exceptions.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/folder_primitives.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"

namespace kd {

namespace {

// Little-endian fields read from a span whose length the caller checked.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Subtracts instead of adding to at_, so a large count cannot wrap. This holds while each take
  // is covered by an earlier Has, which keeps at_ within the span.
  bool Has(std::size_t count) const { return bytes_.size() - at_ >= count; }
  // Takes at most 4 bytes, lowest first: 34 12 with width 2 gives 0x1234.
  std::uint32_t Take(int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint32_t{bytes_[at_++]} << (8 * i);
    return value;
  }
  std::span<const std::uint8_t> TakeBytes(std::size_t count) {
    const auto taken = bytes_.subspan(at_, count);
    at_ += count;
    return taken;
  }
  std::size_t At() const { return at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Bytes of the value above the width are dropped, so the caller passes values that fit.
void Append(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Tests the raw number before Parse casts it, so a StreamCodec taken from a file is one of the two
// known values.
bool KnownCodec(std::uint32_t codec) {
  return codec == static_cast<std::uint8_t>(StreamCodec::kH264) ||
         codec == static_cast<std::uint8_t>(StreamCodec::kH265);
}

}  // namespace

bool StreamDescriptor::Parse(std::span<const std::uint8_t> bytes, StreamDescriptor& descriptor) {
  descriptor = {};
  Fields fields(bytes);
  if (!fields.Has(kHeaderSize)) return false;
  const auto mark = fields.TakeBytes(kMark.size());
  if (!std::equal(mark.begin(), mark.end(), kMark.begin())) return false;
  const std::uint32_t version = fields.Take(1);
  if ((version != kVersion && version != kReorderedVersion) || fields.Take(1) != 0) return false;
  // The version settles the record layout: the reordered one carries two more bytes a record, for
  // the presentation delay.
  const bool reordered = version == kReorderedVersion;
  const std::size_t record_size = reordered ? kReorderedRecordSize : FileDescriptorRead::kRecordSize;
  const std::uint8_t flags = static_cast<std::uint8_t>(fields.Take(1));
  const std::uint32_t stretch_count = fields.Take(1);
  if (stretch_count == 0 || stretch_count > kMaxStretches) return false;
  std::vector<StreamStretch> stretches;
  stretches.reserve(stretch_count);
  for (std::uint32_t i = 0; i < stretch_count; ++i) {
    // Covers the fixed fields taken below, 11 bytes: codec 1, width 2, height 2, first record 4
    // and length 2. The parameter sets vary in length and get their own check.
    if (!fields.Has(kStretchHeaderSize)) return false;
    StreamStretch stretch;
    const std::uint32_t codec = fields.Take(1);
    if (!KnownCodec(codec)) return false;
    stretch.codec = static_cast<StreamCodec>(codec);
    stretch.width = static_cast<std::uint16_t>(fields.Take(2));
    stretch.height = static_cast<std::uint16_t>(fields.Take(2));
    stretch.first_record = fields.Take(4);
    const std::uint32_t length = fields.Take(2);
    // Checked before TakeBytes, since a subspan past the end of the input is undefined.
    if (length > kMaxParameterBytes || !fields.Has(length)) return false;
    const auto sets = fields.TakeBytes(length);
    stretch.parameter_sets.assign(sets.begin(), sets.end());
    // Stretches follow each other, the first from the minute's first frame on.
    if (stretches.empty() ? stretch.first_record != 0 : stretch.first_record <= stretches.back().first_record)
      return false;
    stretches.push_back(std::move(stretch));
  }
  // Filled in once every stretch has passed, so each earlier return leaves the caller an empty
  // descriptor.
  descriptor.header_flags = flags;
  descriptor.stretches = std::move(stretches);

  std::uint64_t end = 0;
  std::size_t next_stretch = 0;
  bool whole = true;
  // Too few bytes for another record, or kMaxRecords reached, ends the loop with the result still
  // true. A minute cut off in the middle of a record therefore parses as the whole records before
  // the cut.
  while (fields.Has(record_size) && descriptor.records.size() < kMaxRecords) {
    Record record;
    record.flags = static_cast<std::uint8_t>(fields.Take(1));
    record.ms = fields.Take(4);
    record.offset = fields.Take(4);
    record.size = fields.Take(4);
    if (reordered) record.presentation = static_cast<std::uint16_t>(fields.Take(2));
    const std::size_t index = descriptor.records.size();
    // With stretches starting at records 0 and 250, this is true at those two indexes. Such a
    // record must be a key frame, because decoding with the new parameter sets starts there.
    const bool starts_stretch =
        next_stretch < descriptor.stretches.size() && descriptor.stretches[next_stretch].first_record == index;
    // Frames must lie back to back from offset 0: after sizes 100 and 60 the next offset must be
    // 160. The sum is kept in 64 bits so that it cannot wrap round to a matching 32-bit offset.
    if (record.ms > kMaxMs || record.offset != end || (starts_stretch && !(record.flags & kKeyFlag)) ||
        record.presentation > kMaxPresentationMs) {
      whole = false;
      break;
    }
    if (starts_stretch) ++next_stretch;
    end += record.size;
    descriptor.records.push_back(record);
  }
  // Drops the stretches whose first record was not reached: with starts at 0 and 250 but 200
  // records read, one stretch is left. The first stays even without records, so index 0, the least
  // StretchOf returns, exists after a parse that got past the stretches.
  descriptor.stretches.resize(std::max<std::size_t>(next_stretch, 1));
  return whole;
}

std::vector<std::uint8_t> StreamDescriptor::Build() const {
  std::vector<std::uint8_t> bytes(kMark.begin(), kMark.end());
  // One record with a presentation delay switches the whole file to the longer record form.
  // Without any, the shorter form loses nothing, as Parse leaves the delay at 0.
  const bool reordered =
      std::any_of(records.begin(), records.end(), [](const Record& record) { return record.presentation != 0; });
  bytes.push_back(reordered ? kReorderedVersion : kVersion);
  bytes.push_back(0);
  bytes.push_back(header_flags);
  // The count is narrowed to one byte, and Parse refuses 0 or more than kMaxStretches, so the
  // caller fills in the stretches within that limit first.
  bytes.push_back(static_cast<std::uint8_t>(stretches.size()));
  for (const StreamStretch& stretch : stretches) {
    bytes.push_back(static_cast<std::uint8_t>(stretch.codec));
    Append(bytes, stretch.width, 2);
    Append(bytes, stretch.height, 2);
    Append(bytes, stretch.first_record, 4);
    Append(bytes, static_cast<std::uint32_t>(stretch.parameter_sets.size()), 2);
    bytes.insert(bytes.end(), stretch.parameter_sets.begin(), stretch.parameter_sets.end());
  }
  for (const Record& record : records) {
    bytes.push_back(record.flags);
    Append(bytes, record.ms, 4);
    Append(bytes, record.offset, 4);
    Append(bytes, record.size, 4);
    if (reordered) Append(bytes, record.presentation, 2);
  }
  return bytes;
}

// Relies on ascending first records. With starts 0, 250 and 600, index 249 gives 0, index 250
// gives 1, and an index from 600 on gives 2.
std::size_t StreamDescriptor::StretchOf(std::size_t index) const {
  std::size_t found = 0;
  for (std::size_t i = 1; i < stretches.size() && stretches[i].first_record <= index; ++i) found = i;
  return found;
}

std::uint64_t StreamDescriptor::End() const {
  // The last record is enough because records lie back to back. Widened before adding, since a
  // 32-bit offset plus a size may pass 4 GiB.
  return records.empty() ? 0 : std::uint64_t{records.back().offset} + records.back().size;
}

StreamMinuteRead::StreamMinuteRead() : image_(std::make_unique<GSpecialFullFileStream>()) {}

StreamMinuteRead::~StreamMinuteRead() { CloseImage(); }

bool StreamMinuteRead::LoadDescriptor(int folder, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const UniqueFd file = OpenToReadIn(folder, kStreamDescriptorFileName);
  if (file.get() < 0) return false;
  const std::optional<std::string> read = ReadAll(file.get(), StreamDescriptor::kMaxBytes);
  if (!read) return false;
  bytes.assign(read->begin(), read->end());
  return true;
}

// Asks whether the name exists, without opening it: a link or a folder of that name also gives
// true, and LoadDescriptor then decides whether it can be read. A failed lookup of whatever kind
// gives false.
bool StreamMinuteRead::IsStreamMinuteAt(int folder) {
  struct stat status {};
  return ::fstatat(folder, std::string(kStreamDescriptorFileName).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool StreamMinuteRead::Open(const std::filesystem::path& folder, bool with_images) {
  // OpenAt is not reached when the folder fails to open, so the last minute's descriptor is
  // dropped here too.
  descriptor_ = {};
  const UniqueFd opened = OpenFolder(folder);
  return opened.get() >= 0 && OpenAt(opened.get(), with_images);
}

bool StreamMinuteRead::OpenAt(int folder, bool with_images) {
  descriptor_ = {};
  if (!LoadDescriptor(folder, bytes_)) return false;
  if (with_images) {
    // Comes after the descriptor has loaded, so a folder without one leaves the current image
    // open. A parse that fails below leaves the new image open and locked until CloseImage.
    CloseImage();
    if (!OpenMinuteImage(folder, image_lock_, *image_)) return false;
  }
  return StreamDescriptor::Parse(bytes_, descriptor_);
}

bool StreamMinuteRead::Extract(unsigned index, GSpecialPartFileStream& part) {
  if (index >= descriptor_.records.size()) throw std::out_of_range("vector");
  const StreamDescriptor::Record& record = descriptor_.records[index];
  try {
    image_->Extract(part, record.offset, record.size);
  } catch (const EStreamException&) {
    return false;
  }
  return true;
}

std::vector<std::uint8_t> StreamMinuteRead::Read(unsigned index) {
  GSpecialPartFileStream part;
  if (!Extract(index, part)) return {};
  // Extract has already refused an index out of range, so this access needs no check of its own.
  std::vector<std::uint8_t> bytes(descriptor_.records[index].size);
  const std::uint32_t got = part.Read(reinterpret_cast<char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  // A short read counts as failure, so a caller never gets part of a frame. An empty result stands
  // for failure and for a record of size 0 alike.
  if (got != bytes.size()) return {};
  return bytes;
}

bool StreamMinuteRead::IsImageOpen() const { return image_->IsOpen(); }

// The stream is closed along with the lock because it reads through a duplicate of the locked
// descriptor, which would keep the minute locked.
void StreamMinuteRead::CloseImage() {
  image_->Close();
  image_lock_.Release();
}

}  // namespace kd
