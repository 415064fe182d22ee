#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "adapters/media/media_types.h"

namespace kd {
class GBBitmap;
}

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
  // The same for bytes held elsewhere (a pooled buffer): copied once, into the library's packet.
  int Decode(std::span<const std::uint8_t> bytes, bool key, std::int64_t pts);
  // The size of the last picture, 0 before one.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The last picture scaled to the target's own size, as 24-bit BGR rows (the system's bitmaps, whichever way
  // up); a target of another depth is made 24-bit first. Throws MediaError before a picture or when the
  // conversion cannot be made. The decoder keeps the picture until the next Decode.
  void CopyPicture(GBBitmap& target);

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace kd::media
