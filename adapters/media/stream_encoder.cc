/*
 * Codes RGB pictures into frames with libswscale and libavcodec. The constructor opens the encoder
 * and allocates one picture, one packet and one scaler, which each Put uses again. Put converts a
 * picture, stamps it and sends it, then Take drains whatever the encoder has ready; Encode is a
 * Put that must yield exactly one frame, and Finish flushes the rest. The parameter sets in the
 * format are read out of the key frames, so they are empty until the first one has been taken.
 */
#include "adapters/media/stream_encoder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace kd::media {

// Defined here so that the class declaration names no FFmpeg type.
struct StreamEncoder::Codecs {
  CodecContext context;
  FramePtr picture;
  PacketPtr packet;
  ScalerPtr scaler;
};

namespace {

const char* EncoderName(Codec codec) {
  switch (codec) {
    case Codec::kH264:
      return "libx264";
    case Codec::kH265:
      return "libx265";
    case Codec::kMjpeg:
      return "mjpeg";
  }
  return "";
}

}  // namespace

StreamEncoder::StreamEncoder(const Options& options) : options_(options), codecs_(std::make_unique<Codecs>()) {
  QuietLibraryLog();
  // Sizes must be even because 4:2:0 colour halves both dimensions. The frame rate becomes the
  // denominator of the time base and the key interval a divisor in Put, so neither may be 0.
  if (options.width < 16 || options.height < 16 || options.width > 8192 || options.height > 8192 ||
      options.width % 2 != 0 || options.height % 2 != 0 || options.fps < 1 || options.fps > 120 ||
      options.key_interval < 1 || options.max_b_frames < 0 || options.max_b_frames > 4 ||
      (options.codec == Codec::kMjpeg && options.max_b_frames > 0))
    throw MediaError(Failure::kUnsupported, "an encoder's size, rate, key interval or B-frames out of range");
  const AVCodec* encoder = avcodec_find_encoder_by_name(EncoderName(options.codec));
  if (encoder == nullptr)
    throw MediaError(Failure::kUnsupported, std::string("no encoder ") + EncoderName(options.codec),
                     AVERROR_ENCODER_NOT_FOUND);
  codecs_->context.reset(avcodec_alloc_context3(encoder));
  if (!codecs_->context) ThrowMediaError("allocating an encoder", AVERROR(ENOMEM));
  AVCodecContext& c = *codecs_->context;
  c.width = options.width;
  c.height = options.height;
  // One tick is one picture: at 25 fps a pts of 50 means 2 seconds.
  c.time_base = AVRational{1, options.fps};
  c.framerate = AVRational{options.fps, 1};
  c.gop_size = options.key_interval;
  c.max_b_frames = options.max_b_frames;
  const bool b_frames = options.max_b_frames > 0;
  // B-frames need the look-ahead that the low-latency tuning turns off.
  const char* tune = b_frames ? "" : "zerolatency";
  // Frame threading would hold pictures back, while Encode expects each picture's frame at once.
  c.thread_count = 1;
  if (options.bit_rate > 0) c.bit_rate = options.bit_rate;
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  switch (options.codec) {
    case Codec::kH264: {
      av_opt_set(c.priv_data, "preset", "ultrafast", 0);
      if (*tune != '\0') av_opt_set(c.priv_data, "tune", tune, 0);
      c.keyint_min = options.key_interval;
      // scenecut=0 keeps x264 from adding key frames at picture changes; repeat-headers=1 puts the
      // parameter sets into each key frame, where Take looks for them.
      std::string params = "scenecut=0:repeat-headers=1";
      if (b_frames) params += ":bframes=" + std::to_string(options.max_b_frames) + ":open-gop=0";
      av_opt_set(c.priv_data, "x264-params", params.c_str(), 0);
      break;
    }
    case Codec::kH265: {
      av_opt_set(c.priv_data, "preset", "ultrafast", 0);
      if (*tune != '\0') av_opt_set(c.priv_data, "tune", tune, 0);
      // x265 gets the group layout through its own string: an interval of 25 with 2 B-frames ends
      // in "keyint=25:min-keyint=25:bframes=2".
      std::string params =
          "log-level=error:scenecut=0:open-gop=0:repeat-headers=1:keyint=" + std::to_string(options.key_interval) +
          ":min-keyint=" + std::to_string(options.key_interval) + ":bframes=" + std::to_string(options.max_b_frames);
      av_opt_set(c.priv_data, "x265-params", params.c_str(), 0);
      break;
    }
    case Codec::kMjpeg:
      // The full-range form of 4:2:0, as JPEG uses it.
      format = AV_PIX_FMT_YUVJ420P;
      // RTP's JPEG form (RFC 2435) carries no Huffman tables: the standard ones, not optimised ones.
      av_opt_set(c.priv_data, "huffman", "default", 0);
      // …and two quantisation tables, which its readers expect, even where they are the same.
      av_opt_set_int(c.priv_data, "force_duplicated_matrix", 1, 0);
      // With this flag the quantiser is fixed; global_quality is in lambda units, so the 4 is
      // scaled by FF_QP2LAMBDA.
      c.flags |= AV_CODEC_FLAG_QSCALE;
      c.global_quality = FF_QP2LAMBDA * 4;
      break;
  }
  c.pix_fmt = format;
  ThrowIfFailed(avcodec_open2(&c, encoder, nullptr), "opening the encoder");
  codecs_->picture = NewFrame();
  codecs_->picture->format = format;
  codecs_->picture->width = options.width;
  codecs_->picture->height = options.height;
  // The buffer is sized from the format, width and height, which must be set before this call.
  ThrowIfFailed(av_frame_get_buffer(codecs_->picture.get(), 0), "allocating a picture");
  codecs_->packet = NewPacket();
  codecs_->scaler.reset(sws_getContext(options.width, options.height, AV_PIX_FMT_RGB24, options.width, options.height,
                                       format, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!codecs_->scaler) throw MediaError(Failure::kUnsupported, "no colour conversion to the encoder's input");
  format_.codec = options.codec;
  format_.width = options.width;
  format_.height = options.height;
}

// Destroying the unique_ptr needs the complete Codecs, which only this file has.
StreamEncoder::~StreamEncoder() = default;

// B-frames are refused because a Put may then complete no frame or several.
Frame StreamEncoder::Encode(std::span<const std::uint8_t> rgb) {
  if (options_.max_b_frames > 0) throw MediaError(Failure::kOther, "an encoder with B-frames gives frames by Put");
  std::vector<Frame> out;
  Put(rgb, out);
  if (out.size() != 1) throw MediaError(Failure::kOther, "the encoder held a picture back");
  return std::move(out.front());
}

void StreamEncoder::Put(std::span<const std::uint8_t> rgb, std::vector<Frame>& out) {
  auto size = static_cast<std::size_t>(options_.width) * static_cast<std::size_t>(options_.height) * 3;
  if (rgb.size() != size) throw MediaError(Failure::kOther, "a picture not of the encoder's size");
  AVFrame& picture = *codecs_->picture;
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
  // buffer of its own before the scaler writes over it.
  ThrowIfFailed(av_frame_make_writable(&picture), "making the picture writable");
  // swscale's vector code reads a little past the input's last row: it reads a copy with the padding FFmpeg's inputs
  // have, never past the caller's buffer.
  std::vector<std::uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE);
  std::copy(rgb.begin(), rgb.end(), padded.begin());
  const std::uint8_t* source[1] = {padded.data()};
  int stride[1] = {options_.width * 3};
  sws_scale(codecs_->scaler.get(), source, stride, 0, options_.height, picture.data, picture.linesize);
  // An interval of 25 forces key frames at pictures 0, 25 and 50; the type of the others is left
  // to the encoder.
  bool key = next_pts_ % options_.key_interval == 0;
  picture.pts = next_pts_++;
  picture.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  picture.key_frame = key ? 1 : 0;
  ThrowIfFailed(avcodec_send_frame(codecs_->context.get(), &picture), "encoding a picture");
  Take(out);
}

// A null picture starts the flush. A second Finish gets AVERROR_EOF from the send, which is let
// through and adds nothing.
void StreamEncoder::Finish(std::vector<Frame>& out) {
  int sent = avcodec_send_frame(codecs_->context.get(), nullptr);
  if (sent != AVERROR_EOF) ThrowIfFailed(sent, "ending the encoding");
  Take(out);
}

void StreamEncoder::Take(std::vector<Frame>& out) {
  AVPacket& packet = *codecs_->packet;
  for (;;) {
    int received = avcodec_receive_packet(codecs_->context.get(), &packet);
    // EAGAIN means the encoder wants another picture, EOF that the flush is complete. Draining to
    // this point after each send leaves room for the next one.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    ThrowIfFailed(received, "taking the coded picture");
    Frame frame;
    // The bytes are copied because the packet is released below and used again.
    frame.bytes.assign(packet.data, packet.data + packet.size);
    frame.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    frame.pts = packet.pts;
    frame.dts = packet.dts == AV_NOPTS_VALUE ? packet.pts : packet.dts;
    av_packet_unref(&packet);
    if (frame.key && options_.codec != Codec::kMjpeg) {
      auto sets = ParameterSetsOf(options_.codec, frame.bytes);
      // A key frame in which no sets are found leaves the earlier ones in place.
      if (!sets.empty()) format_.parameter_sets = std::move(sets);
    }
    out.push_back(std::move(frame));
  }
}

}  // namespace kd::media
