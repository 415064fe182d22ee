#pragma once

#include <memory>

#include "adapters/media/media_types.h"

namespace kd::media {

// One libavcodec decoder for one stream, one thread: frames in, pictures out (no delay: no B-frames are
// expected, and the decoder is told to output at once).
class VideoDecoder {
 public:
  // Throws MediaError when no decoder is there.
  explicit VideoDecoder(const StreamFormat& format);
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  ~VideoDecoder();

  // The pictures the frame completed (0 or 1); throws MediaError when the decoder refuses the frame.
  int Decode(const Frame& frame);
  // The size of the last picture, 0 before one.
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace kd::media
