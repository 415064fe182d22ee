#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "adapters/media/media_types.h"

namespace kd::media {

// An MP4 file of one stretch of H.264 or H.265 by stream copy: the access units as recorded (Annex B) go in
// as samples, length-prefixed, with the stretch's parameter sets in the sample entry alone (avcC; hvcC under
// the hvc1 tag). Each frame keeps its time to the millisecond (a 90 kHz time scale); the file's time 0 is
// the first frame's, which must be a key frame. Finish writes the index and moves it before the samples
// (+faststart), so that a player starts at once. One sample description a file: a frame of another stretch
// (other parameter sets or size, see Continues) is the caller's to refuse, and the clip ends before it.
// Written through libavformat's mp4 muxer, which builds avcC and hvcC from the parameter sets exactly and
// keeps the index (some 50 bytes a frame: 4.3 MiB for an hour at 25 frames a second) until Finish. One
// thread.
class Mp4Writer {
 public:
  // At most a day of frames at 100 a second: the index stays bounded.
  static constexpr std::int64_t kMostFrames = 8'640'000;

  // Writes into `file` (an open, empty, seekable file that the writer duplicates; the caller keeps its own
  // descriptor). `comment` goes into the file's comment tag (empty: none). Throws MediaError (unsupported)
  // for a format this writer does not take, and for the file's failures.
  Mp4Writer(int file, const StreamFormat& format, std::string_view comment = {});
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;
  // Without Finish the file is left unfinished (no index): the caller removes it.
  ~Mp4Writer();

  // Whether frames of `format` belong in this file: the same codec, size and parameter sets.
  bool Continues(const StreamFormat& format) const;
  // One access unit at `ms` (milliseconds from any origin), in decoding order. A time not after the frame
  // before's becomes one tick after it. A frame of a camera with B-frames is shown `presentation_ms` after its
  // time (its decoding time; 0 to 1000): the file's composition offsets (ctts) carry it, and the file's time 0
  // is the first frame's presentation. Throws MediaError for a first frame that is not a
  // key frame, an access unit over 8 MiB or without any NAL unit, a delay out of range, more than kMostFrames,
  // after Finish, and the file's failures.
  void Add(std::span<const std::uint8_t> access_unit, bool key, std::int64_t ms, std::int64_t presentation_ms = 0);
  // Writes the last frame and the index. The last frame lasts until `end_ms` where given and after it, else
  // as long as the frame before it (40 ms for a clip of one frame). Throws MediaError for a clip without
  // frames and the file's failures.
  void Finish(std::int64_t end_ms = kNoTime);
  std::int64_t Frames() const { return frames_; }

 private:
  struct Muxer;
  void WritePending(std::int64_t duration_ticks);

  StreamFormat format_;
  std::unique_ptr<Muxer> muxer_;
  std::int64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace kd::media
