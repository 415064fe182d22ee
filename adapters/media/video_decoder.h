#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd {
class GBBitmap;
}

namespace kd::media {

// One libavcodec decoder for one stream, one thread: frames in, pictures out, told to output at once. A stream
// with B-frames (frames in decoding order) gives its pictures in presentation order all the same, each as soon
// as the frames it waits for came: ReorderDepth frames late.
class VideoDecoder {
 public:
  // Pictures larger than this either way are refused: a hostile stream's size never becomes an allocation.
  static constexpr int kMaxSide = 8192;

  // Throws MediaError when no decoder is there.
  explicit VideoDecoder(const StreamFormat& format);
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  ~VideoDecoder();

  // The pictures the frame completed (0 or 1); throws MediaError when the decoder refuses the frame or the
  // picture is larger than kMaxSide either way.
  int Decode(const Frame& frame);
  // The same for bytes held elsewhere (a pooled buffer): copied once, into the library's packet.
  int Decode(std::span<const std::uint8_t> bytes, bool key, std::int64_t pts);
  // The pictures the decoder still holds for frames given (a stream with B-frames holds up to ReorderDepth),
  // the last of them kept as the picture; no frame may follow.
  int Flush();
  // The same one picture at a time (each the picture in turn, for a caller that keeps every one): false when
  // none is left. No frame may follow.
  bool FlushOne();
  // The size of the last picture, 0 before one.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The time given with the frame whose picture is the last one (kNoTime where none was given or before one).
  std::int64_t PictureTime() const { return picture_time_; }
  // How many frames the stream's pictures may come after their own frame in decoding order (B-frames), as its
  // parameter sets say or as its frames showed so far; 0 for a stream without B-frames.
  int ReorderDepth() const;
  // The last picture scaled to the target's own size, as 24-bit BGR rows (the system's bitmaps, whichever way
  // up); a target of another depth is made 24-bit first. A target of exactly a half, quarter or eighth of a
  // 4:2:0 picture each side gets the mean of each block; another size smaller than a 4:2:0 picture its planes
  // scaled (fast bilinear, after block means where it is at most half each side) and then converted; any
  // other size libswscale's fast bilinear scaling. Throws
  // MediaError before a picture or when the conversion cannot be made. The decoder keeps the picture until the next
  // Decode.
  void CopyPicture(GBBitmap& target);
  // A rectangle of the picture, in its pixels.
  struct Part {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
  };
  // The part of the last picture scaled to the target's own size, as CopyPicture makes the whole: only the
  // part's pixels are read and converted (a zoomed view). The part is cut to the picture and starts on a
  // chroma sample (a 4:2:0 picture's at an even column and row: at most one column and row more on the left
  // and top). False, nothing written, for a part of no pixels once cut or a picture of another form than 8-bit
  // planar YUV: the caller then takes the whole picture. Throws as CopyPicture.
  bool CopyPicturePart(GBBitmap& target, const Part& part);
  // The last picture at width x height (each 1 to kMaxSide) into `bgr` as B, G, R rows top-down without
  // padding, area-averaged (the players' pictures); false before the first picture.
  bool Take(int width, int height, std::vector<std::uint8_t>& bgr);

 private:
  // Takes the pictures the decoder has ready, at most `most`; the last one taken stays.
  int Receive(int most);
  // Sends the end of the frames once.
  void EndFrames();
  // The planes of the whole last picture or of a part of it, as the scalers read them.
  struct Source {
    const std::uint8_t* data[4] = {};
    int strides[4] = {};
    int width = 0;
    int height = 0;
    int format = -1;  // the library's pixel format
  };
  Source WholePicture() const;
  // Converts `source` to the target's size and rows (CopyPicture's choice of ways).
  void Convert(const Source& source, GBBitmap& target, bool enlarge_planes);
  // Scales `source` to width x height BGR rows starting at `top`, `step` bytes apart.
  void Scale(const Source& source, int width, int height, int flags, std::uint8_t* top, std::ptrdiff_t step);
  // The same for a 4:2:0 source reduced exactly 2, 4 or 8 times each side; false (nothing written) for any
  // other source or size.
  bool ScaleReduced(const Source& source, int width, int height, std::uint8_t* top, std::ptrdiff_t step);
  // The same for a 4:2:0 source made smaller at any other size, or larger where `enlarge` says so; false
  // (nothing written) for the source's own size, a larger one without `enlarge`, or another form.
  bool ScaleShown(const Source& source, int width, int height, bool enlarge, std::uint8_t* top, std::ptrdiff_t step);

  struct Codec;
  std::unique_ptr<Codec> codec_;
  int width_ = 0;
  int height_ = 0;
  std::int64_t picture_time_ = kNoTime;
  bool ended_ = false;
};

}  // namespace kd::media
