#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "settings/archive_index/image_lock.h"

namespace kd {

class GSpecialFullFileStream;
class GSpecialPartFileStream;

// The two files of a recorded minute.
inline constexpr std::string_view kImageFileName = "img.dat";
inline constexpr std::string_view kDescriptorFileName = "descriptor2.dat";

// Opens img.dat of the open minute folder `folder` into `image` under its shared lock, as every reader of a
// minute does: false when it cannot be opened or a removal holds it (the minute is going).
bool OpenMinuteImage(int folder, ImageLock& lock, GSpecialFullFileStream& image);

// Reads one recorded minute: descriptor2.dat (a header byte, the OR of every frame's flags, then one 13-byte
// little-endian record a frame: flags, ms within the minute, offset and padded size in img.dat) and the
// frames of img.dat as read-only windows into the one open file, without copying them.
// One reader belongs to one archive navigator and is used by the thread that drives it. While img.dat is
// open it holds the file's shared lock, as the minute's writer does, so no removal deletes that minute
// meanwhile. A writer that goes on meanwhile only adds bytes past those the loaded records name.
class FileDescriptorRead {
 public:
  struct Record {
    std::uint32_t ms = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    // A standard camera's frame that B-frames follow: its picture is shown this many ms after `ms`, its
    // decoding time (streamdesc.dat's second form). Always 0 in descriptor2.dat, which has no room for it.
    std::uint16_t presentation = 0;

    friend bool operator==(const Record&, const Record&) = default;
  };

  static constexpr std::size_t kRecordSize = 13;
  static constexpr std::uint32_t kMaxMs = 59999;
  // A frame every millisecond of the minute, 33 times what the fastest camera sends (30 a second): the most
  // records a minute may hold. A longer descriptor is damaged and refused, never read to its end.
  static constexpr std::size_t kMaxRecords = 60'000;
  static constexpr std::size_t kMaxDescriptorBytes = 1 + kRecordSize * kMaxRecords;
  // Record flag bits, from the frame flags 0x40 (motion) and 0x80.
  static constexpr std::uint8_t kMotionFlag = 1;
  static constexpr std::uint8_t kSecondFlag = 2;

  FileDescriptorRead();
  ~FileDescriptorRead();
  FileDescriptorRead(const FileDescriptorRead&) = delete;
  FileDescriptorRead& operator=(const FileDescriptorRead&) = delete;

  // Loads the minute's records from the open minute folder `folder`. False when descriptor2.dat is missing
  // or cannot be read, when img.dat is asked for and cannot be opened or a removal holds it, and at a record
  // whose ms exceeds 59999 (the records before it stay loaded). A trailing piece shorter than a record is
  // ignored. Without images an open img.dat stays as it was. Both files are opened as LoadDescriptor and
  // ImageLock do: regular files in the folder itself, never through a link, never waiting on the open.
  bool OpenAt(int folder, bool with_images);
  // The same for a minute folder by its path, whose folders are the caller's own (tests, tools).
  bool Open(const std::filesystem::path& folder, bool with_images);
  bool IsEmpty() const { return records_.empty(); }
  std::uint8_t GetFlags() const { return header_flags_; }
  int Count() const { return static_cast<int>(records_.size()); }
  // Copies the record and points `part` at its bytes in the open img.dat. An index not below Count raises
  // std::out_of_range; a record past the end img.dat had when opened gives false and an unbound part.
  bool Extract(unsigned index, Record& record, GSpecialPartFileStream& part);
  bool IsImageOpen() const;
  void CloseImage();
  // No records, header flags 0.
  void Clear();

  const std::vector<Record>& Records() const { return records_; }

  // The records' indexes in time order: by ms, frames of the same ms in file order. The file holds frames
  // as they were appended, and a frame that reached the recorder late lies after later ones, so whoever
  // plays a minute by time takes its records in this order.
  static void TimeOrder(std::span<const Record> records, std::vector<unsigned>& order);
  // Where img.dat ends when the records frame it back to back from offset 0 in file order, each starting
  // where the one before ends; nothing when they do not.
  static std::optional<std::uint64_t> BackToBackEnd(std::span<const Record> records);

  // Parses a whole descriptor2.dat. False at a record whose ms exceeds 59999, with the records before it
  // appended; a trailing piece shorter than a record is ignored. An empty file gives header 0.
  static bool ParseDescriptor(std::span<const std::uint8_t> bytes, std::uint8_t& header_flags,
                              std::vector<Record>& records);
  // The file's bytes: 1 + 13 × records.
  static std::vector<std::uint8_t> BuildDescriptor(std::uint8_t header_flags, std::span<const Record> records);
  // Reads the descriptor of the open minute folder `folder`: a regular file in the folder itself (never
  // through a link, never waiting on a FIFO) of at most kMaxDescriptorBytes. False with errno set otherwise:
  // ENOENT missing, ELOOP or EINVAL something else than a file in its place, EFBIG longer than any minute's.
  static bool LoadDescriptor(int folder, std::vector<std::uint8_t>& bytes);

 protected:
  std::uint8_t header_flags_ = 0;
  std::vector<Record> records_;
  // descriptor2.dat while it is loaded or built.
  std::vector<std::uint8_t> descriptor_;
  // Shared while img.dat is open: the reader's view, or a writer's file.
  ImageLock image_lock_;

 private:
  std::unique_ptr<GSpecialFullFileStream> image_;
};

}  // namespace kd
