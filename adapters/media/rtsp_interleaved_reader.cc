/*
 * Plays one video stream from a camera over a single RTSP connection that carries requests,
 * replies, RTP and RTCP mixed. The constructor connects, follows redirects and reads the SDP; Play
 * then sets up and starts the session, and Read hands out frames, sending keep-alives and RTCP
 * reports in between. Play must succeed before Read. Parsing works on the front of the socket's
 * buffer: NextBuffered names what lies there, and when nothing whole is left the caller fills the
 * buffer and looks again.
 */
#include "adapters/media/rtsp_interleaved_reader.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "adapters/media/media_error.h"
#include "adapters/media/sdp_description.h"
#include "foundation/percent_decoding.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/random_seed.h>
}

namespace kd::media {
namespace {

// Bytes that are neither a '$' packet nor an RTSP message, skipped before the session is called broken.
constexpr std::size_t kReaderMostGarbage = 1u << 20;

// Maps the status to the failure the caller sees. What is neither 401, 404 nor 500 and above ends
// as kRefused, including redirects that are not followed, such as 300.
[[noreturn]] void ThrowRefusal(std::string_view doing, const RtspMessage& reply) {
  const std::string text = std::string(doing) + ": RTSP " + std::to_string(reply.status);
  if (reply.status == 401) throw MediaError(Failure::kUnauthorized, text);
  if (reply.status == 404) throw MediaError(Failure::kNotFound, text);
  if (reply.status >= 500) throw MediaError(Failure::kServerError, text);
  throw MediaError(Failure::kRefused, text);
}

// A URL from the camera (its Content-Base, a control) goes into a request line: printable, no blank, bounded.
const std::string& UsableUrl(const std::string& url) {
  const bool usable = !url.empty() && url.size() <= 4096 &&
                      std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7F; });
  if (!usable)
    throw MediaError(Failure::kOther, "opening the session: the camera gave a control URL that is not usable");
  return url;
}

// The redirects followed (RFC 2326 11.3): moved (301, 302), see other (303), use a proxy (305). 300 and 304
// name no one address to go to.
bool ReaderFollows(int status) { return status == 301 || status == 302 || status == 303 || status == 305; }

bool SameHostName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The scheme of an address said in a refusal ("http://"), or what it is when it names none: never its user or
// password.
std::string SchemeOf(std::string_view location) {
  const std::size_t colon = location.find(':');
  const std::string_view scheme = location.substr(0, colon);
  const bool named = colon != std::string_view::npos && !scheme.empty() && scheme.size() <= 16 &&
                     std::all_of(scheme.begin(), scheme.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '-' || c == '.';
                     });
  if (!named) return "an address without a scheme";
  if (location.rfind("rtsp://", 0) == 0) return "an rtsp:// address that does not parse";
  return "a " + std::string(scheme) + ": address";
}

bool LooksLikeMessage(std::string_view bytes) { return !bytes.empty() && bytes[0] >= 'A' && bytes[0] <= 'Z'; }

}  // namespace

std::optional<RtspUrl> ParseRtspUrl(std::string_view url) {
  if (url.size() > 4096 || url.rfind("rtsp://", 0) != 0) return std::nullopt;
  std::string_view rest = url.substr(7);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  RtspUrl parsed;
  // The last '@' ends the userinfo, so an unescaped '@' in a password stays in it. The raw text is
  // kept as well, since Address puts it back into a URL undecoded.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    parsed.userinfo.assign(userinfo);
    authority = authority.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    auto user = PercentDecoded(userinfo.substr(0, colon));
    auto password = PercentDecoded(colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1));
    if (!user || !password) return std::nullopt;
    parsed.user = std::move(*user);
    parsed.password = std::move(*password);
  }
  std::string_view port;
  // An IPv6 address is bracketed because it holds colons itself: [::1]:8554 gives host ::1 and
  // port 8554.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed.host.assign(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    parsed.host.assign(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return std::nullopt;
  for (char c : parsed.host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return std::nullopt;
  // An empty port, as in cam:/live, leaves the default of RtspUrl. Otherwise the whole text must
  // be a number from 1 to 65535: 554x fails on end, 70000 on the range.
  if (!port.empty()) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(number);
  }
  const bool v6 = parsed.host.find(':') != std::string::npos;
  parsed.request = "rtsp://" + (v6 ? "[" + parsed.host + "]" : parsed.host) + ":" + std::to_string(parsed.port);
  parsed.request.append(path);
  return parsed;
}

namespace {

// A packet of ours on an interleaved channel (RTCP: never near the 16-bit length's bound).
std::string Interleaved(int channel, const std::vector<std::uint8_t>& packet) {
  // The head is '$', the channel, then the length with its high byte first: a packet of 300 bytes
  // gets 0x01 0x2C.
  std::string framed = {'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                        static_cast<char>(packet.size() & 0xFF)};
  framed.append(packet.begin(), packet.end());
  return framed;
}

// A CNAME of 96 random bits in base64 (RFC 7022): it names this session and nothing of the machine.
std::string RandomCname() {
  std::uint8_t bits[12];
  for (std::size_t i = 0; i < sizeof bits; i += 4) {
    const std::uint32_t word = av_get_random_seed();
    for (std::size_t b = 0; b < 4; ++b) bits[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  char text[AV_BASE64_SIZE(sizeof bits)];
  av_base64_encode(text, sizeof text, bits, sizeof bits);
  return text;
}

RtspUrl UrlOrThrow(const std::string& url) {
  auto parsed = ParseRtspUrl(url);
  if (!parsed) throw MediaError(Failure::kUnsupported, "not an rtsp:// address");
  return std::move(*parsed);
}

// The payload's length of the '$' packet at the front of `bytes`, or nothing while its head and payload are not
// all in.
std::optional<std::size_t> WholeInterleavedPayload(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  // The casts to unsigned keep a byte above 0x7F from turning negative. With 0x01 0x2C the length
  // is 300, so 304 bytes must be buffered.
  const std::size_t length = static_cast<std::uint8_t>(bytes[2]) << 8 | static_cast<std::uint8_t>(bytes[3]);
  if (bytes.size() < 4 + length) return std::nullopt;
  return length;
}

}  // namespace

// Ends with the session described but not yet set up. configured_ keeps the first address and its
// credentials, while url_ moves with redirects and carries none. url_ is copied from configured_,
// so configured_ must be declared before it.
RtspInterleavedReader::RtspInterleavedReader(const std::string& url, RtspWakers wakers, Deadline deadline)
    : given_(url),
      configured_(UrlOrThrow(url)),
      url_(configured_),
      authorization_({}, {}),
      rtcp_(av_get_random_seed(), RandomCname()) {
  url_.user.clear();
  url_.password.clear();
  url_.userinfo.clear();
  RtspMessage described;
  // Each hop opens a new connection and describes again, because the new peer knows nothing of the
  // old exchange. Redirect throws once too many have been followed, which bounds the loop.
  for (int hops = 0;; ++hops) {
    Connect(wakers, deadline);
    described = Describe(deadline);
    if (!ReaderFollows(described.status)) break;
    Redirect(described, hops);
  }
  if (described.status != 200) ThrowRefusal("opening the session", described);
  base_ = std::string(described.Header("Content-Base"));
  if (base_.empty()) base_ = std::string(described.Header("Content-Location"));
  if (base_.empty() || base_.size() > 4096) base_ = url_.request;
  const std::optional<SdpVideo> video = ParseSdpVideo(described.body);
  if (!video) throw MediaError(Failure::kUnsupported, "the session has no video stream");
  control_ = UsableUrl(ResolveControl(base_, video->control));
  aggregate_ = UsableUrl(video->session_control.empty() ? base_ : ResolveControl(base_, video->session_control));
  // Video that this reader does not unpack leaves without a depacketizer. Read uses the
  // depacketizer, so it needs a session that got past this line.
  if (video->kind == SdpVideo::Kind::kOther || video->decoding_order_numbers) return;
  format_.codec = video->kind == SdpVideo::Kind::kH264 ? Codec::kH264 : Codec::kH265;
  format_.parameter_sets = video->parameter_sets;
  depacketizer_ = std::make_unique<RtpDepacketizer>(format_.codec, video->payload_type);
}

// Drops the old connection first and restarts what belongs to it: the CSeq numbers, the garbage
// count and the state of authorization_, so a nonce from one peer is not used with another.
void RtspInterleavedReader::Connect(RtspWakers wakers, Deadline deadline) {
  socket_.reset();
  cseq_ = 0;
  garbage_ = 0;
  const RtspUrl& peer = proxy_ ? *proxy_ : url_;
  socket_.emplace(peer.host, peer.port, wakers, deadline);
  // The password goes to the configured camera alone, never to where a redirect or a proxy points.
  const bool configured = SameHostName(peer.host, configured_.host) && peer.port == configured_.port;
  authorization_ = configured ? RtspAuthorization(configured_.user, configured_.password) : RtspAuthorization({}, {});
}

// OPTIONS goes first to learn whether GET_PARAMETER can serve as the keep-alive. A 401 left after
// Exchange's retries throws, a redirect goes back to the constructor, and other failures are
// passed over, since DESCRIBE may still work.
RtspMessage RtspInterleavedReader::Describe(Deadline deadline) {
  const RtspMessage options = Exchange("OPTIONS", url_.request, {}, deadline);
  if (options.status == 200) {
    const std::string_view methods = options.Header("Public");
    get_parameter_ = methods.find("GET_PARAMETER") != std::string_view::npos;
  } else if (options.status == 401) {
    ThrowRefusal("opening the session", options);
  } else if (ReaderFollows(options.status)) {
    return options;
  }
  return Exchange("DESCRIBE", url_.request, "Accept: application/sdp\r\n", deadline);
}

// Changes only where the next Connect goes; the constructor does the connecting. The address is
// parsed before the hops are checked, so the last error can name it by request, which carries no
// credentials. Credentials in a Location are dropped.
void RtspInterleavedReader::Redirect(const RtspMessage& reply, int hops) {
  const std::string status = "RTSP " + std::to_string(reply.status);
  const std::string_view location = reply.Header("Location");
  if (location.empty())
    throw MediaError(Failure::kRefused, "opening the session: redirected (" + status + ") without a Location");
  if (location.size() > kMostLocationBytes)
    throw MediaError(Failure::kRefused, "opening the session: redirected (" + status + ") to an address over " +
                                            std::to_string(kMostLocationBytes) + " bytes");
  std::optional<RtspUrl> next = ParseRtspUrl(location);
  if (!next) {
    throw MediaError(Failure::kRefused, "opening the session: redirected (" + status + ") to " + SchemeOf(location) +
                                            ", not an rtsp:// address");
  }
  if (hops >= kMostRedirects) {
    throw MediaError(Failure::kRefused, "opening the session: redirected more than " + std::to_string(kMostRedirects) +
                                            " times (the last " + status + " to " + next->request + ")");
  }
  next->user.clear();
  next->password.clear();
  next->userinfo.clear();
  if (reply.status == 305) {
    proxy_ = std::move(*next);  // the same request, sent through the proxy
  } else {
    url_ = std::move(*next);
    proxy_.reset();
  }
  redirected_ = true;
}

std::string RtspInterleavedReader::Address() const {
  if (!redirected_) return given_;
  const bool configured = SameHostName(url_.host, configured_.host) && url_.port == configured_.port;
  if (!configured || configured_.userinfo.empty()) return url_.request;
  return "rtsp://" + configured_.userinfo + "@" + url_.request.substr(7);
}

RtspInterleavedReader::~RtspInterleavedReader() {
  // The BYE and the TEARDOWN are small: what the socket takes at once, waiting for no answer.
  if (session_.empty()) return;
  try {
    socket_->SendNow(Interleaved(rtcp_channel_, rtcp_.Goodbye(std::chrono::steady_clock::now())));
    socket_->SendNow(RtspRequestText("TEARDOWN", aggregate_, ++cseq_,
                                     SessionLine() + authorization_.HeaderFor("TEARDOWN", aggregate_)));
  } catch (...) {
    // Closing regardless.
  }
}

std::string RtspInterleavedReader::SessionLine() const {
  return session_.empty() ? std::string() : "Session: " + session_ + "\r\n";
}

// SETUP goes to the video's control address, PLAY to the aggregate one. session_ is set in
// between, because Exchange takes the Session line of the PLAY from it.
void RtspInterleavedReader::Play(Deadline deadline, std::chrono::milliseconds report_interval) {
  const RtspMessage setup = Exchange("SETUP", control_, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", deadline);
  if (setup.status != 200) ThrowRefusal("opening the session", setup);
  const auto session = ParseRtspSessionHeader(setup.Header("Session"));
  if (!session) throw MediaError(Failure::kOther, "opening the session: no session in the SETUP's answer");
  session_ = session->id;
  // Half the session's timeout, so that a keep-alive going out a little late still falls inside
  // it: 60 seconds gives 30.
  keep_alive_ = std::chrono::seconds(session->timeout_seconds / 2);
  const std::string_view transport = setup.Header("Transport");
  if (const std::size_t at = transport.find("interleaved="); at != std::string_view::npos) {
    const std::string_view number = transport.substr(at + 12);
    int channel = -1;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), channel);
    // The camera may choose channels other than the 0-1 asked for. interleaved=4-5 gives 4 and 5;
    // a lone 4 gives 5 for RTCP by the + 1, and a lone 255 wraps to 0. A first number out of range
    // leaves both channels as they were.
    if (error == std::errc() && channel >= 0 && channel <= 255) {
      channel_ = channel;
      rtcp_channel_ = (channel + 1) & 0xFF;
      int second = -1;
      if (end < number.data() + number.size() && *end == '-' &&
          std::from_chars(end + 1, number.data() + number.size(), second).ec == std::errc() && second >= 0 &&
          second <= 255)
        rtcp_channel_ = second;
    }
  } else if (transport.find("TCP") == std::string_view::npos) {
    throw MediaError(Failure::kRefused, "opening the session: the camera did not take RTP over its connection");
  }
  const RtspMessage play = Exchange("PLAY", aggregate_, "Range: npt=0.000-\r\n", deadline);
  if (play.status != 200) ThrowRefusal("opening the session", play);
  const auto now = std::chrono::steady_clock::now();
  next_keep_alive_ = now + keep_alive_;
  report_interval_ = std::max<std::chrono::milliseconds>(report_interval, std::chrono::milliseconds(100));
  next_report_ = now + report_interval_ / 2;
  // Packets that came in together with the PLAY's answer are already buffered, and Read stamps
  // them with this time.
  arrival_ = now;
}

// Sends a request and returns its reply, whatever the status. After a 401 that Challenged finds
// answerable it tries again, at most three times, so up to four requests go out; each has a new
// CSeq and a header built from the latest challenge.
RtspMessage RtspInterleavedReader::Exchange(std::string_view method, const std::string& uri, std::string_view headers,
                                            Deadline deadline) {
  for (int attempt = 0;; ++attempt) {
    const int cseq = ++cseq_;
    const std::string request = RtspRequestText(
        method, uri, cseq, std::string(headers) + SessionLine() + authorization_.HeaderFor(method, uri));
    socket_->Send(request, deadline);
    RtspMessage reply = AwaitReply(cseq, deadline);
    if (reply.status == 401 && attempt < 3 && authorization_.Challenged(reply.Headers("WWW-Authenticate"))) continue;
    return reply;
  }
}

// False means the message is not all in and its bytes stay buffered. True means bytes were
// consumed; after a bad message the result is blank with status 0, which callers pass over just
// like a camera's own request.
bool RtspInterleavedReader::TakeMessage(RtspMessage& message) {
  switch (ParseRtspMessage(socket_->Buffered(), message)) {
    case RtspMessageParse::kIncomplete:
      return false;
    case RtspMessageParse::kBad:
      SkipGarbage();
      message = RtspMessage{};
      return true;
    case RtspMessageParse::kComplete:
      break;
  }
  socket_->Consume(message.length);
  if (message.status == 0) {
    // The camera's own request (OPTIONS or GET_PARAMETER as its keep-alive, most often): answered at once.
    const bool known =
        message.method == "OPTIONS" || message.method == "GET_PARAMETER" || message.method == "SET_PARAMETER";
    std::string answer = known ? "RTSP/1.0 200 OK\r\n" : "RTSP/1.0 501 Not Implemented\r\n";
    if (message.CSeq() >= 0) answer += "CSeq: " + std::to_string(message.CSeq()) + "\r\n";
    socket_->SendNow(answer + "\r\n");
  }
  return true;
}

void RtspInterleavedReader::SkipGarbage() {
  const std::string_view bytes = socket_->Buffered();
  // The search starts at 1 so that the front byte goes in any case; otherwise the caller would
  // meet the same bytes again. Of "ab$" two bytes go, and without a '$' the whole buffer does.
  std::size_t skip = bytes.find('$', 1);
  if (skip == std::string_view::npos) skip = bytes.size();
  socket_->Consume(skip);
  garbage_ += skip;
  if (garbage_ > kReaderMostGarbage) throw MediaError(Failure::kOther, "the camera sends what is not RTSP");
}

// Names what lies at the front of the buffer. A message is already consumed on return, a packet is
// not: payload is only its length, and the caller must consume 4 + payload. kNothing means the
// socket has to be filled first.
RtspInterleavedReader::Buffered RtspInterleavedReader::NextBuffered(std::size_t& payload, RtspMessage& message) {
  for (;;) {
    const std::string_view bytes = socket_->Buffered();
    if (bytes.empty()) return Buffered::kNothing;
    if (bytes[0] == '$') {
      const auto whole = WholeInterleavedPayload(bytes);
      if (!whole) return Buffered::kNothing;
      payload = *whole;
      return Buffered::kPacket;
    }
    if (!LooksLikeMessage(bytes)) {
      SkipGarbage();
      continue;
    }
    return TakeMessage(message) ? Buffered::kMessage : Buffered::kNothing;
  }
}

RtspMessage RtspInterleavedReader::AwaitReply(int cseq, Deadline deadline) {
  for (;;) {
    for (;;) {
      std::size_t payload = 0;
      RtspMessage message;
      const Buffered next = NextBuffered(payload, message);
      if (next == Buffered::kNothing) break;
      if (next == Buffered::kPacket) {
        socket_->Consume(4 + payload);  // a packet before the session plays: nothing to take it
        continue;
      }
      // Matched by CSeq, so late answers to other requests are passed over; a reply without a CSeq
      // is taken as the one awaited.
      if (message.status != 0 && (message.CSeq() == cseq || message.CSeq() < 0)) return message;
    }
    socket_->Fill(deadline);
  }
}

// Does not wait for the answer: Read takes it later as a message and drops it, so a refused
// keep-alive raises no error here.
void RtspInterleavedReader::KeepAlive(Deadline deadline) {
  const std::string_view method = get_parameter_ ? "GET_PARAMETER" : "OPTIONS";
  const std::string uri = get_parameter_ ? aggregate_ : url_.request;
  socket_->Send(RtspRequestText(method, uri, ++cseq_, SessionLine() + authorization_.HeaderFor(method, uri)), deadline);
  next_keep_alive_ = std::chrono::steady_clock::now() + keep_alive_;
}

void RtspInterleavedReader::SendReport(Deadline deadline) {
  const auto now = std::chrono::steady_clock::now();
  socket_->Send(Interleaved(rtcp_channel_, rtcp_.Report(now)), deadline);
  next_report_ = now + report_interval_;
}

// Uses up everything whole in the buffer before it looks at the deadline, the keep-alive and the
// report, so a frame already buffered is returned even when the deadline has passed.
void RtspInterleavedReader::Read(Frame& frame, Deadline deadline) {
  for (;;) {
    for (;;) {
      std::size_t length = 0;
      RtspMessage message;  // the camera's own requests are answered as they are taken
      const Buffered next = NextBuffered(length, message);
      if (next == Buffered::kNothing) break;
      if (next == Buffered::kMessage) continue;
      // A whole packet shows the stream is in step, so the bound applies to the garbage since the
      // last packet.
      garbage_ = 0;
      const std::string_view bytes = socket_->Buffered();
      // This span points into the socket's buffer, so each Consume below has to come after its
      // last use.
      const auto packet = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4, length);
      const auto channel = static_cast<std::uint8_t>(bytes[1]);
      if (channel != channel_) {
        if (channel == rtcp_channel_) rtcp_.Take(packet, arrival_);  // a compound that does not parse is ignored
        socket_->Consume(4 + length);                                // any other channel: read and dropped
        continue;
      }
      switch (depacketizer_->Push(packet)) {
        case RtpDepacketizer::Pushed::kTaken:
          rtcp_.Received(packet, arrival_);
          socket_->Consume(4 + length);
          continue;
        case RtpDepacketizer::Pushed::kUnitReady:
          rtcp_.Received(packet, arrival_);
          socket_->Consume(4 + length);
          depacketizer_->Take(frame);
          return;
        // This packet comes after the finished unit. It is neither consumed nor counted by rtcp_
        // here, because the next Read pushes it again and would otherwise count it twice.
        case RtpDepacketizer::Pushed::kUnitReadyBefore:
          depacketizer_->Take(frame);  // the packet stays for the next read
          return;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw MediaError(Failure::kTimeout, "reading a frame: no frame before the deadline");
    if (now >= next_keep_alive_) KeepAlive(deadline);
    if (now >= next_report_) SendReport(deadline);
    // A quiet camera still gets its reports and keep-alives on time.
    if (socket_->Fill(deadline, std::min(next_keep_alive_, next_report_))) arrival_ = std::chrono::steady_clock::now();
  }
}

}  // namespace kd::media
