#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd::media {

// One libavcodec encoder (libx264, libx265 or mjpeg) of RGB pictures at a fixed size and rate: a picture in
// gives one frame out (no B-frames, no look-ahead). Key frames come exactly every `key_interval` pictures,
// each with the parameter sets in front, so that a reader may start at any of them. One thread.
class StreamEncoder {
 public:
  struct Options {
    Codec codec = Codec::kH264;
    int width = 640;
    int height = 480;
    int fps = 25;
    int key_interval = 25;
    int bit_rate = 0;  // bits a second; 0: the encoder's quality default
  };

  // Throws MediaError when the encoder is missing or refuses the options.
  explicit StreamEncoder(const Options& options);
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;
  ~StreamEncoder();

  // A picture of the size, 3 bytes a pixel (R, G, B), rows top-down without padding. Frames count from 0.
  Frame Encode(std::span<const std::uint8_t> rgb);
  // The format of the frames so far (the parameter sets of the last key frame).
  StreamFormat Format() const { return format_; }

 private:
  struct Codecs;
  Options options_;
  StreamFormat format_;
  std::int64_t next_pts_ = 0;
  std::unique_ptr<Codecs> codecs_;
};

}  // namespace kd::media
