#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "client/core/frame_records.h"
#include "foundation/archive_time.h"
#include "foundation/date_time.h"
#include "foundation/win_bitmap.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd::testing {

// One frame to record: its time, frame flags and bytes (any bytes; players that decode pass real JPEGs).
struct TestFrame {
  DateTime time;
  std::uint16_t flags = 0;
  std::vector<std::uint8_t> bytes;
};

// Bytes that tell camera, minute and frame apart, so a frame read back from the wrong place shows.
std::vector<std::uint8_t> KnownFrameBytes(int camera, const tm& minute, int index, std::size_t size);
// `count` frames spread over the minute (second i, millisecond 10 × i), sizes `size` + 37 × i.
std::vector<TestFrame> KnownFrames(int camera, const tm& minute, int count, std::size_t size);
// A 64 x 48 JPEG of one flat colour: blue 40 x camera, green 4 x second, red 200, so a decoded picture tells
// which camera's frame of which second it is.
std::vector<std::uint8_t> FlatJpeg(int camera, int second);
// Frames of such pictures at the given seconds of the minute; with `comment_bytes` (at most 65533) each carries a
// comment of that many bytes after its start, so that a frame spans pages of the disk.
std::vector<TestFrame> FlatJpegFrames(int camera, const tm& minute, const std::vector<int>& seconds,
                                      std::size_t comment_bytes = 0);
// (camera, second) read back from a decoded picture's centre.
std::pair<int, int> FlatJpegIdentity(const WinBitmap& picture);
// (camera, second) of a frame read back that is a whole JPEG: it starts with FF D8, ends with FF D9 and decodes.
// Nothing for anything else (zeros where a failed write-back left them, a cut picture).
std::optional<std::pair<int, int>> WholeFlatJpeg(std::span<const std::uint8_t> bytes);
// Decodes JPEG bytes into `picture` with the project's codec; false when they are no JPEG it reads.
bool DecodeTestJpeg(std::span<const std::uint8_t> bytes, WinBitmap& picture);
// The frame as the recorder hands it over: camera, time, flags and its bytes in a pooled stream.
LoaderInfo MakeLoaderInfo(int camera, const TestFrame& frame);

// Records the frames as one minute of the camera on a drive of the root (D unless said) through the real
// writer (folder named after `minute`); true when descriptor2.dat was written.
bool WriteMinute(ArchiveTestRoot& root, int camera, const tm& minute, std::span<const TestFrame> frames,
                 int sector_size = 0, char drive = ArchiveTestRoot::kDrive);

}  // namespace kd::testing
