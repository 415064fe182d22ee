/*
 * Simulates a network camera that serves prepared video loops over RTSP. The StandardCamera
 * constructor encodes each stream twice, normal and changed, before it opens the listening socket;
 * after that the loops are only read, so connection threads share them without a lock. Accept
 * gives a client its own thread running an RtspConnection, which answers requests and, once SETUP
 * and PLAY have succeeded, pushes frames through a packetizer to TCP or UDP. Faults are read
 * afresh on each turn of that loop. Stop signals an eventfd that the threads poll, then joins
 * them.
 */
#include "camsim/standard_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <random>
#include <system_error>

#include "adapters/media/rtp_packetizer.h"
#include "adapters/media/stream_encoder.h"
#include "camsim/rtsp_request.h"
#include "camsim/scene_renderer.h"
#include "platform/camproto/camera_protocol.h"

namespace kd::camsim {

namespace {

using Clock = std::chrono::steady_clock;

// With 28 bytes of IPv4 and UDP headers a packet of this size still fits a 1500-byte Ethernet
// frame, so it need not be fragmented.
constexpr int kRtpPacketSize = 1400;
// A session that sends nothing for this long ends, as a camera's session times out.
constexpr auto kSessionTimeout = std::chrono::seconds(60);
// A client that does not take what is sent within this long is dropped.
constexpr auto kWriteDeadline = std::chrono::seconds(5);
// Interleaved data from a client ($, channel, 16-bit length) is at most this long.
constexpr std::size_t kMaxInput = kRtspMaxRequest + 4 + 65535;

// Call it directly after the failing call: anything run in between may overwrite errno.
[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The whole text must be the number: "25" passes, while "", "25x", "+25" and a value too large for
// T fail and leave `value` untouched.
template <typename T>
bool Number(std::string_view text, T& value) {
  T parsed{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// Accepts "704x576" and refuses "705x576" for its odd width. The outputs may already have been
// overwritten when it returns false.
bool Size(std::string_view text, int& width, int& height) {
  auto x = text.find('x');
  return x != std::string_view::npos && Number(text.substr(0, x), width) && Number(text.substr(x + 1), height) &&
         width >= 16 && height >= 16 && width <= 4096 && height <= 4096 && width % 2 == 0 && height % 2 == 0;
}

// Renders and encodes one loop of a stream. The changed variant has the same number of source
// pictures and the same key interval, which lets SendFrame swap the variants at the same position.
StandardCamera::Variant Encode(const StandardCameraConfig& config, int number, int width, int height, bool changed) {
  media::StreamEncoder::Options options;
  options.codec = config.codec;
  options.width = width;
  options.height = height;
  options.fps = config.fps;
  options.key_interval = config.key_interval;
  options.bit_rate = config.bit_rate;
  options.max_b_frames = config.b_frames;
  media::StreamEncoder encoder(options);
  StandardCamera::Variant variant;
  // A whole number of key intervals, so that the loop starts again on a key frame (every group is closed, so
  // in decoding order too).
  const int intervals = std::max(1, config.loop_seconds * config.fps / config.key_interval);
  // With 4 seconds at 25 fps and a key interval of 30, 100 / 30 gives 3 intervals, so 90 frames. A
  // loop shorter than one interval still gets a full one.
  const int count = intervals * config.key_interval;
  for (int i = 0; i < count; ++i) {
    SceneRequest request;
    request.sensor_width = request.width = width;
    request.sensor_height = request.height = height;
    // Computed from the index rather than summed, so rounding does not add up: at 30 fps frame 1
    // is at 33 ms and frame 30 at exactly 1000. The half second makes the changed scene differ
    // even where its size does not.
    request.time_ms = static_cast<std::int64_t>(i) * 1000 / config.fps + (changed ? 500 : 0);
    request.camera = number;
    request.frame = static_cast<std::uint64_t>(i);
    request.frame_code = config.frame_code;
    encoder.Put(SceneRenderer::RenderRgb(request), variant.frames);
  }
  // Also writes into the frame list, so the loop is not complete until this has returned.
  encoder.Finish(variant.frames);
  variant.format = encoder.Format();
  return variant;
}

UniqueFd Listen(const std::string& address, int port) {
  // Non-blocking, so that a client gone between poll and accept4 cannot leave the accept thread
  // hanging.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) ThrowErrno("socket");
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
    throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + address);
  // Port 0 lets the kernel choose; the constructor reads the actual port back afterwards.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) ThrowErrno("bind");
  if (::listen(fd.get(), 16) != 0) ThrowErrno("listen");
  return fd;
}

std::string Status(int code) {
  switch (code) {
    case 200:
      return "200 OK";
    case 400:
      return "400 Bad Request";
    case 401:
      return "401 Unauthorized";
    case 404:
      return "404 Not Found";
    case 453:
      return "453 Not Enough Bandwidth";
    case 454:
      return "454 Session Not Found";
    case 455:
      return "455 Method Not Valid in This State";
    case 461:
      return "461 Unsupported Transport";
    case 501:
      return "501 Not Implemented";
    case 503:
      return "503 Service Unavailable";
    default:
      // Keeps the status line well formed for any code a fault plan asks for: 500 becomes "500
      // Refused".
      return std::to_string(code) + " Refused";
  }
}

// The path of a request's URI: rtsp://host[:port]/path → /path.
std::string_view PathOf(std::string_view uri) {
  if (uri.rfind("rtsp://", 0) == 0) {
    uri.remove_prefix(7);
    auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view("/") : uri.substr(slash);
  }
  while (uri.size() > 1 && uri.back() == '/') uri.remove_suffix(1);
  return uri;
}

}  // namespace

// Reads `rtsp:ADDRESS[:PORT]=CODEC[,WIDTHxHEIGHT][,key=value...]`, for example
// `rtsp:ADDRESS:8554=h264,1280x720,fps=25,sub=none`. Unset items keep the config's defaults, a
// repeated key takes its last value, and one unknown or out-of-range item refuses the whole text.
std::optional<StandardCameraConfig> ParseStandardCameraConfig(std::string_view text) {
  if (text.rfind("rtsp:", 0) != 0) return std::nullopt;
  text.remove_prefix(5);
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  StandardCameraConfig config;
  std::string_view where = text.substr(0, equals);
  if (auto colon = where.find(':'); colon != std::string_view::npos) {
    if (!Number(where.substr(colon + 1), config.port) || config.port < 0 || config.port > 65535) return std::nullopt;
    where = where.substr(0, colon);
  }
  in_addr parsed{};
  if (::inet_pton(AF_INET, std::string(where).c_str(), &parsed) != 1) return std::nullopt;
  config.address = std::string(where);
  std::string_view rest = text.substr(equals + 1);
  bool first = true;
  // The test of `first` runs the body once even for empty text, so a missing codec is refused
  // instead of falling back to the default.
  while (!rest.empty() || first) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // Split at the first '=' only, so a password may contain '=' but not ',', which has already
    // ended the item.
    auto eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    if (first) {
      first = false;
      if (item == "h264")
        config.codec = media::Codec::kH264;
      else if (item == "h265")
        config.codec = media::Codec::kH265;
      else if (item == "mjpeg")
        config.codec = media::Codec::kMjpeg;
      else
        return std::nullopt;
      continue;
    }
    bool good = true;
    // An item without '=' can only be the main picture size; an empty item between two commas
    // fails here too.
    if (eq == std::string_view::npos)
      good = Size(item, config.width, config.height);
    else if (key == "fps")
      good = Number(value, config.fps) && config.fps >= 1 && config.fps <= 60;
    else if (key == "key")
      good = Number(value, config.key_interval) && config.key_interval >= 1 && config.key_interval <= 600;
    else if (key == "sub" && value == "none")
      config.sub_width = config.sub_height = 0;
    else if (key == "sub")
      good = Size(value, config.sub_width, config.sub_height);
    else if (key == "user")
      config.user = std::string(value);
    else if (key == "password")
      config.password = std::string(value);
    else if (key == "auth" && value == "none")
      config.auth = RtspAuthScheme::kNone;
    else if (key == "auth" && value == "basic")
      config.auth = RtspAuthScheme::kBasic;
    else if (key == "auth" && value == "digest")
      config.auth = RtspAuthScheme::kDigest;
    else if (key == "sessions")
      good = Number(value, config.max_sessions) && config.max_sessions >= 1 && config.max_sessions <= 64;
    else if (key == "onvif")
      good = Number(value, config.onvif_port) && config.onvif_port <= 65535;
    else if (key == "bframes")
      good = Number(value, config.b_frames) && config.b_frames >= 0 && config.b_frames <= 4;
    else if (key == "code" && (value == "0" || value == "1"))
      config.frame_code = value == "1";
    else
      good = false;
    if (!good) return std::nullopt;
  }
  // MJPEG codes every picture on its own, so there is nothing for B-frames to refer to.
  if (config.codec == media::Codec::kMjpeg && config.b_frames > 0) return std::nullopt;
  return config;
}

// One client's connection, on a thread of its own.
class RtspConnection {
 public:
  // The peer's address is kept because UDP media goes to it, on the ports named in SETUP.
  // TCP_NODELAY keeps small replies and the ends of frames from waiting for an acknowledgement.
  RtspConnection(StandardCamera& camera, UniqueFd fd, bool full) : camera_(camera), fd_(std::move(fd)), full_(full) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &size) == 0) peer_ = peer.sin_addr;
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  // One thread both reads requests and paces frames: each turn sleeps until input, the next frame,
  // the stop signal or the timeout. Returning, for whatever reason, ends the session.
  void Run() {
    auto idle_until = Clock::now() + kSessionTimeout;
    while (Clock::now() < idle_until) {
      // One copy serves the whole turn, so an answer and a frame in it follow the same plan.
      const FaultPlan faults = camera_.Faults();
      if (faults.close) return;
      auto wake = idle_until;
      if (playing_ && !faults.stall) wake = std::min(wake, next_frame_);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
      // A fault set meanwhile is seen within a second.
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {camera_.stop_.get(), POLLIN, 0}};
      // The clamp matters at both ends: an overdue frame gives a negative wait, which poll would
      // take as forever. A remainder under a millisecond rounds to 0, so the loop spins briefly
      // rather than oversleeping.
      int ready = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      // Hang-up and error events come through here as well, and recv in Receive then reports them.
      if (fds[0].revents != 0) {
        if (!Receive()) return;
        idle_until = Clock::now() + kSessionTimeout;
        if (!Answer(faults)) return;
      }
      if (playing_ && !faults.stall && Clock::now() >= next_frame_) {
        if (!SendFrame(faults)) return;
        // Sent frames count as activity, so a client that only watches is not timed out. Under a
        // stall nothing is sent, and only the client's own input extends the session.
        idle_until = Clock::now() + kSessionTimeout;
      }
    }
  }

 private:
  // Takes one chunk a turn; poll reports the socket again while more is waiting. Returns false
  // when the peer has closed, on an error, or when unanswered input outgrows kMaxInput.
  bool Receive() {
    char chunk[4096];
    ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    input_.append(chunk, static_cast<std::size_t>(got));
    return input_.size() <= kMaxInput;
  }

  // Answers every whole request in the input; false to close.
  bool Answer(const FaultPlan& faults) {
    // Clients may send several requests at once, or half of one: whole ones are taken from the
    // front, and a partial one waits in input_ for the next Receive.
    while (!input_.empty()) {
      if (input_[0] == '$') {  // the client's RTCP, interleaved
        if (input_.size() < 4) return true;
        // The length is big-endian and excludes the four header bytes: 0x01 0x2C means 300, so 304
        // bytes are dropped unread.
        std::size_t length = static_cast<std::uint8_t>(input_[2]) << 8 | static_cast<std::uint8_t>(input_[3]);
        if (input_.size() < 4 + length) return true;
        input_.erase(0, 4 + length);
        continue;
      }
      RtspRequest request;
      switch (ParseRtspRequest(input_, request)) {
        case RtspParse::kIncomplete:
          return true;
        case RtspParse::kBad:
          Reply(request, 400);
          return false;
        case RtspParse::kComplete:
          break;
      }
      // Safe to do before handling, as the request owns copies of its strings. It also keeps a
      // stalled session from piling up requests.
      input_.erase(0, request.length);
      if (faults.stall) continue;  // heard, never answered
      if (!Handle(request, faults)) return false;
    }
    return true;
  }

  // The order of the checks decides the answer: OPTIONS always succeeds, then a refusal fault, a
  // full camera and missing credentials each come before the method itself. Returns false when the
  // connection is to be closed.
  bool Handle(const RtspRequest& request, const FaultPlan& faults) {
    if (request.method == "OPTIONS")
      return Reply(request, 200, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n");
    if (faults.refuse != 0) {
      std::string extra;
      if (faults.refuse == 401) extra = "WWW-Authenticate: " + camera_.auth_.Challenge() + "\r\n";
      return Reply(request, faults.refuse, extra);
    }
    // The 453 is sent first, and `&& false` then closes the connection however the write went.
    if (full_) return Reply(request, 453) && false;
    // Comes before the URI is looked at, so an unknown path answers 401, not 404, until the
    // credentials are right.
    if (!camera_.auth_.Allows(request))
      return Reply(request, 401, "WWW-Authenticate: " + camera_.auth_.Challenge() + "\r\n");
    if (request.method == "DESCRIBE") return Describe(request);
    if (request.method == "SETUP") return Setup(request);
    if (request.method == "PLAY") return Play(request);
    // Serves as a keep-alive: Run has already extended the idle time on receiving it, and the
    // parameters themselves are ignored.
    if (request.method == "GET_PARAMETER" || request.method == "SET_PARAMETER")
      return Reply(request, 200, SessionHeader());
    if (request.method == "TEARDOWN") {
      Reply(request, 200);
      return false;
    }
    return Reply(request, 501);
  }

  // The advertised timeout has to match kSessionTimeout, or clients would time their keep-alives
  // wrongly.
  std::string SessionHeader() const { return session_.empty() ? "" : "Session: " + session_ + ";timeout=60\r\n"; }

  bool Describe(const RtspRequest& request) {
    const StandardCamera::Stream* stream = camera_.FindStream(PathOf(request.uri));
    if (stream == nullptr) return Reply(request, 404);
    // Made only to write the SDP, hence the callback that discards packets. The normal variant is
    // described even while the changed one is being sent.
    media::RtpPacketizer describer(stream->normal.format, kRtpPacketSize, [](auto, bool) {});
    std::string sdp = describer.Sdp();
    if (auto name = sdp.find("s=No Name"); name != std::string::npos)
      sdp.replace(name, 9, "s=camsim " + std::to_string(camera_.number_) + " " + stream->path.substr(1));
    // The trailing slash makes a relative track name resolve below the stream, giving the
    // "/main/streamid=0" form that Setup expects.
    std::string base = "rtsp://" + camera_.config_.address + ":" + std::to_string(camera_.port_) + stream->path + "/";
    return Reply(request, 200, "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", sdp);
  }

  // Splits "/main/streamid=0" at the last slash into stream and track. A refused transport leaves
  // stream_ as it was, so a PLAY after a failed first SETUP gets 455.
  bool Setup(const RtspRequest& request) {
    std::string_view path = PathOf(request.uri);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.substr(slash) != "/streamid=0") return Reply(request, 404);
    const StandardCamera::Stream* stream = camera_.FindStream(path.substr(0, slash));
    if (stream == nullptr) return Reply(request, 404);
    std::string_view transport = request.Header("Transport");
    std::string answer;
    // Tested first, so a client offering both transports gets the interleaved one.
    if (transport.find("RTP/AVP/TCP") != std::string_view::npos) {
      udp_ = false;
      channel_ = 0;
      if (auto at = transport.find("interleaved="); at != std::string_view::npos) {
        auto text = transport.substr(at + 12);
        // "interleaved=2-3" yields 2. The second number is ignored since RTCP goes on the next
        // channel, which is why 254 is the highest: 255 is the last value that fits the channel
        // byte.
        text = text.substr(0, text.find_first_of("-;"));
        if (!Number(text, channel_) || channel_ < 0 || channel_ > 254) return Reply(request, 461);
      }
      answer = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel_) + "-" + std::to_string(channel_ + 1);
    } else if (auto at = transport.find("client_port="); at != std::string_view::npos) {
      auto text = transport.substr(at + 12);
      text = text.substr(0, text.find(';'));
      auto dash = text.find('-');
      int rtp = 0, rtcp = 0;
      if (!Number(text.substr(0, dash), rtp) || rtp <= 0 || rtp > 65535) return Reply(request, 461);
      // A client that names one port gets RTCP on the one above it; a pair such as 5000-5003 is
      // taken as given.
      rtcp = rtp + 1;
      if (dash != std::string_view::npos && (!Number(text.substr(dash + 1), rtcp) || rtcp <= 0 || rtcp > 65535))
        return Reply(request, 461);
      udp_ = true;
      rtp_ = UdpTo(rtp);
      rtcp_ = UdpTo(rtcp);
      answer = "RTP/AVP;unicast;client_port=" + std::to_string(rtp) + "-" + std::to_string(rtcp) +
               ";server_port=" + std::to_string(LocalPort(rtp_)) + "-" + std::to_string(LocalPort(rtcp_));
    } else {
      return Reply(request, 461);
    }
    stream_ = stream;
    // A repeated SETUP keeps its session id. A new one has eight digits, from 10000000 to
    // 99999999.
    if (session_.empty()) {
      std::random_device random;
      session_ = std::to_string(random() % 90000000 + 10000000);
    }
    return Reply(request, 200, "Transport: " + answer + "\r\n" + SessionHeader());
  }

  bool Play(const RtspRequest& request) {
    if (stream_ == nullptr) return Reply(request, 455);
    // The reply goes out before any media: on TCP both share this connection, and the client
    // expects its answer first.
    if (!Reply(request, 200, SessionHeader() + "Range: npt=0.000-\r\n")) return false;
    // A second PLAY is only answered; the running stream keeps its position and timing.
    if (!playing_) {
      playing_ = true;
      next_frame_ = Clock::now();
      MakePacketizer(stream_->normal);
    }
    return true;
  }

  void MakePacketizer(const StandardCamera::Variant& variant) {
    // Points into the camera's streams, which do not change after construction and outlive this
    // connection, because Stop joins its thread.
    variant_ = &variant;
    packetizer_ = std::make_unique<media::RtpPacketizer>(
        variant.format, kRtpPacketSize,
        [this](std::span<const std::uint8_t> packet, bool rtcp) { Deliver(packet, rtcp); });
  }

  // One frame of the stream, and the time of the next.
  bool SendFrame(const FaultPlan& faults) {
    const int fps = camera_.config_.fps;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
    // Far behind (a slow client): skip ahead rather than burst.
    if (Clock::now() - next_frame_ > std::chrono::seconds(1)) next_frame_ = Clock::now();
    // Advancing from the due time instead of from now keeps small delays from adding up. After a
    // long delay only the due time is moved: sent_ is not, so timestamps continue from the last
    // frame.
    next_frame_ += interval;
    const bool at_key = sent_ % static_cast<std::uint64_t>(camera_.config_.key_interval) == 0;
    const StandardCamera::Variant& wanted = faults.new_parameters ? stream_->changed : stream_->normal;
    // Variants are swapped only where a key interval begins, since a decoder cannot start on
    // another picture size in the middle of a group.
    if (at_key && &wanted != variant_) {
      // MJPEG's RTP header carries the picture's size from the muxer: a size change needs a new one.
      if (camera_.config_.codec == media::Codec::kMjpeg)
        MakePacketizer(wanted);
      else
        variant_ = &wanted;
    }
    const std::uint64_t count = variant_->frames.size();
    const media::Frame& frame = variant_->frames[sent_ % count];
    // Sent in decoding order, stamped with its presentation time as a camera does: B-frames' times go back.
    const std::int64_t shown = static_cast<std::int64_t>(sent_ / count * count) + frame.pts;
    const std::int64_t time = shown * 90000 / fps + std::int64_t{faults.jump_ms} * 90;
    const std::uint64_t in_group = sent_ % static_cast<std::uint64_t>(camera_.config_.key_interval);
    // Counted before the next check, so a withheld key frame uses up its slot and the client sees
    // a gap instead of a shift in time.
    ++sent_;
    if (faults.no_key && frame.key) return true;
    // Deliver runs inside packetizer_->Send and is not given the plan, so what it needs is left in
    // these members.
    split_ = faults.split;
    lose_ = faults.lose;
    const auto& stray = stream_->changed.format.parameter_sets;
    // Puts the other variant's parameter sets in front of a non-key frame halfway through a group:
    // at position 25 for an interval of 50.
    if (faults.stray_parameters && !frame.key && !stray.empty() &&
        in_group == static_cast<std::uint64_t>(camera_.config_.key_interval / 2)) {
      // A copy, because the stored frame is shared by every session of this stream.
      media::Frame carrying = frame;
      carrying.bytes.insert(carrying.bytes.begin(), stray.begin(), stray.end());
      packetizer_->Send(carrying, time);
    } else {
      packetizer_->Send(frame, time);
    }
    ++camera_.frames_sent_;
    return !broken_;
  }

  // Called for each packet the packetizer makes. After a failed write the rest of the frame is
  // dropped here, and SendFrame then ends the session.
  void Deliver(std::span<const std::uint8_t> packet, bool rtcp) {
    if (broken_) return;
    if (udp_) {
      // With lose_ at 10, every tenth RTP packet is left out. The count runs on across frames, so
      // the loss falls on different parts of them; RTCP is spared.
      if (!rtcp && lose_ > 0 && ++rtp_packets_ % static_cast<std::uint64_t>(lose_) == 0) return;
      ::send((rtcp ? rtcp_ : rtp_).get(), packet.data(), packet.size(), MSG_DONTWAIT);
      // The result of the send is ignored: a full buffer or a closed port at the client loses a
      // packet, as UDP may, and the session goes on.
      return;
    }
    // Header and packet go out in one Write, so nothing can come between them. A packet of 1400
    // bytes has the length bytes 0x05 0x78.
    std::string framed(4, '\0');
    framed[0] = '$';
    framed[1] = static_cast<char>(channel_ + (rtcp ? 1 : 0));
    framed[2] = static_cast<char>(packet.size() >> 8);
    framed[3] = static_cast<char>(packet.size() & 0xff);
    framed.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (!Write(framed, split_)) broken_ = true;
  }

  // Each line in `headers` must bring its own CRLF, as the blank line ending the header follows
  // directly. Replies are never split by the fault plan.
  bool Reply(const RtspRequest& request, int code, const std::string& headers = {}, const std::string& body = {}) {
    std::string text = "RTSP/1.0 " + Status(code) + "\r\n";
    if (request.cseq >= 0) text += "CSeq: " + std::to_string(request.cseq) + "\r\n";
    text += "Server: camsim\r\n" + headers;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return Write(text, 0);
  }

  // Writes it all (in pieces of `piece` bytes when not 0), waiting at most kWriteDeadline for room.
  bool Write(std::string_view bytes, int piece) {
    // One deadline covers the whole text, not each piece, and it is checked whenever the socket
    // takes no more.
    const auto deadline = Clock::now() + kWriteDeadline;
    while (!bytes.empty()) {
      std::size_t size =
          piece > 0 ? std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(piece)) : bytes.size();
      // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
      // could end the whole process.
      ssize_t sent = ::send(fd_.get(), bytes.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Watching stop_ as well lets the camera shut down without sitting out a slow client's
      // deadline.
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {camera_.stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) return false;
    }
    return true;
  }

  // Binds to the camera's address on a port the kernel picks, which Setup reports as server_port.
  // Connecting fixes the destination, so Deliver can use a plain send. A failure throws, which
  // ends this session alone.
  UniqueFd UdpTo(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) ThrowErrno("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, camera_.config_.address.c_str(), &local.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ThrowErrno("bind");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = peer_;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ThrowErrno("connect");
    return fd;
  }

  static int LocalPort(const UniqueFd& fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }

  StandardCamera& camera_;
  UniqueFd fd_;
  const bool full_;
  in_addr peer_{};
  std::string input_;
  std::string session_;
  // Null until a SETUP succeeds; Play relies on that.
  const StandardCamera::Stream* stream_ = nullptr;
  const StandardCamera::Variant* variant_ = nullptr;
  bool udp_ = false;
  int channel_ = 0;
  UniqueFd rtp_;
  UniqueFd rtcp_;
  bool playing_ = false;
  Clock::time_point next_frame_{};
  // Counts frame slots since PLAY, withheld key frames included. Position in the loop, place in
  // the group and timestamps all derive from it.
  std::uint64_t sent_ = 0;
  std::unique_ptr<media::RtpPacketizer> packetizer_;
  int split_ = 0;
  int lose_ = 0;
  std::uint64_t rtp_packets_ = 0;
  bool broken_ = false;
};

// Encoding comes before listening, so no client can connect until the streams are ready, at the
// price of a slow constructor.
StandardCamera::StandardCamera(const StandardCameraConfig& config, int number, int port_offset)
    : config_(config), number_(number), auth_(config.auth, config.user, config.password) {
  auto add = [&](std::string path, int width, int height) {
    Stream stream;
    stream.path = std::move(path);
    stream.normal = Encode(config_, number_, width, height, false);
    // Another size for H.264 and H.265 (new parameter sets); MJPEG keeps its size.
    int other_width = config_.codec == media::Codec::kMjpeg ? width : std::max(16, width * 3 / 4 / 8 * 8);
    // Three quarters, rounded down to a multiple of 8: 1280 x 720 becomes 960 x 536, since 540 is
    // not one.
    int other_height = config_.codec == media::Codec::kMjpeg ? height : std::max(16, height * 3 / 4 / 8 * 8);
    stream.changed = Encode(config_, number_, other_width, other_height, true);
    streams_.push_back(std::move(stream));
  };
  add("/main", config_.width, config_.height);
  if (config_.sub_width > 0) add("/sub", config_.sub_width, config_.sub_height);
  const int port =
      config_.port >= 0 ? config_.port : 554 + (port_offset >= 0 ? port_offset : camproto::CameraPortOffset());
  // A configured port wins, 0 included; a negative one means 554 plus the offset, so an offset of
  // 8000 gives 8554.
  listener_ = Listen(config_.address, port);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &size);
  // The actual port, needed when the kernel chose it; Name, Url, Content-Base and the ONVIF
  // identity all use it.
  port_ = ntohs(bound.sin_port);
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_.get() < 0) ThrowErrno("eventfd");
  OnvifIdentity identity;
  identity.address = config_.address;
  identity.number = number_;
  identity.model = config_.codec == media::Codec::kH264   ? "SC-H264"
                   : config_.codec == media::Codec::kH265 ? "SC-H265"
                                                          : "SC-MJPEG";
  identity.codec = config_.codec;
  identity.width = config_.width;
  identity.height = config_.height;
  identity.fps = config_.fps;
  identity.sub_width = config_.sub_width;
  identity.sub_height = config_.sub_height;
  identity.rtsp_port = port_;
  identity.auth = config_.auth;
  identity.user = config_.user;
  identity.password = config_.password;
  const int offset = port_offset >= 0 ? port_offset : camproto::CameraPortOffset();
  onvif_ = std::make_unique<OnvifResponder>(identity, config_.onvif_port, 3702 + offset, [this] { return Faults(); });
}

StandardCamera::~StandardCamera() { Stop(); }

// A second call does nothing, and a stopped camera cannot be started again.
void StandardCamera::Start() {
  std::lock_guard lock(mutex_);
  if (acceptor_.joinable() || stopped_) return;
  acceptor_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "camsim-rtsp");
    Accept();
  });
  onvif_->Start();
}

void StandardCamera::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  const std::uint64_t one = 1;
  // The eventfd is never read, so it stays readable and wakes every thread polling it, not just
  // the first.
  [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
  // The acceptor goes first, so no session can be added once the list is taken below.
  if (acceptor_.joinable()) acceptor_.join();
  onvif_->Stop();
  std::list<Session> sessions;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: a running session locks mutex_ in Faults(),
    // and joining while holding it would deadlock.
    sessions.swap(sessions_);
  }
  for (Session& session : sessions) session.thread.join();
}

void StandardCamera::Accept() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    // Finished threads are collected only when another client connects. Joining under the lock is
    // harmless here, as `done` is set in the thread's last step, after its final use of mutex_.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (*it->done) {
        it->thread.join();
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    // With max_sessions at 2, the first two clients are served, the third and fourth get 453, and
    // a fifth is closed at once.
    const int open = static_cast<int>(sessions_.size());
    // Past the bound a few more are answered 453; past those the connection is closed unanswered.
    if (open >= config_.max_sessions + 2) continue;
    // Shared by the thread and its list entry, so the flag stays valid whichever lets go first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const bool full = open >= config_.max_sessions;
    sessions_.push_back(Session{std::thread([this, done, full, fd = std::move(client)]() mutable {
                                  pthread_setname_np(pthread_self(), "camsim-rtsp-s");
                                  // An exception leaving a thread's function would terminate the
                                  // process.
                                  try {
                                    RtspConnection(*this, std::move(fd), full).Run();
                                  } catch (const std::exception&) {
                                    // A session that cannot go on ends; the camera serves the others.
                                  }
                                  *done = true;
                                }),
                                done});
  }
}

std::string StandardCamera::Name() const { return config_.address + ":" + std::to_string(port_); }

// Takes the path without its leading slash, such as "main". Credentials are inserted as they are,
// with no percent-encoding.
std::string StandardCamera::Url(std::string_view path) const {
  std::string credentials = config_.auth == RtspAuthScheme::kNone ? "" : config_.user + ":" + config_.password + "@";
  return "rtsp://" + credentials + config_.address + ":" + std::to_string(port_) + "/" + std::string(path);
}

void StandardCamera::SetFaults(const FaultPlan& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

// Returns a copy made under the lock, so a plan being replaced is never seen half written.
FaultPlan StandardCamera::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

int StandardCamera::Sessions() const {
  std::lock_guard lock(mutex_);
  // Ended sessions stay listed until the next connection, so they are filtered out. Clients being
  // turned away with 453 count while their thread runs.
  return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(), [](const Session& s) { return !*s.done; }));
}

// The match is exact and case-sensitive. The pointer stays valid for the camera's life, as the
// streams are not changed after construction.
const StandardCamera::Stream* StandardCamera::FindStream(std::string_view path) const {
  for (const Stream& stream : streams_)
    if (stream.path == path) return &stream;
  return nullptr;
}

}  // namespace kd::camsim
