/*
 * Lists the compressors a clip can use and turns 24-bit bottom-up pictures into compressed packets
 * with libavcodec and libswscale. The catalogue filters one fixed table by what libavcodec offers
 * and by a locked set of handlers that tests have removed. An encoder has to be opened before it
 * encodes: Open builds the context, one frame, one packet and a scaler, and each Encode reuses
 * them. A picture is converted into the frame, padded to the coded size, stamped with the next
 * time and sent, and its packet is taken at once.
 */
#include "adapters/avifile/video_encoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kd {
namespace {

// Fixed quantisers: MPEG-4 at 4 with a key frame every 12 frames, Motion JPEG at 3.
constexpr int kMpeg4Quantiser = 4;
constexpr int kMpeg4KeyInterval = 12;
constexpr int kMjpegQuantiser = 3;

// The order here is the order of the list Available gives. Find returns pointers into this table,
// which stay valid for the whole run.
const EncoderEntry kEntries[] = {
    {kFourCCUncompressed, 0, 24, nullptr, AV_PIX_FMT_BGR24, 1, "Full Frames (Uncompressed)"},
    {kFourCCMsvc, MakeFourCC("MSVC"), 16, "msvideo1", AV_PIX_FMT_RGB555LE, 4, "Microsoft Video 1"},
    {kFourCCMjpg, MakeFourCC("MJPG"), 24, "mjpeg", AV_PIX_FMT_YUVJ420P, 1, "Motion JPEG"},
    {kFourCCXvid, MakeFourCC("XVID"), 24, "mpeg4", AV_PIX_FMT_YUV420P, 1, "MPEG-4 (XviD compatible)"},
};

// A multiset, so that two guards for one handler add up: the entry comes back when the second has
// gone too.
struct Removed {
  std::mutex lock;
  std::multiset<FourCC> handlers;
};

Removed& RemovedEntries() {
  static Removed removed;
  return removed;
}

bool Present(const EncoderEntry& entry) {
  if (entry.encoder != nullptr && avcodec_find_encoder_by_name(entry.encoder) == nullptr) return false;
  auto& removed = RemovedEntries();
  std::lock_guard hold(removed.lock);
  return removed.handlers.count(entry.handler) == 0;
}

// For positive values: 150 with a multiple of 4 gives 153 / 4 * 4 = 152, while 152 stays 152. A
// multiple of 1 changes nothing.
int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

EncoderCatalogue::Removal::~Removal() {
  auto& removed = RemovedEntries();
  std::lock_guard hold(removed.lock);
  // Erases by iterator to take out one removal; erasing by value would also end those of other
  // guards for the same handler.
  removed.handlers.erase(removed.handlers.find(handler_));
}

std::vector<EncoderCatalogue::Choice> EncoderCatalogue::Available() {
  std::vector<Choice> choices;
  for (const auto& entry : kEntries)
    if (Present(entry)) choices.push_back({entry.handler, entry.display_name});
  return choices;
}

const EncoderEntry* EncoderCatalogue::Find(FourCC handler) {
  // The codes must match exactly, case included: 'xvid' is a handler here, while 'XVID' is only
  // that entry's compression.
  for (const auto& entry : kEntries)
    if (entry.handler == handler) return Present(entry) ? &entry : nullptr;
  return nullptr;
}

EncoderCatalogue::Removal EncoderCatalogue::RemoveForTesting(FourCC handler) {
  auto& removed = RemovedEntries();
  std::lock_guard hold(removed.lock);
  removed.handlers.insert(handler);
  // The guard cannot be copied; it is built directly in the caller's variable, so one insertion is
  // matched by one erasure.
  return Removal(handler);
}

// The first three library functions take the address of a pointer and null it; here that is the
// local copy, as the owning unique_ptr is already letting go.
void VideoEncoder::Free::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void VideoEncoder::Free::operator()(AVFrame* p) const { av_frame_free(&p); }
void VideoEncoder::Free::operator()(AVPacket* p) const { av_packet_free(&p); }
void VideoEncoder::Free::operator()(SwsContext* p) const { sws_freeContext(p); }

VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::Open(int width, int height, int period_ms) {
  // The libraries' notes on formats go to stderr; failures come back as results.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  // An entry without an encoder name stops here, before the lookup and the string comparisons
  // below would use the null name.
  if (entry_.encoder == nullptr || width <= 0 || height <= 0 || period_ms <= 0) return false;
  const AVCodec* codec = avcodec_find_encoder_by_name(entry_.encoder);
  if (codec == nullptr) return false;
  width_ = width;
  height_ = height;
  coded_width_ = RoundUp(width, entry_.alignment);
  coded_height_ = RoundUp(height, entry_.alignment);
  next_pts_ = 0;
  context_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!context_ || !frame_ || !packet_) return false;
  auto* c = context_.get();
  c->width = coded_width_;
  c->height = coded_height_;
  c->pix_fmt = static_cast<AVPixelFormat>(entry_.pixel_format);
  // 40 ms has the divisor 40 and gives a time base of 1/25; 33 ms has the divisor 1 and gives
  // 33/1000. One tick is therefore one frame, and timestamps simply count up.
  const int divisor = std::gcd(period_ms, 1000);
  c->time_base = {period_ms / divisor, 1000 / divisor};
  c->framerate = {c->time_base.den, c->time_base.num};
  // With one thread and no B-frames the encoder holds no picture back. Otherwise the first calls
  // would have no packet ready and Encode would report a failure.
  c->thread_count = 1;
  c->max_b_frames = 0;
  if (std::strcmp(entry_.encoder, "mpeg4") == 0) {
    c->gop_size = kMpeg4KeyInterval;
    // This flag asks for a constant quantiser in place of a bit rate. The quality is given in
    // lambda units, hence the factor.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * kMpeg4Quantiser;
    // Key frames at the fixed interval only: a cut in the scene gives no extra one.
    av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
  } else if (std::strcmp(entry_.encoder, "mjpeg") == 0) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * kMjpegQuantiser;
    c->color_range = AVCOL_RANGE_JPEG;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) return false;
  // The format and size must be in place before the buffer is requested, as they decide how large
  // it gets.
  frame_->format = c->pix_fmt;
  frame_->width = coded_width_;
  frame_->height = coded_height_;
  if (av_frame_get_buffer(frame_.get(), 0) < 0) return false;
  // Source and target have the picture's own size, so the scaler only converts the pixel format
  // and leaves the padding of the coded frame to PadEdges.
  scaler_.reset(
      sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, c->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr));
  return scaler_ != nullptr;
}

void VideoEncoder::PadEdges() {
  // Only packed formats are ever padded (the aligned encoder takes RGB555); the added columns and rows
  // repeat the picture's last ones.
  const int bytes = av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(context_->pix_fmt)) / 8;
  std::uint8_t* plane = frame_->data[0];
  const int stride = frame_->linesize[0];
  // Columns come first, so that the row copies below take the filled corners along. For 200 × 150
  // there are no columns to add, and rows 150 and 151 repeat row 149.
  for (int y = 0; y < height_ && coded_width_ > width_; ++y) {
    std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = width_; x < coded_width_; ++x) std::memcpy(row + x * bytes, row + (width_ - 1) * bytes, bytes);
  }
  for (int y = height_; y < coded_height_; ++y)
    std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride,
                plane + static_cast<std::ptrdiff_t>(height_ - 1) * stride,
                static_cast<std::size_t>(coded_width_) * bytes);
}

std::optional<VideoEncoder::Packet> VideoEncoder::Encode(const PixelSurface& picture) {
  // The scaler and the padding work with the opened size, so a picture of another size is turned
  // away before its memory is read.
  if (!context_ || picture.Empty() || picture.bits_per_pixel != 24 || picture.width != width_ ||
      picture.height != height_)
    return std::nullopt;
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
  // buffer of its own before it is overwritten.
  if (av_frame_make_writable(frame_.get()) < 0) return std::nullopt;
  // The bitmap is bottom-up: start at its top row and walk memory backwards.
  const std::uint8_t* top = picture.bits + static_cast<std::ptrdiff_t>(picture.height - 1) * picture.stride;
  const int stride = -picture.stride;
  if (sws_scale(scaler_.get(), &top, &stride, 0, height_, frame_->data, frame_->linesize) != height_)
    return std::nullopt;
  if (coded_width_ != width_ || coded_height_ != height_) PadEdges();
  frame_->pts = next_pts_++;
  // With a constant quantiser the encoder takes the quality from each frame, so the context's
  // value has to be copied over.
  frame_->quality = context_->global_quality;
  // Releases the bytes of the previous packet, which is why a returned span ends with the next
  // call.
  av_packet_unref(packet_.get());
  if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return std::nullopt;
  if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) return std::nullopt;
  return Packet{{packet_->data, static_cast<std::size_t>(packet_->size)}, (packet_->flags & AV_PKT_FLAG_KEY) != 0};
}

}  // namespace kd
