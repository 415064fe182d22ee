/*
 * Splits encoded frames into RTP packets with libavformat's rtp muxer and passes each packet to
 * the caller's sink. The constructor sets the muxer on a custom output whose callback is
 * Muxer::Write. Send copies a frame, picks a time the muxer accepts and writes it; while that call
 * runs, Write puts the caller's own time into each RTP header. The two share `wanted`, which must
 * be set before the write, and the sink runs inside Send.
 */
#include "adapters/media/rtp_packetizer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"

namespace kd::media {

struct RtpPacketizer::Muxer {
  OutputContext context;
  IoContext io;
  Sink sink;
  PacketPtr packet;
  std::int64_t last_dts = AV_NOPTS_VALUE;
  std::int64_t offset = 0;            // the caller's first time: the muxer's times count from it
  std::optional<std::uint32_t> base;  // the muxer's first RTP timestamp (of its time 0)
  std::int64_t wanted = 0;            // the caller's time of the frame being sent, from `offset`

  static int Write(void* opaque, std::uint8_t* data, int size) {
    auto& muxer = *static_cast<Muxer*>(opaque);
    // Too short for an RTP header: reported as written but not passed on.
    if (size < 12) return size;
    // RTCP's packet types are 200–204 in the second byte, where RTP has its marker and payload type.
    bool rtcp = data[1] >= 200 && data[1] <= 204;
    if (!rtcp) {
      // The first frame goes in at time 0, so the first timestamp seen is the muxer's own starting
      // value.
      if (!muxer.base) muxer.base = GetU32(data + 4);
      // With an offset of 900000, a frame at 903000 is stamped base + 3000. The sum wraps at 32
      // bits, as RTP timestamps do, so times before the offset work too.
      PutU32(data + 4, *muxer.base + static_cast<std::uint32_t>(muxer.wanted));
    }
    muxer.sink(std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)), rtcp);
    return size;
  }

  static std::uint32_t GetU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
  }
  static void PutU32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
  }
};

RtpPacketizer::RtpPacketizer(const StreamFormat& format, int packet_size, Sink sink)
    : muxer_(std::make_unique<Muxer>()) {
  QuietLibraryLog();
  if (packet_size < 64 || packet_size > 65000) throw MediaError(Failure::kOther, "an RTP packet size out of range");
  muxer_->sink = std::move(sink);
  AVFormatContext* context = nullptr;
  ThrowIfFailed(avformat_alloc_output_context2(&context, nullptr, "rtp", nullptr), "making an RTP muxer");
  // Owned from here on, so the throws below release the context.
  muxer_->context.reset(context);
  AVStream* stream = avformat_new_stream(context, nullptr);
  if (stream == nullptr) ThrowMediaError("making an RTP stream", AVERROR(ENOMEM));
  AVCodecParameters& p = *stream->codecpar;
  p.codec_type = AVMEDIA_TYPE_VIDEO;
  p.codec_id = CodecIdOf(format.codec);
  p.width = format.width;
  p.height = format.height;
  if (format.codec == Codec::kMjpeg) p.format = AV_PIX_FMT_YUVJ420P;
  if (!format.parameter_sets.empty()) {
    auto size = format.parameter_sets.size();
    // The stream's parameters are freed by libavformat, so this comes from its allocator, with the
    // zeroed padding its parsers need.
    p.extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (p.extradata == nullptr) ThrowMediaError("copying the parameter sets", AVERROR(ENOMEM));
    std::memcpy(p.extradata, format.parameter_sets.data(), size);
    p.extradata_size = static_cast<int>(size);
  }
  stream->time_base = AVRational{1, 90000};
  auto buffer_size = packet_size * 2;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(buffer_size)));
  if (buffer == nullptr) ThrowMediaError("allocating the RTP buffer", AVERROR(ENOMEM));
  // On success the I/O context takes over the buffer; on failure it is still ours and is freed
  // below. The callback gets the Muxer's address, which is stable because the Muxer lives on the
  // heap.
  muxer_->io.reset(avio_alloc_context(buffer, buffer_size, 1, muxer_.get(), nullptr, &Muxer::Write, nullptr));
  if (!muxer_->io) {
    av_free(buffer);
    ThrowMediaError("making the RTP output", AVERROR(ENOMEM));
  }
  // Must precede avformat_write_header, where the RTP muxer works out its payload size from this
  // limit.
  muxer_->io->max_packet_size = packet_size;
  context->pb = muxer_->io.get();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  muxer_->packet = NewPacket();
  ThrowIfFailed(avformat_write_header(context, nullptr), "starting the RTP muxer");
}

RtpPacketizer::~RtpPacketizer() {
  // The muxer frees its buffers in its trailer, which sends nothing.
  av_write_trailer(muxer_->context.get());
  // Members are destroyed in reverse order, so `io` goes before `context`; clearing pb leaves the
  // context no pointer to it.
  muxer_->context->pb = nullptr;
}

std::string RtpPacketizer::Sdp() {
  std::vector<char> text(16384);
  AVFormatContext* contexts[1] = {muxer_->context.get()};
  ThrowIfFailed(av_sdp_create(contexts, 1, text.data(), static_cast<int>(text.size())), "describing the stream");
  return std::string(text.data());
}

void RtpPacketizer::Send(const Frame& frame, std::int64_t time_90k) {
  if (frame.bytes.empty()) return;
  AVStream* stream = muxer_->context->streams[0];
  AVPacket& packet = *muxer_->packet;
  ThrowIfFailed(av_new_packet(&packet, static_cast<int>(frame.bytes.size())), "allocating a packet");
  std::memcpy(packet.data, frame.bytes.data(), frame.bytes.size());
  // The muxer refuses times that go back: it is given increasing ones (the caller's while they increase),
  // and the RTP timestamp it writes is then set to the caller's own. Its sender reports follow its times.
  if (muxer_->last_dts == AV_NOPTS_VALUE) muxer_->offset = time_90k;
  muxer_->wanted = time_90k - muxer_->offset;
  // Caller times 0, 9000, 3000 give the muxer 0, 9000, 9001, while the third frame's packets are
  // still stamped base + 3000.
  std::int64_t dts = muxer_->last_dts == AV_NOPTS_VALUE ? 0 : std::max(muxer_->last_dts + 1, muxer_->wanted);
  muxer_->last_dts = dts;
  // avformat_write_header may change the stream's time base, so the time is rescaled to whatever
  // it is now.
  packet.pts = packet.dts = av_rescale_q(dts, AVRational{1, 90000}, stream->time_base);
  if (frame.key) packet.flags |= AV_PKT_FLAG_KEY;
  packet.stream_index = 0;
  int written = av_write_frame(muxer_->context.get(), &packet);
  // Released before the result is checked, so a failed write leaves the reused packet empty.
  av_packet_unref(&packet);
  ThrowIfFailed(written, "sending a frame");
}

}  // namespace kd::media
