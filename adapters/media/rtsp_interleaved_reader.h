#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/media/media_types.h"
#include "adapters/media/rtcp_receiver.h"
#include "adapters/media/rtp_depacketizer.h"
#include "adapters/media/rtsp_authorization.h"
#include "adapters/media/rtsp_message.h"
#include "adapters/media/rtsp_socket.h"

namespace kd::media {

// An rtsp:// address split: the user and password percent-decoded, the address requests name without them.
struct RtspUrl {
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 554;
  std::string user;
  std::string password;
  std::string userinfo;  // "user:password" as written (percent-encoded), empty when none
  std::string request;   // rtsp://HOST:PORT/PATH
};
std::optional<RtspUrl> ParseRtspUrl(std::string_view url);

// The client's own RTSP session over TCP with RTP interleaved on its connection, for H.264 and H.265: the
// socket is read in large blocks and every '$' packet in a block is taken before the next recv (libavformat
// polls and reads three times per packet). The open says OPTIONS and DESCRIBE; when the SDP's stream is one
// this reader leaves to libavformat (MJPEG, H.265 with decoding order numbers, any other codec) it stops
// there, else SETUP and PLAY. Keep-alives go out at half the session's timeout; a TEARDOWN at the close.
// A redirect (301, 302, 303; 305 through the proxy it names) to an rtsp:// address is followed at most
// kMostRedirects times, the credentials going only to the configured host and port. The server's RTCP sender
// reports are read and a receiver report goes back on the RTCP channel every `report_interval` (RFC 3550
// 6.4.2; the first after half of it).
class RtspInterleavedReader {
 public:
  using Deadline = RtspSocket::Deadline;
  static constexpr int kMostRedirects = 3;
  static constexpr std::size_t kMostLocationBytes = 4096;

  // Connects, asks OPTIONS and DESCRIBE (with Basic or Digest on a 401); throws MediaError.
  RtspInterleavedReader(const std::string& url, RtspWakers wakers, Deadline deadline);
  ~RtspInterleavedReader();
  RtspInterleavedReader(const RtspInterleavedReader&) = delete;
  RtspInterleavedReader& operator=(const RtspInterleavedReader&) = delete;

  // Whether the described stream is one this reader takes (else the caller opens it through libavformat).
  bool Depacketizes() const { return depacketizer_ != nullptr; }
  // SETUP and PLAY.
  void Play(Deadline deadline, std::chrono::milliseconds report_interval = std::chrono::seconds(5));
  const StreamFormat& Format() const { return format_; }
  // The address the stream was described at, for libavformat: the configured one unless redirected, with the
  // credentials only where it is the configured host and port.
  std::string Address() const;
  // Whether a 305 sends the requests through a proxy (which libavformat's reader would not use).
  bool ThroughProxy() const { return proxy_.has_value(); }
  // The next access unit; throws MediaError.
  void Read(Frame& frame, Deadline deadline);
  // Units dropped as damaged by a gap or a bound.
  std::uint64_t Damaged() const { return depacketizer_ ? depacketizer_->Damaged() : 0; }
  // The reception statistics and the server's last sender report.
  const RtcpReceiver& Rtcp() const { return rtcp_; }

 private:
  // Connects to the address (or its proxy), the credentials kept for the configured host and port only.
  void Connect(RtspWakers wakers, Deadline deadline);
  // OPTIONS and DESCRIBE: the DESCRIBE's reply, or a redirect's.
  RtspMessage Describe(Deadline deadline);
  // Takes a redirect's Location as the next address; throws MediaError (kRefused) where it is not followed.
  void Redirect(const RtspMessage& reply, int hops);
  RtspMessage Exchange(std::string_view method, const std::string& uri, std::string_view headers, Deadline deadline);
  // The next whole thing the socket holds: an interleaved packet (its payload's length; left buffered for the
  // caller), a message (taken, the camera's requests answered), or nothing until more bytes come.
  enum class Buffered { kNothing, kPacket, kMessage };
  Buffered NextBuffered(std::size_t& payload, RtspMessage& message);
  RtspMessage AwaitReply(int cseq, Deadline deadline);
  // Takes the RTSP message at the front of the buffer, answering a request of the camera's; false when it is
  // not whole yet.
  bool TakeMessage(RtspMessage& message);
  void SkipGarbage();
  std::string SessionLine() const;
  void KeepAlive(Deadline deadline);
  void SendReport(Deadline deadline);

  std::string given_;
  RtspUrl configured_;            // as the camera's settings give it
  RtspUrl url_;                   // as requested now: the configured one or a redirect's, without credentials
  std::optional<RtspUrl> proxy_;  // where a 305 sends the requests
  bool redirected_ = false;
  std::optional<RtspSocket> socket_;
  RtspAuthorization authorization_;
  StreamFormat format_;
  std::unique_ptr<RtpDepacketizer> depacketizer_;
  std::string base_;
  std::string control_;
  std::string aggregate_;
  std::string session_;
  int cseq_ = 0;
  int channel_ = 0;
  bool get_parameter_ = false;
  std::chrono::seconds keep_alive_{30};
  std::chrono::steady_clock::time_point next_keep_alive_{};
  std::size_t garbage_ = 0;  // bytes skipped since the last packet
  int rtcp_channel_ = 1;
  RtcpReceiver rtcp_;
  std::chrono::milliseconds report_interval_{5000};
  std::chrono::steady_clock::time_point next_report_{};
  std::chrono::steady_clock::time_point arrival_{};  // when the bytes in the buffer came
};

}  // namespace kd::media
