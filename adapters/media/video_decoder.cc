#include "adapters/media/video_decoder.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"
#include "adapters/media/plane_reduction.h"
#include "foundation/win_bitmap.h"

namespace kd::media {
namespace {

// Runs `scaler` over `planes` (`source_height` rows) into width x height BGR rows at `top`, `step` apart.
// libswscale's converters write a row in blocks of 16 pixels, up to 48 bytes past its end: a row of another
// width is made in `spaced` rows with room after them, then copied to its place.
void ConvertIntoRows(SwsContext& scaler, const std::uint8_t* const* planes, const int* strides, int source_height,
                     int width, int height, std::uint8_t* top, std::ptrdiff_t step, std::vector<std::uint8_t>& spaced) {
  const bool whole_blocks = width % 16 == 0;
  const std::size_t bytes = static_cast<std::size_t>(width) * 3;
  const std::size_t spacing = (bytes + 63) / 64 * 64 + 64;
  if (!whole_blocks) spaced.resize(spacing * static_cast<std::size_t>(height) + 64);
  std::uint8_t* rows[4] = {whole_blocks ? top : spaced.data(), nullptr, nullptr, nullptr};
  const int row_steps[4] = {whole_blocks ? static_cast<int>(step) : static_cast<int>(spacing), 0, 0, 0};
  const int made = sws_scale(&scaler, planes, strides, 0, source_height, rows, row_steps);
  if (made != height) ThrowMediaError("converting the decoded picture", made < 0 ? made : AVERROR(EINVAL));
  if (whole_blocks) return;
  for (int y = 0; y < height; ++y)
    std::memcpy(top + static_cast<std::ptrdiff_t>(y) * step, spaced.data() + spacing * static_cast<std::size_t>(y),
                bytes);
}

// A 4:2:0 picture's planes in a buffer of its own, as libswscale takes them (the fourth empty).
struct Planes420 {
  std::uint8_t* data[4] = {};
  int strides[4] = {};
};

// Lays out width x height 4:2:0 planes in `buffer`, with room after them: the converter reads whole blocks.
Planes420 LayOutPlanes(int width, int height, std::vector<std::uint8_t>& buffer) {
  const int chroma_width = (width + 1) / 2;
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t chroma = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>((height + 1) / 2);
  buffer.resize(luma + 2 * chroma + 64);
  return {{buffer.data(), buffer.data() + luma, buffer.data() + luma + chroma, nullptr},
          {width, chroma_width, chroma_width, 0}};
}

// A 4:2:0 picture (or part) of width x height brought down `factor` times each side by the mean of each
// block, into `buffer`.
Planes420 ReduceByBlockMeans(const std::uint8_t* const* data, const int* strides, int source_width, int source_height,
                             int factor, std::vector<std::uint8_t>& buffer, std::vector<std::uint16_t>& sums) {
  const int width = source_width / factor;
  const int height = source_height / factor;
  const Planes420 reduced = LayOutPlanes(width, height, buffer);
  ReducePlaneByMean({data[0], strides[0], source_width, source_height}, factor, reduced.data[0], reduced.strides[0],
                    width, height, sums);
  for (int plane = 1; plane < 3; ++plane) {
    ReducePlaneByMean({data[plane], strides[plane], (source_width + 1) / 2, (source_height + 1) / 2}, factor,
                      reduced.data[plane], reduced.strides[plane], reduced.strides[plane], (height + 1) / 2, sums);
  }
  return reduced;
}

bool Is420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// Whether a part of a picture in `format` is cut by moving each plane's start: 8-bit YUV, three planes.
const AVPixFmtDescriptor* PlanarYuv(int format) {
  const AVPixFmtDescriptor* form = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (form == nullptr || form->nb_components != 3) return nullptr;
  constexpr std::uint64_t kOther = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                   AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE;
  if ((form->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || (form->flags & kOther) != 0) return nullptr;
  for (int c = 0; c < 3; ++c) {
    if (form->comp[c].plane != c || form->comp[c].depth != 8 || form->comp[c].step != 1 || form->comp[c].offset != 0)
      return nullptr;
  }
  return form;
}

// `scaler`, kept between pictures, made anew only where a size, a form or `flags` change: from source_width x
// source_height in `format` to width x height BGR.
SwsContext& BgrScaler(ScalerPtr& scaler, int source_width, int source_height, AVPixelFormat format, int width,
                      int height, int flags) {
  scaler.reset(sws_getCachedContext(scaler.release(), source_width, source_height, format, width, height,
                                    AV_PIX_FMT_BGR24, flags, nullptr, nullptr, nullptr));
  if (!scaler) throw MediaError(Failure::kUnsupported, "no conversion of the decoded picture");
  return *scaler;
}

// Converts width x height 4:2:0 planes in `format` into BGR rows at `top`, `step` apart.
void ConvertPlanesIntoRows(ScalerPtr& scaler, AVPixelFormat format, const Planes420& planes, int width, int height,
                           std::uint8_t* top, std::ptrdiff_t step, std::vector<std::uint8_t>& spaced) {
  ConvertIntoRows(BgrScaler(scaler, width, height, format, width, height, SWS_FAST_BILINEAR), planes.data,
                  planes.strides, height, width, height, top, step, spaced);
}

}  // namespace

struct VideoDecoder::Codec {
  CodecContext context;
  FramePtr picture;
  FramePtr spare;  // receives the next picture, so that a failed receive leaves the last one
  PacketPtr packet;
  ScalerPtr scaler;  // to the last target's size; made anew only when a size or a form changes
  // A reduced picture's planes (4:2:0, the decoder's own form) and their converter, kept between pictures.
  std::vector<std::uint8_t> reduced;
  std::vector<std::uint16_t> sums;
  ScalerPtr reduced_scaler;
  // A picture shown at a size no block mean reaches: its planes scaled to that size, and their scaler.
  std::vector<std::uint8_t> shown;
  ScalerPtr shown_scaler;
  std::vector<std::uint8_t> rows;  // converted rows of a width outside whole blocks of 16 pixels, spaced apart
  bool has_picture = false;
};

VideoDecoder::VideoDecoder(const StreamFormat& format) : codec_(std::make_unique<Codec>()) {
  QuietLibraryLog();
  const AVCodec* decoder = avcodec_find_decoder(CodecIdOf(format.codec));
  if (decoder == nullptr)
    throw MediaError(Failure::kUnsupported, "no decoder for the codec", AVERROR_DECODER_NOT_FOUND);
  codec_->context.reset(avcodec_alloc_context3(decoder));
  if (!codec_->context) ThrowMediaError("allocating a decoder", AVERROR(ENOMEM));
  AVCodecContext& c = *codec_->context;
  c.thread_count = 1;
  c.flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (!format.parameter_sets.empty()) {
    auto size = format.parameter_sets.size();
    c.extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c.extradata == nullptr) ThrowMediaError("copying the parameter sets", AVERROR(ENOMEM));
    std::memcpy(c.extradata, format.parameter_sets.data(), size);
    c.extradata_size = static_cast<int>(size);
  }
  int opened = avcodec_open2(&c, decoder, nullptr);
  if (opened < 0) ThrowMediaError("opening the decoder", opened);
  codec_->picture = NewFrame();
  codec_->spare = NewFrame();
  codec_->packet = NewPacket();
}

VideoDecoder::~VideoDecoder() = default;

int VideoDecoder::ReorderDepth() const { return std::max(0, codec_->context->has_b_frames); }

int VideoDecoder::Decode(const Frame& frame) { return Decode(frame.bytes, frame.key, frame.pts); }

int VideoDecoder::Decode(std::span<const std::uint8_t> bytes, bool key, std::int64_t pts) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    throw MediaError(Failure::kOther, "a frame too large to decode");
  AVPacket& packet = *codec_->packet;
  int made = av_new_packet(&packet, static_cast<int>(bytes.size()));
  if (made < 0) ThrowMediaError("allocating a packet", made);
  if (!bytes.empty()) std::memcpy(packet.data, bytes.data(), bytes.size());
  packet.pts = pts == kNoTime ? AV_NOPTS_VALUE : pts;
  if (key) packet.flags |= AV_PKT_FLAG_KEY;
  int sent = avcodec_send_packet(codec_->context.get(), &packet);
  av_packet_unref(&packet);
  if (sent < 0) ThrowMediaError("decoding a frame", sent);
  return Receive(INT_MAX);
}

void VideoDecoder::EndFrames() {
  if (ended_) return;
  ended_ = true;
  int sent = avcodec_send_packet(codec_->context.get(), nullptr);
  if (sent < 0 && sent != AVERROR_EOF) ThrowMediaError("ending the decoding", sent);
}

int VideoDecoder::Flush() {
  EndFrames();
  return Receive(INT_MAX);
}

bool VideoDecoder::FlushOne() {
  EndFrames();
  return Receive(1) == 1;
}

int VideoDecoder::Receive(int most) {
  int pictures = 0;
  // The last picture stays referenced for CopyPicture; a frame that completes none keeps the one before.
  FramePtr& next = codec_->spare;
  while (pictures < most) {
    int received = avcodec_receive_frame(codec_->context.get(), next.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) ThrowMediaError("decoding a frame", received);
    if (next->width < 1 || next->height < 1 || next->width > kMaxSide || next->height > kMaxSide) {
      av_frame_unref(next.get());
      throw MediaError(Failure::kUnsupported, "a picture larger than this client takes");
    }
    std::swap(codec_->picture, next);
    av_frame_unref(next.get());
    codec_->has_picture = true;
    width_ = codec_->picture->width;
    height_ = codec_->picture->height;
    picture_time_ = codec_->picture->pts == AV_NOPTS_VALUE ? kNoTime : codec_->picture->pts;
    ++pictures;
  }
  return pictures;
}

void VideoDecoder::Scale(const Source& source, int width, int height, int flags, std::uint8_t* top,
                         std::ptrdiff_t step) {
  SwsContext& scaler = BgrScaler(codec_->scaler, source.width, source.height, static_cast<AVPixelFormat>(source.format),
                                 width, height, flags);
  ConvertIntoRows(scaler, source.data, source.strides, source.height, width, height, top, step, codec_->rows);
}

bool VideoDecoder::ScaleReduced(const Source& source, int width, int height, std::uint8_t* top, std::ptrdiff_t step) {
  if (!Is420(source.format)) return false;
  int factor = 0;
  for (int f : {2, 4, 8}) {
    if (source.width / f == width && source.height / f == height) factor = f;
  }
  // Odd heights take libswscale's general path after the reduction, no cheaper than it alone; rows outside
  // whole blocks of 16 pixels would need a copy more.
  if (factor == 0 || width % 16 != 0 || (height & 1) != 0) return false;
  // libswscale's own reduction (its general path, one row of packed output at a time in C) costs more than
  // converting the whole picture; a mean of whole blocks then its SIMD conversion of the small 4:2:0
  // picture costs a third of that.
  const Planes420 reduced = ReduceByBlockMeans(source.data, source.strides, source.width, source.height, factor,
                                               codec_->reduced, codec_->sums);
  ConvertPlanesIntoRows(codec_->reduced_scaler, static_cast<AVPixelFormat>(source.format), reduced, width, height, top,
                        step, codec_->rows);
  return true;
}

bool VideoDecoder::ScaleShown(const Source& whole, int width, int height, bool enlarge, std::uint8_t* top,
                              std::ptrdiff_t step) {
  if (!Is420(whole.format)) return false;
  const auto format = static_cast<AVPixelFormat>(whole.format);
  if (!enlarge && (width > whole.width || height > whole.height)) return false;
  if (width == whole.width && height == whole.height) return false;  // the conversion alone
  const std::uint8_t* source[4] = {whole.data[0], whole.data[1], whole.data[2], nullptr};
  int source_strides[4] = {whole.strides[0], whole.strides[1], whole.strides[2], 0};
  int source_width = whole.width;
  int source_height = whole.height;
  // Where the size is at most half each side, block means first bring the picture down to the largest power
  // of two that still holds it: the scaler then reads a quarter of the pixels or fewer.
  int factor = 1;
  for (int f : {2, 4, 8}) {
    if (whole.width / f >= width && whole.height / f >= height) factor = f;
  }
  if (factor > 1) {
    source_width = whole.width / factor;
    source_height = whole.height / factor;
    const Planes420 reduced =
        ReduceByBlockMeans(whole.data, whole.strides, whole.width, whole.height, factor, codec_->reduced, codec_->sums);
    std::copy_n(reduced.data, 3, source);
    std::copy_n(reduced.strides, 3, source_strides);
  }
  // Scaling the planes, then the SIMD conversion at the small size: libswscale's scaling straight into BGR
  // rows goes through its general packed output, about half as dear again (1600 x 900 from 1080p: 2.9 ms
  // against 1.5 ms and 0.5 ms).
  const Planes420 shown = LayOutPlanes(width, height, codec_->shown);
  codec_->shown_scaler.reset(sws_getCachedContext(codec_->shown_scaler.release(), source_width, source_height, format,
                                                  width, height, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  if (!codec_->shown_scaler) throw MediaError(Failure::kUnsupported, "no scaling of the decoded picture");
  const int made =
      sws_scale(codec_->shown_scaler.get(), source, source_strides, 0, source_height, shown.data, shown.strides);
  if (made != height) ThrowMediaError("scaling the decoded picture", made < 0 ? made : AVERROR(EINVAL));
  ConvertPlanesIntoRows(codec_->reduced_scaler, format, shown, width, height, top, step, codec_->rows);
  return true;
}

VideoDecoder::Source VideoDecoder::WholePicture() const {
  const AVFrame& picture = *codec_->picture;
  Source whole;
  std::copy_n(picture.data, 4, whole.data);
  std::copy_n(picture.linesize, 4, whole.strides);
  whole.width = picture.width;
  whole.height = picture.height;
  whole.format = picture.format;
  return whole;
}

void VideoDecoder::Convert(const Source& source, GBBitmap& target, bool enlarge_planes) {
  if (target.BitsPerPixel() != 24) target.SetBitsPerPixel(24);
  const int width = target.Width();
  const int height = target.Height();
  if (width <= 0 || height <= 0) throw MediaError(Failure::kOther, "a picture of no size asked for");
  // Rows as the bitmap lays them out: a bottom-up bitmap's next row lies one stride lower in memory.
  std::uint8_t* top = target.ScanLine(0);
  const std::ptrdiff_t step =
      height > 1 ? target.ScanLine(1) - top : static_cast<std::ptrdiff_t>(BitmapStride(width, 24));
  // A grid cell's halving, quarter or eighth: the mean of each block, then the conversion at the small size.
  if (ScaleReduced(source, width, height, top, step)) return;
  // A view's size: the planes scaled, then converted.
  if (ScaleShown(source, width, height, enlarge_planes, top, step)) return;
  // Fast bilinear: the live view shows at most the picture's own size, and a reduction costs less than a copy.
  Scale(source, width, height, SWS_FAST_BILINEAR, top, step);
}

void VideoDecoder::CopyPicture(GBBitmap& target) {
  if (!codec_->has_picture) throw MediaError(Failure::kOther, "no picture decoded yet");
  Convert(WholePicture(), target, false);
}

bool VideoDecoder::CopyPicturePart(GBBitmap& target, const Part& part) {
  if (!codec_->has_picture) throw MediaError(Failure::kOther, "no picture decoded yet");
  const AVFrame& picture = *codec_->picture;
  // In 64 bits: a corner far out plus a size never wraps.
  const std::int64_t left = std::max<std::int64_t>(part.left, 0);
  const std::int64_t top = std::max<std::int64_t>(part.top, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{part.left} + part.width, picture.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{part.top} + part.height, picture.height);
  if (part.width < 1 || part.height < 1 || right <= left || bottom <= top) return false;
  const AVPixFmtDescriptor* form = PlanarYuv(picture.format);
  if (form == nullptr) return false;
  // Each plane's start moved to the part, on the chroma sample that covers its corner.
  const int x = static_cast<int>(left) >> form->log2_chroma_w << form->log2_chroma_w;
  const int y = static_cast<int>(top) >> form->log2_chroma_h << form->log2_chroma_h;
  Source cut;
  cut.width = static_cast<int>(right) - x;
  cut.height = static_cast<int>(bottom) - y;
  cut.format = picture.format;
  for (int plane = 0; plane < 3; ++plane) {
    const int column = plane == 0 ? x : x >> form->log2_chroma_w;
    const int row = plane == 0 ? y : y >> form->log2_chroma_h;
    cut.data[plane] = picture.data[plane] + static_cast<std::ptrdiff_t>(row) * picture.linesize[plane] + column;
    cut.strides[plane] = picture.linesize[plane];
  }
  // A zoom window shows its part mostly larger than it is: its planes scaled, then the SIMD conversion.
  Convert(cut, target, true);
  return true;
}

bool VideoDecoder::Take(int width, int height, std::vector<std::uint8_t>& bgr) {
  if (!codec_->has_picture) return false;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw MediaError(Failure::kOther, "a picture size out of bounds");
  bgr.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  Scale(WholePicture(), width, height, SWS_AREA, bgr.data(), static_cast<std::ptrdiff_t>(width) * 3);
  return true;
}

}  // namespace kd::media
