#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "adapters/avifile/fourcc.h"
#include "foundation/win_bitmap.h"
#include "platform/fd/unique_fd.h"

namespace kd {

// What the headers say of the one video stream.
struct AviVideoFormat {
  FourCC handler = 0;       // strh fccHandler
  BitmapInfoHeader format;  // strf: the picture as stored, positive height
  int period_ms = 0;        // the stream plays 1000 / period frames a second
  bool uncompressed = false;
};

// A RIFF AVI file with one video stream, written as frames come. Segments stay below 1 GiB: the first is
// a plain AVI (with idx1), later ones are AVIX lists, all reachable through the OpenDML super index.
// Headers are written at WriteHeaders and patched at Close; a file never closed has no index.
class AviWriter {
 public:
  enum class Result { kDone, kWriteFailed, kIndexFull };

  static constexpr std::uint64_t kSegmentLimit = std::uint64_t{1} << 30;
  static constexpr std::uint32_t kSuperIndexEntries = 256;

  AviWriter() = default;
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates the file or empties an existing one (CreateOrEmpty: never through a link, 0644 at most); false
  // when it cannot be opened for writing.
  bool Open(const std::filesystem::path& path);
  Result WriteHeaders(const AviVideoFormat& format);
  // One frame. kIndexFull leaves the file as it was, so the frames before it still make a valid clip.
  Result AppendChunk(std::span<const std::uint8_t> bytes, bool key);
  // Writes the last segment's indexes and the final headers, then closes the file, in every case.
  Result Close();

  std::uint32_t Frames() const { return total_frames_; }
  void SetSegmentLimitForTesting(std::uint64_t bytes) { segment_limit_ = bytes; }

 private:
  struct Entry {
    std::uint64_t data_offset;  // of the chunk's bytes, after its 8-byte header
    std::uint32_t size;
    bool key;
  };
  struct SuperEntry {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t frames;
  };

  bool Append(std::span<const std::uint8_t> bytes);
  // The pieces one after the other at the end, in one gathered write where the kernel takes them whole.
  bool AppendGathered(std::span<const std::span<const std::uint8_t>> pieces);
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  bool PatchU32(std::uint64_t offset, std::uint32_t value);
  std::vector<std::uint8_t> HeaderBlock() const;
  bool BeginSegment();
  bool FinishSegment();
  std::uint64_t SegmentBytesWith(std::uint64_t chunk_bytes) const;

  int Fd() const { return fd_ ? fd_->get() : -1; }

  std::optional<UniqueFd> fd_;
  bool failed_ = false;
  bool unrecoverable_ = false;  // the file's end is unknown: no index can be added
  bool headers_written_ = false;
  AviVideoFormat format_;
  std::uint64_t end_ = 0;            // where the next bytes go
  std::uint64_t segment_start_ = 0;  // of the current RIFF
  std::uint64_t movi_start_ = 0;     // of the current LIST movi
  std::vector<Entry> segment_entries_;
  std::uint32_t first_segment_frames_ = 0;
  std::uint32_t total_frames_ = 0;
  std::uint32_t largest_chunk_ = 0;
  std::uint32_t first_riff_size_ = 0;
  std::vector<SuperEntry> super_index_;
  std::uint64_t segment_limit_ = kSegmentLimit;
};

}  // namespace kd
