#include "adapters/media/video_decoder.h"

#include <cstring>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"

namespace kd::media {

struct VideoDecoder::Codec {
  CodecContext context;
  FramePtr picture;
  PacketPtr packet;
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
  codec_->packet = NewPacket();
}

VideoDecoder::~VideoDecoder() = default;

int VideoDecoder::Decode(const Frame& frame) {
  AVPacket& packet = *codec_->packet;
  int made = av_new_packet(&packet, static_cast<int>(frame.bytes.size()));
  if (made < 0) ThrowMediaError("allocating a packet", made);
  std::memcpy(packet.data, frame.bytes.data(), frame.bytes.size());
  packet.pts = frame.pts;
  if (frame.key) packet.flags |= AV_PKT_FLAG_KEY;
  int sent = avcodec_send_packet(codec_->context.get(), &packet);
  av_packet_unref(&packet);
  if (sent < 0) ThrowMediaError("decoding a frame", sent);
  int pictures = 0;
  for (;;) {
    int received = avcodec_receive_frame(codec_->context.get(), codec_->picture.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) ThrowMediaError("decoding a frame", received);
    width_ = codec_->picture->width;
    height_ = codec_->picture->height;
    av_frame_unref(codec_->picture.get());
    ++pictures;
  }
  return pictures;
}

}  // namespace kd::media
