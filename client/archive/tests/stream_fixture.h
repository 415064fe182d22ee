#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "adapters/media/media_types.h"
#include "client/archive/stream_pictures.h"
#include "foundation/archive_time.h"
#include "foundation/date_time.h"
#include "foundation/win_bitmap.h"
#include "settings/archive_index/tests/archive_test_root.h"

namespace kd::testing {

// One frame of a standard camera as the encoder made it: picture `number` (one flat colour that tells it apart) and
// its time.
struct NumberedFrame {
  int number = 0;
  DateTime time;  // its decoding time, which is its number's time but for a stream with B-frames
  media::Frame frame;
  std::uint16_t presentation = 0;  // with B-frames: shown this many ms after `time`
};

// Pictures 0 .. count - 1 of `width` x `height` through media::StreamEncoder (key frames every `key_interval`), each
// `step_ms` after the one before from `start`. The format is the stream's (its parameter sets).
struct NumberedStream {
  media::StreamFormat format;
  std::vector<NumberedFrame> frames;
};
// With `b_frames` the frames come in decoding order (as a main profile camera sends them): frame i of the stream is
// picture frames[i].number, at the decoding time the encoder gave it, shown its presentation delay later at its
// number's time.
NumberedStream EncodeNumbered(media::Codec codec, int count, int key_interval, const DateTime& start, int step_ms,
                              int width = 96, int height = 64, int b_frames = 0);

// The number a decoded picture shows (at its centre), nothing where its colour is no number's.
std::optional<int> NumberOf(const StreamPicture& picture);
std::optional<int> NumberOf(const GBBitmap& picture);
// A JPEG's number, decoded by the client's JPEG decoder; nothing for anything that is not a whole JPEG.
std::optional<int> NumberOfJpeg(std::span<const std::uint8_t> jpeg);

// Writes the stream's frames whose time lies in `minute` as the camera's minute on drive D of the root (img.dat and
// streamdesc.dat by StreamDescriptor::Build): its first frame must be a key frame; the frames after the minute's end
// up to the next key frame stay in it, as the recorder keeps them. The minute's frames are those from its first key
// frame on.
void WriteStreamMinute(ArchiveTestRoot& root, int camera, const tm& minute, const NumberedStream& stream);
// The same into a minute folder of the caller's (made with its parents).
void WriteStreamMinuteAt(const std::filesystem::path& folder, const tm& minute, const NumberedStream& stream);

}  // namespace kd::testing
