#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd::media {

// One libavcodec decoder whose pictures a caller takes: 3 bytes a pixel in B, G, R order (a bitmap's), rows
// top-down without padding, scaled to the size asked. One thread; no delay (no B-frames are expected).
class PictureDecoder {
 public:
  // Pictures larger than this either way are refused: a hostile stream's size never becomes an allocation.
  static constexpr int kMaxSide = 8192;

  // Throws MediaError when no decoder is there or it refuses the parameter sets.
  explicit PictureDecoder(const StreamFormat& format);
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;
  ~PictureDecoder();

  // True when the frame completed a picture (kept until the next one); throws MediaError when the decoder refuses
  // the frame or the picture is larger than kMaxSide.
  bool Decode(const Frame& frame);
  // The size of the last picture, 0 before one.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The last picture at width x height (each 1 to kMaxSide) into `bgr`; false before the first picture.
  bool Take(int width, int height, std::vector<std::uint8_t>& bgr);

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace kd::media
