/*
 * Writes one video stream into a RIFF AVI file that grows frame by frame and is split into
 * segments at a size limit. The caller goes through Open, WriteHeaders, the AppendChunk calls and
 * Close, in that order. New bytes go out at end_, while sizes unknown at first are written as 0
 * and patched later. FinishSegment turns the entries gathered by AppendChunk into indexes, and
 * Close then rewrites the header block with the totals. failed_ stops further frames;
 * unrecoverable_ also stops the indexing at Close.
 */
#include "adapters/avifile/avi_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/fd/open_beneath.h"

namespace kd {
namespace {

constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyFrame = 0x10;
// Marks a frame in ix00 that is not a key frame; idx1 works the other way round and flags the key
// frames.
constexpr std::uint32_t kNotKeyBit = 0x80000000u;
constexpr std::uint8_t kIndexOfIndexes = 0x00;
constexpr std::uint8_t kIndexOfChunks = 0x01;
// The first frame's bytes start on this boundary.
constexpr std::uint64_t kDataAlignment = 4096;

constexpr std::size_t kAvihBytes = 56;
constexpr std::size_t kStrhBytes = 56;
constexpr std::size_t kStrfBytes = sizeof(BitmapInfoHeader);
constexpr std::size_t kIndxBytes = 24 + 16 * AviWriter::kSuperIndexEntries;
constexpr std::size_t kDmlhBytes = 248;
constexpr std::size_t kStrlListBytes = 12 + (8 + kStrhBytes) + (8 + kStrfBytes) + (8 + kIndxBytes);
constexpr std::size_t kOdmlListBytes = 12 + 8 + kDmlhBytes;
constexpr std::size_t kHdrlListBytes = 12 + (8 + kAvihBytes) + kStrlListBytes + kOdmlListBytes;
// RIFF header, hdrl and a JUNK chunk header; the JUNK body pads up to the movi list.
constexpr std::size_t kHeadersBeforeJunk = 12 + kHdrlListBytes + 8;
// Rounds up so that the 12-byte movi list header ends on the boundary. With a 40-byte
// BitmapInfoHeader the headers take 4616 bytes; 4616 + 12 rounds up to 8192, so the movi list
// starts at 8180 and the first chunk at 8192.
constexpr std::uint64_t kFirstMoviStart =
    (kHeadersBeforeJunk + 12 + kDataAlignment - 1) / kDataAlignment * kDataAlignment - 12;

class Bytes {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Tag(const char* fourcc) { U32(MakeFourCC(fourcc)); }
  void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  std::vector<std::uint8_t>& Get() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

std::uint32_t Saturate32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

const char* ChunkId(bool uncompressed) { return uncompressed ? "00db" : "00dc"; }

}  // namespace

bool AviWriter::Open(const std::filesystem::path& path) {
  fd_.emplace(CreateOrEmpty(path, 0644));
  failed_ = false;
  unrecoverable_ = false;
  headers_written_ = false;
  end_ = segment_start_ = movi_start_ = 0;
  segment_entries_.clear();
  super_index_.clear();
  first_segment_frames_ = total_frames_ = largest_chunk_ = 0;
  first_riff_size_ = 0;
  return Fd() >= 0;
}

// pwrite may take fewer bytes than asked, so the loop moves on by what was written. A result of 0
// counts as failure, since repeating it might not end. end_ is left alone.
bool AviWriter::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(Fd(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool AviWriter::Append(std::span<const std::uint8_t> bytes) {
  if (!WriteAt(end_, bytes)) return false;
  end_ += bytes.size();
  return true;
}

bool AviWriter::AppendGathered(std::span<const std::span<const std::uint8_t>> pieces) {
  std::array<iovec, 3> vectors{};
  if (pieces.size() > vectors.size()) return false;
  std::size_t count = 0;
  for (const auto piece : pieces) vectors[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
  ssize_t n = 0;
  do {
    n = ::pwritev(Fd(), vectors.data(), static_cast<int>(count), static_cast<off_t>(end_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // A short write: the rest piece by piece.
  std::uint64_t written = static_cast<std::uint64_t>(n);
  // With pieces of 8, 1001 and 1 bytes and 500 written, the header is skipped whole, then 492
  // bytes are skipped and 509 appended, then the pad byte follows. After a full write the
  // remainders are empty and Append writes nothing.
  for (const auto piece : pieces) {
    const std::uint64_t skip = std::min<std::uint64_t>(written, piece.size());
    written -= skip;
    end_ += skip;
    if (!Append(piece.subspan(static_cast<std::size_t>(skip)))) return false;
  }
  return true;
}

bool AviWriter::PatchU32(std::uint64_t offset, std::uint32_t value) {
  Bytes b;
  b.U32(value);
  return WriteAt(offset, b.Get());
}

// Builds the bytes from offset 0 up to kFirstMoviStart. The length is the same on each call, so
// Close can overwrite the first version without touching the movi list; a field added here needs
// the size constants above changed with it.
std::vector<std::uint8_t> AviWriter::HeaderBlock() const {
  const auto& f = format_;
  // avih counts the frames of the first RIFF alone, while strh and dmlh get the total.
  const std::uint32_t first_frames = super_index_.empty() ? total_frames_ : first_segment_frames_;
  Bytes b;
  b.Tag("RIFF");
  b.U32(first_riff_size_);
  b.Tag("AVI ");
  b.Tag("LIST");
  b.U32(kHdrlListBytes - 8);
  b.Tag("hdrl");
  b.Tag("avih");
  b.U32(kAvihBytes);
  b.U32(Saturate32(static_cast<std::uint64_t>(f.period_ms) * 1000));
  b.U32(0);  // max bytes per second
  b.U32(0);  // padding granularity
  b.U32(kAvifHasIndex);
  b.U32(first_frames);
  b.U32(0);  // initial frames
  b.U32(1);  // streams
  b.U32(largest_chunk_);
  b.U32(static_cast<std::uint32_t>(f.format.width));
  b.U32(static_cast<std::uint32_t>(f.format.height));
  b.Zeros(16);
  b.Tag("LIST");
  b.U32(kStrlListBytes - 8);
  b.Tag("strl");
  b.Tag("strh");
  b.U32(kStrhBytes);
  b.Tag("vids");
  b.U32(f.handler);
  b.U32(0);  // flags
  b.U16(0);  // priority
  b.U16(0);  // language
  b.U32(0);  // initial frames
  b.U32(static_cast<std::uint32_t>(f.period_ms));
  b.U32(1000);
  b.U32(0);  // start
  b.U32(total_frames_);
  b.U32(largest_chunk_);
  b.U32(0xFFFFFFFFu);  // quality: the codec's default
  b.U32(0);            // sample size: varies
  b.U16(0);
  b.U16(0);
  b.U16(static_cast<std::uint16_t>(f.format.width));
  b.U16(static_cast<std::uint16_t>(f.format.height));
  b.Tag("strf");
  b.U32(kStrfBytes);
  b.Raw(&f.format, sizeof f.format);
  b.Tag("indx");
  b.U32(kIndxBytes);
  b.U16(4);
  b.U8(0);
  b.U8(kIndexOfIndexes);
  b.U32(static_cast<std::uint32_t>(super_index_.size()));
  b.Tag(ChunkId(f.uncompressed));
  b.Zeros(12);
  for (const auto& e : super_index_) {
    b.U64(e.offset);
    b.U32(e.size);
    b.U32(e.frames);
  }
  // Unused slots are filled to keep the block's length. The subtraction needs at most
  // kSuperIndexEntries entries, which AppendChunk ensures before it starts a segment.
  b.Zeros(16 * (kSuperIndexEntries - super_index_.size()));
  b.Tag("LIST");
  b.U32(kOdmlListBytes - 8);
  b.Tag("odml");
  b.Tag("dmlh");
  b.U32(kDmlhBytes);
  b.U32(total_frames_);
  b.Zeros(kDmlhBytes - 4);
  b.Tag("JUNK");
  b.U32(static_cast<std::uint32_t>(kFirstMoviStart - kHeadersBeforeJunk));
  b.Zeros(kFirstMoviStart - kHeadersBeforeJunk);
  return std::move(b.Get());
}

AviWriter::Result AviWriter::WriteHeaders(const AviVideoFormat& format) {
  if (Fd() < 0 || failed_) return Result::kWriteFailed;
  format_ = format;
  end_ = 0;
  if (!Append(HeaderBlock())) {
    failed_ = true;
    return Result::kWriteFailed;
  }
  headers_written_ = true;
  segment_start_ = 0;
  if (!BeginSegment()) {
    failed_ = true;
    return Result::kWriteFailed;
  }
  return Result::kDone;
}

// The first segment lies in the RIFF opened by HeaderBlock, so just the later ones add an AVIX
// header. The super index tells them apart, so FinishSegment must have pushed its entry before a
// new segment begins. The sizes stay 0 until FinishSegment patches them.
bool AviWriter::BeginSegment() {
  Bytes b;
  if (!super_index_.empty()) {
    segment_start_ = end_;
    b.Tag("RIFF");
    b.U32(0);
    b.Tag("AVIX");
  }
  movi_start_ = end_ + b.Get().size();
  b.Tag("LIST");
  b.U32(0);
  b.Tag("movi");
  segment_entries_.clear();
  return Append(b.Get());
}

// Size the current RIFF would have with the chunk added and the segment then closed: 32 + 8 bytes
// a frame for ix00 and, in the first segment, 8 + 16 a frame for idx1. A first chunk of 1010 bytes
// after 8192 bytes of headers gives 8192 + 1010 + 40 + 24 = 9266.
std::uint64_t AviWriter::SegmentBytesWith(std::uint64_t chunk_bytes) const {
  const std::uint64_t frames = segment_entries_.size() + 1;
  std::uint64_t bytes = end_ - segment_start_ + chunk_bytes + 8 + 24 + 8 * frames;
  if (super_index_.empty()) bytes += 8 + 16 * frames;
  return bytes;
}

bool AviWriter::FinishSegment() {
  // Read before the push_back below, which makes the super index non-empty.
  const bool first = super_index_.empty();
  const std::uint64_t base = movi_start_ + 8;
  const auto n = static_cast<std::uint32_t>(segment_entries_.size());
  const std::uint64_t ix_offset = end_;
  Bytes ix;
  ix.Tag("ix00");
  ix.U32(24 + 8 * n);
  ix.U16(2);
  ix.U8(0);
  ix.U8(kIndexOfChunks);
  ix.U32(n);
  ix.Tag(ChunkId(format_.uncompressed));
  ix.U64(base);
  ix.U32(0);
  for (const auto& e : segment_entries_) {
    // Offsets count from the movi tag. The first chunk's data lies 12 bytes after it, 4 for the
    // tag and 8 for the chunk header; idx1 points at the chunk header instead, so its first offset
    // is 4.
    ix.U32(static_cast<std::uint32_t>(e.data_offset - base));
    ix.U32(e.size | (e.key ? 0 : kNotKeyBit));
  }
  if (!Append(ix.Get())) return false;
  super_index_.push_back({ix_offset, 32 + 8 * n, n});
  // ix00 belongs inside the movi list and idx1 after it, so the list's size is fixed between the
  // two.
  if (!PatchU32(movi_start_ + 4, Saturate32(end_ - movi_start_ - 8))) return false;
  if (first) {
    Bytes idx;
    idx.Tag("idx1");
    idx.U32(16 * n);
    for (const auto& e : segment_entries_) {
      idx.Tag(ChunkId(format_.uncompressed));
      idx.U32(e.key ? kAviifKeyFrame : 0);
      idx.U32(static_cast<std::uint32_t>(e.data_offset - 8 - base));
      idx.U32(e.size);
    }
    if (!Append(idx.Get())) return false;
    first_segment_frames_ = n;
    // Kept for HeaderBlock: Close rewrites this field too and would otherwise put 0 back over the
    // patched size.
    first_riff_size_ = Saturate32(end_ - 8);
  }
  return PatchU32(segment_start_ + 4, Saturate32(end_ - segment_start_ - 8));
}

AviWriter::Result AviWriter::AppendChunk(std::span<const std::uint8_t> bytes, bool key) {
  if (Fd() < 0 || !headers_written_ || failed_) return Result::kWriteFailed;
  const std::uint64_t chunk_bytes = 8 + bytes.size() + (bytes.size() & 1);
  // The size tested includes the indexes still to come. A segment without frames is not closed to
  // make room. With 254 closed segments a new one can still start; with 255 it cannot.
  if (SegmentBytesWith(chunk_bytes) > segment_limit_) {
    // A new segment needs a super index entry for the one closed now and one for itself.
    if (segment_entries_.empty() || super_index_.size() + 2 > kSuperIndexEntries) return Result::kIndexFull;
    if (!FinishSegment() || !BeginSegment()) {
      // A half-finished change of segment leaves no known place for an index, so Close must not
      // try to add one.
      failed_ = unrecoverable_ = true;
      return Result::kWriteFailed;
    }
  }
  const std::uint64_t start = end_;
  Bytes header;
  header.Tag(ChunkId(format_.uncompressed));
  header.U32(static_cast<std::uint32_t>(bytes.size()));
  static constexpr std::uint8_t kPad[1] = {0};
  const std::span<const std::uint8_t> pieces[] = {header.Get(), bytes, std::span(kPad, bytes.size() & 1)};
  if (!AppendGathered(pieces)) {
    failed_ = true;
    // Cut the half-written chunk so the frames before it can still be indexed.
    end_ = start;
    // Without the cut, bytes of the broken chunk could remain behind the indexes that Close
    // appends.
    if (::ftruncate(Fd(), static_cast<off_t>(start)) != 0) unrecoverable_ = true;
    return Result::kWriteFailed;
  }
  segment_entries_.push_back({start + 8, static_cast<std::uint32_t>(bytes.size()), key});
  ++total_frames_;
  largest_chunk_ = std::max(largest_chunk_, static_cast<std::uint32_t>(bytes.size()));
  return Result::kDone;
}

AviWriter::Result AviWriter::Close() {
  if (Fd() < 0) return Result::kDone;
  bool good = true;
  if (headers_written_) {
    // FinishSegment comes first because HeaderBlock needs the last super index entry and the size
    // of the first RIFF.
    good = !unrecoverable_ && FinishSegment();
    if (good) {
      const auto block = HeaderBlock();
      good = WriteAt(0, block);
    }
  }
  // The call stands before good so that the descriptor is closed after a failure too.
  good = fd_->Close() && good;
  fd_.reset();
  return good ? Result::kDone : Result::kWriteFailed;
}

}  // namespace kd
