/*
 * Feeds encoded frames to a libavcodec decoder and hands out the newest picture as packed BGR at
 * whatever size a caller asks. The constructor opens the decoder; Decode copies a frame into a
 * packet, sends it and drains the pictures that come back, moving each accepted one into `last`.
 * Take converts from `last` on demand, so one decoded picture can be taken at several sizes
 * without decoding again.
 */
#include "adapters/media/picture_decoder.h"

#include <cstring>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"

namespace kd::media {

struct PictureDecoder::Codec {
  CodecContext context;
  FramePtr received;
  FramePtr last;
  PacketPtr packet;
  ScalerPtr scaler;
};

PictureDecoder::PictureDecoder(const StreamFormat& format) : codec_(std::make_unique<Codec>()) {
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
    const auto size = format.parameter_sets.size();
    // The codec context frees extradata itself, so the block must come from the av_malloc family.
    // The zeroed padding is required by libavcodec, whose bit readers may run past the end of the
    // data.
    c.extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c.extradata == nullptr) ThrowMediaError("copying the parameter sets", AVERROR(ENOMEM));
    std::memcpy(c.extradata, format.parameter_sets.data(), size);
    c.extradata_size = static_cast<int>(size);
  }
  const int opened = avcodec_open2(&c, decoder, nullptr);
  if (opened < 0) ThrowMediaError("opening the decoder", opened);
  codec_->received = NewFrame();
  codec_->last = NewFrame();
  codec_->packet = NewPacket();
}

PictureDecoder::~PictureDecoder() = default;

bool PictureDecoder::Decode(const Frame& frame) {
  AVPacket& packet = *codec_->packet;
  const int made = av_new_packet(&packet, static_cast<int>(frame.bytes.size()));
  if (made < 0) ThrowMediaError("allocating a packet", made);
  std::memcpy(packet.data, frame.bytes.data(), frame.bytes.size());
  packet.pts = frame.pts;
  if (frame.key) packet.flags |= AV_PKT_FLAG_KEY;
  const int sent = avcodec_send_packet(codec_->context.get(), &packet);
  // Unreferenced before the result is checked, so a refused frame still leaves the reused packet
  // empty for the next call.
  av_packet_unref(&packet);
  if (sent < 0) ThrowMediaError("decoding a frame", sent);
  bool pictured = false;
  // A packet may yield no picture or several, so this drains until the decoder asks for more
  // input; of several, the last one stays.
  for (;;) {
    const int received = avcodec_receive_frame(codec_->context.get(), codec_->received.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) ThrowMediaError("decoding a frame", received);
    AVFrame& picture = *codec_->received;
    if (picture.width < 1 || picture.height < 1 || picture.width > kMaxSide || picture.height > kMaxSide) {
      av_frame_unref(&picture);
      throw MediaError(Failure::kUnsupported, "a picture larger than the player takes");
    }
    // av_frame_move_ref overwrites its target without releasing it, so the older picture is
    // unreferenced first. The move leaves `received` blank for the next round.
    av_frame_unref(codec_->last.get());
    av_frame_move_ref(codec_->last.get(), &picture);
    width_ = codec_->last->width;
    height_ = codec_->last->height;
    pictured = true;
  }
  return pictured;
}

bool PictureDecoder::Take(int width, int height, std::vector<std::uint8_t>& bgr) {
  const AVFrame& last = *codec_->last;
  if (width_ == 0 || last.data[0] == nullptr) return false;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    throw MediaError(Failure::kOther, "a picture size out of bounds");
  // sws_getCachedContext returns the old scaler when sizes and formats match, and otherwise frees
  // it and makes another. Ownership is therefore released to the call and taken back from its
  // result.
  codec_->scaler.reset(sws_getCachedContext(codec_->scaler.release(), last.width, last.height,
                                            static_cast<AVPixelFormat>(last.format), width, height, AV_PIX_FMT_BGR24,
                                            SWS_AREA, nullptr, nullptr, nullptr));
  if (!codec_->scaler) throw MediaError(Failure::kUnsupported, "no conversion of the decoded picture");
  bgr.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint8_t* planes[4] = {bgr.data(), nullptr, nullptr, nullptr};
  int strides[4] = {width * 3, 0, 0, 0};
  const int rows = sws_scale(codec_->scaler.get(), last.data, last.linesize, 0, last.height, planes, strides);
  if (rows != height) ThrowMediaError("converting the decoded picture", rows < 0 ? rows : AVERROR(EINVAL));
  return true;
}

}  // namespace kd::media
