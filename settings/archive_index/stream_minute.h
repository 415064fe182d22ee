#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/image_lock.h"

namespace kd {

class GSpecialFullFileStream;
class GSpecialPartFileStream;

// A standard camera's recorded minute: img.dat holds the coded frames exactly as the camera sent them (H.264
// or H.265 access units in Annex B form), back to back without padding, and streamdesc.dat describes them. A
// reader of the maker's JPEG minutes looks for descriptor2.dat and so never takes such a minute for one.
inline constexpr std::string_view kStreamDescriptorFileName = "streamdesc.dat";

enum class StreamCodec : std::uint8_t { kH264 = 1, kH265 = 2 };

// The frames from one key frame on that share one set of parameter sets and one picture size: a session, or
// what follows a change of parameter sets within one.
struct StreamStretch {
  StreamCodec codec = StreamCodec::kH264;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t first_record = 0;            // index of its first record, a key frame
  std::vector<std::uint8_t> parameter_sets;  // Annex B: H.264 SPS and PPS; H.265 VPS, SPS and PPS

  friend bool operator==(const StreamStretch&, const StreamStretch&) = default;
};

// streamdesc.dat, little-endian: the mark "KDSTRM", the form's version (1) and a zero byte; the OR of every
// frame's flags; the number of stretches (1 to kMaxStretches); each stretch as codec (1 H.264, 2 H.265),
// width, height (16 bits each), its first record (32 bits), the length of its parameter sets (16 bits, at
// most kMaxParameterBytes) and their bytes; then to the file's end one 13-byte record a frame as in
// descriptor2.dat (flags, ms, offset, size), where the size is the frame's exact size and each frame starts
// where the one before it ends. A minute's first frame is a key frame, so it decodes alone; the frames that
// come after the minute's end until the camera's next key frame stay in it, their ms past 59999 (at most
// kMaxMs: the loader refuses a run of more than 60 s without a key frame), so a seek to a time in the next
// minute before its first frame looks here.
//
// A camera with B-frames sends its frames in decoding order, each to be shown a little after its place in
// that order. Its minutes take the form's version 2, otherwise the same, whose records are 15 bytes: the
// 13 above and the frame's presentation delay (16 bits, ms, at most kMaxPresentationMs), its picture shown
// that long after its ms, its decoding time; records' ms still never go back, and frames are in decoding
// order. Build writes version 1 (byte for byte as before) for a minute whose delays are all 0.
struct StreamDescriptor {
  using Record = FileDescriptorRead::Record;

  static constexpr std::string_view kMark = "KDSTRM";
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::uint8_t kReorderedVersion = 2;
  static constexpr std::size_t kReorderedRecordSize = FileDescriptorRead::kRecordSize + 2;
  // A frame is shown at most this long after its decoding time (a reorder of up to a second).
  static constexpr std::uint32_t kMaxPresentationMs = 1000;
  static constexpr std::size_t kHeaderSize = 10;  // mark, version, zero, flags, stretch count
  static constexpr std::size_t kStretchHeaderSize = 11;
  static constexpr std::size_t kMaxStretches = 64;
  static constexpr std::size_t kMaxParameterBytes = 4096;
  static constexpr std::uint32_t kMaxMs = 119'999;
  // A frame every millisecond of the two minutes a record's time may span.
  static constexpr std::size_t kMaxRecords = 120'000;
  static constexpr std::size_t kMaxBytes =
      kHeaderSize + kMaxStretches * (kStretchHeaderSize + kMaxParameterBytes) + kReorderedRecordSize * kMaxRecords;
  // Record flag bits: those of descriptor2.dat and the key frame's.
  static constexpr std::uint8_t kMotionFlag = FileDescriptorRead::kMotionFlag;
  static constexpr std::uint8_t kSecondFlag = FileDescriptorRead::kSecondFlag;
  static constexpr std::uint8_t kKeyFlag = 4;

  std::uint8_t header_flags = 0;
  std::vector<StreamStretch> stretches;
  std::vector<Record> records;

  // Parses a whole streamdesc.dat of either version. False for a file that is not one (mark, version, stretch
  // table), with nothing loaded; and at the first record that breaks the form (its ms past kMaxMs, not starting
  // where the one before ended, a stretch's first record that is not a key frame, a presentation delay past
  // kMaxPresentationMs), with the records before it kept. A
  // trailing piece shorter than a record is ignored. Stretches whose first record was not reached are dropped.
  static bool Parse(std::span<const std::uint8_t> bytes, StreamDescriptor& descriptor);
  // The file's bytes; Parse of them gives this descriptor back.
  std::vector<std::uint8_t> Build() const;
  // The stretch of record `index` (the last one starting at or before it); stretches must not be empty.
  std::size_t StretchOf(std::size_t index) const;
  // Where img.dat ends after the last record.
  std::uint64_t End() const;
};

// Reads one standard camera's minute as FileDescriptorRead reads a JPEG one: the descriptor bounded, both
// files regular files in the minute folder itself (never through a link, never waiting on the open), img.dat
// under its shared lock while open, frames handed out as read-only windows into the one open file.
class StreamMinuteRead {
 public:
  StreamMinuteRead();
  ~StreamMinuteRead();
  StreamMinuteRead(const StreamMinuteRead&) = delete;
  StreamMinuteRead& operator=(const StreamMinuteRead&) = delete;

  // False when streamdesc.dat is missing, is not one or cannot be read, and when img.dat is asked for and
  // cannot be opened or a removal holds it; the records up to a damaged one stay loaded.
  bool OpenAt(int folder, bool with_images);
  // The same for a minute folder by its path, whose folders are the caller's own (tests, tools).
  bool Open(const std::filesystem::path& folder, bool with_images);
  // True when the folder holds a standard camera's minute (its descriptor is there), whatever its state.
  static bool IsStreamMinuteAt(int folder);

  const StreamDescriptor& Descriptor() const { return descriptor_; }
  const std::vector<StreamDescriptor::Record>& Records() const { return descriptor_.records; }
  int Count() const { return static_cast<int>(descriptor_.records.size()); }
  // Points `part` at record `index`'s bytes in the open img.dat. An index not below Count raises
  // std::out_of_range; a record past the end img.dat had when opened gives false and an unbound part.
  bool Extract(unsigned index, GSpecialPartFileStream& part);
  // The record's bytes copied; empty when Extract fails.
  std::vector<std::uint8_t> Read(unsigned index);
  bool IsImageOpen() const;
  void CloseImage();

  // Reads the descriptor of the open minute folder: a regular file in the folder itself of at most
  // StreamDescriptor::kMaxBytes; false with errno set otherwise (as FileDescriptorRead::LoadDescriptor).
  static bool LoadDescriptor(int folder, std::vector<std::uint8_t>& bytes);

 private:
  StreamDescriptor descriptor_;
  std::vector<std::uint8_t> bytes_;
  ImageLock image_lock_;
  std::unique_ptr<GSpecialFullFileStream> image_;
};

}  // namespace kd
