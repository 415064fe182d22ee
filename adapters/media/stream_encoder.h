#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd::media {

// One libavcodec encoder (libx264, libx265 or mjpeg) of RGB pictures at a fixed size and rate. Without
// B-frames a picture in gives one frame out (no look-ahead); with them (H.264, H.265: `max_b_frames`, as a
// main or high profile camera sends) frames come out in decoding order, each with its presentation time (pts)
// and decoding time (dts), a few pictures after their own, and Finish gives the last ones. Key frames come
// exactly every `key_interval` pictures, each an IDR of a closed group with the parameter sets in front, so
// that a reader may start at any of them and every group holds its own frames in decoding order. One thread.
class StreamEncoder {
 public:
  struct Options {
    Codec codec = Codec::kH264;
    int width = 640;
    int height = 480;
    int fps = 25;
    int key_interval = 25;
    int bit_rate = 0;      // bits a second; 0: the encoder's quality default
    int max_b_frames = 0;  // 0 to 4 B-frames in a row (H.264, H.265); MJPEG has none
  };

  // Throws MediaError when the encoder is missing or refuses the options.
  explicit StreamEncoder(const Options& options);
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;
  ~StreamEncoder();

  // A picture of the size, 3 bytes a pixel (R, G, B), rows top-down without padding. Frames count from 0.
  // Without B-frames only: the picture's frame.
  Frame Encode(std::span<const std::uint8_t> rgb);
  // The same picture with or without B-frames: the frames it completed (none to a few), in decoding order,
  // appended to `out`.
  void Put(std::span<const std::uint8_t> rgb, std::vector<Frame>& out);
  // The frames still held (B-frames' references), in decoding order; no picture may follow.
  void Finish(std::vector<Frame>& out);
  // The format of the frames so far (the parameter sets of the last key frame).
  StreamFormat Format() const { return format_; }

 private:
  struct Codecs;
  void Take(std::vector<Frame>& out);

  Options options_;
  StreamFormat format_;
  std::int64_t next_pts_ = 0;
  std::unique_ptr<Codecs> codecs_;
};

}  // namespace kd::media
