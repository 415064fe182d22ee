#include "adapters/media/rtsp_session.h"

#include <sys/eventfd.h>
#include <time.h>

#include <string>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_error.h"
#include "adapters/media/rtcp_receiver.h"
#include "adapters/media/rtsp_interleaved_reader.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace kd::media {

struct RtspSession::Input {
  InputContext context;
  PacketPtr packet;
  // The frame read ahead, given out when the next one begins a picture of its own (H.264, H.265).
  Frame held;
  bool holding = false;
};

namespace {

// The coarse monotonic clock, read without touching the time counter: libavformat asks the interrupt callback
// before every poll and every read of the socket, a few times per RTP packet, and the precise clock was 7% of a
// session's processor time. Its few milliseconds of grain are nothing against deadlines of seconds.
std::int64_t Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The bound of a picture joined from the pieces libavformat's parser gave (the own reader's bound).
constexpr std::size_t kMaxJoinedUnitBytes = 8u << 20;

struct Dictionary {
  AVDictionary* entries = nullptr;
  ~Dictionary() { av_dict_free(&entries); }
  void Set(const char* key, const std::string& value) { av_dict_set(&entries, key, value.c_str(), 0); }
};

}  // namespace

int RtspSession::Interrupted(void* opaque) {
  auto& session = *static_cast<RtspSession*>(opaque);
  return session.Stopped() || Now() > session.deadline_ns_ || session.RedirectedWhileOpening() ? 1 : 0;
}

bool RtspSession::RedirectedWhileOpening() {
  if (opening_ == nullptr) return false;
  if (redirected_to_) return true;
  // libavformat follows a 3xx by taking its Location as the context's address, and then connects there with
  // the credentials it was given (and with no bound on the hops): stopped before it connects.
  const char* now = static_cast<const AVFormatContext*>(opening_)->url;
  if (now == nullptr || opening_address_ == now) return false;
  redirected_to_ = now;
  return true;
}

void RtspSession::Arm() {
  deadline_ns_ = Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(options_.timeout).count();
}

RtspSession::RtspSession(const Options& options)
    : options_(options), cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), input_(std::make_unique<Input>()) {
  QuietLibraryLog();
  if (options_.url.rfind("rtsp://", 0) != 0) throw MediaError(Failure::kUnsupported, "not an rtsp:// address");
  if (cancel_.get() < 0) throw MediaError(Failure::kOther, "opening the session: no eventfd");
  Arm();
  // The own reader asks OPTIONS and DESCRIBE whatever the transport, so that a redirect is followed by its rules
  // (at most 3, the password to the configured host and port alone); libavformat's would follow any number,
  // with the password, wherever they point. UDP, MJPEG (RFC 2435 is libavformat's to rebuild) and any other
  // stream then go to libavformat's demuxer at the address the reader ended at, within what is left of the
  // open's deadline.
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  auto reader =
      std::make_unique<RtspInterleavedReader>(options_.url, RtspWakers{cancel_.get(), options_.stop}, deadline);
  if (!options_.udp && reader->Depacketizes()) {
    reader->Play(deadline, options_.report_interval);
    format_ = reader->Format();
    reader_ = std::move(reader);
    return;
  }
  if (reader->ThroughProxy()) {
    throw MediaError(Failure::kRefused,
                     "opening the session: redirected (RTSP 305) through a proxy, which only the TCP reader of "
                     "H.264 and H.265 uses");
  }
  const std::string address = reader->Address();
  reader.reset();
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) ThrowMediaError("opening the session", AVERROR(ENOMEM));
  context->interrupt_callback = AVIOInterruptCB{&RtspSession::Interrupted, this};
  Dictionary settings;
  settings.Set("rtsp_transport", options_.udp ? "udp" : "tcp");
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(options_.timeout).count();
  settings.Set("timeout", std::to_string(micros));
  settings.Set("allowed_media_types", "video");
  const AVInputFormat* rtsp = av_find_input_format("rtsp");
  if (rtsp == nullptr) throw MediaError(Failure::kUnsupported, "libavformat has no rtsp demuxer");
  // avformat_open_input frees the context when it fails.
  opening_ = context;
  opening_address_ = address;
  int opened = avformat_open_input(&context, address.c_str(), rtsp, &settings.entries);
  opening_ = nullptr;
  if (redirected_to_) {
    const std::optional<RtspUrl> next = ParseRtspUrl(*redirected_to_);
    throw MediaError(Failure::kRefused, "opening the session: redirected again (to " +
                                            (next ? next->request : std::string("an address that is not rtsp://")) +
                                            ") once the address was resolved: not followed");
  }
  if (opened < 0) ThrowMediaError("opening the session", opened, Stopped() || Now() > deadline_ns_);
  input_->context.reset(context);
  stream_index_ = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_index_ < 0) throw MediaError(Failure::kUnsupported, "the session has no video stream");
  const AVCodecParameters& p = *context->streams[stream_index_]->codecpar;
  format_.codec = CodecOf(p.codec_id);
  format_.width = p.width;
  format_.height = p.height;
  if (p.extradata_size > 0) format_.parameter_sets.assign(p.extradata, p.extradata + p.extradata_size);
  input_->packet = NewPacket();
}

RtspSession::~RtspSession() {
  // TEARDOWN has the same deadline as every other call.
  Arm();
  reader_.reset();
  input_.reset();
}

void RtspSession::Cancel() {
  cancelled_ = true;
  const std::uint64_t one = 1;
  (void)!::write(cancel_.get(), &one, sizeof one);
}

std::uint64_t RtspSession::Damaged() const { return reader_ ? reader_->Damaged() : 0; }

std::optional<RtspSession::ReportSource> RtspSession::OwnReportSource() const {
  if (!reader_) return std::nullopt;
  return ReportSource{reader_->Rtcp().OwnSsrc(), reader_->Rtcp().Cname()};
}

Frame RtspSession::Read() {
  Frame frame;
  Read(frame);
  return frame;
}

void RtspSession::Read(Frame& frame) {
  if (reader_) {
    if (Stopped()) throw MediaError(Failure::kTimeout, "reading a frame: cancelled");
    reader_->Read(frame, std::chrono::steady_clock::now() + options_.timeout);
    return;
  }
  if (format_.codec == Codec::kMjpeg) {
    ReadPacket(frame);
    return;
  }
  // libavformat's parser cuts a picture where a camera repeats its parameter sets before each slice of a key
  // picture (GStreamer's payloader does, with config-interval=-1): the pieces, each a "key frame" of one time,
  // would decode as as many broken pictures. A frame is held until the next begins a picture of its own; a piece
  // that continues it is joined to it.
  Input& input = *input_;
  for (;;) {
    if (!input.holding) {
      ReadPacket(input.held);
      input.holding = true;
      continue;
    }
    ReadPacket(frame);
    if (!ContinuesPicture(format_.codec, frame.bytes)) {
      std::swap(frame, input.held);
      return;
    }
    if (input.held.bytes.size() + frame.bytes.size() > kMaxJoinedUnitBytes)
      throw MediaError(Failure::kOther, "reading a frame: an access unit over 8 MiB");
    input.held.bytes.insert(input.held.bytes.end(), frame.bytes.begin(), frame.bytes.end());
    input.held.key = input.held.key || frame.key;
    if (input.held.pts == kNoTime) input.held.pts = frame.pts;
  }
}

void RtspSession::ReadPacket(Frame& frame) {
  AVPacket& packet = *input_->packet;
  for (;;) {
    Arm();
    int read = av_read_frame(input_->context.get(), &packet);
    if (read < 0) ThrowMediaError("reading a frame", read, Stopped() || Now() > deadline_ns_);
    if (Stopped() || Now() > deadline_ns_) {
      // The interrupted read flushed the stream's parser: its last frame comes out only because the camera
      // went quiet, a deadline late. The session is over.
      av_packet_unref(&packet);
      ThrowMediaError("reading a frame", AVERROR_EXIT, true);
    }
    if (packet.stream_index != stream_index_) {
      av_packet_unref(&packet);
      continue;
    }
    frame.bytes.assign(packet.data, packet.data + packet.size);
    frame.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    frame.pts = time == AV_NOPTS_VALUE
                    ? kNoTime
                    : av_rescale_q(time, input_->context->streams[stream_index_]->time_base, AVRational{1, 90000});
    av_packet_unref(&packet);
    return;
  }
}

}  // namespace kd::media
