#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "adapters/media/media_types.h"

namespace kd::media {

// Cuts frames into RTP packets with libavformat's "rtp" muxer (RFC 6184 for H.264, RFC 7798 for H.265,
// RFC 2435 for MJPEG), writing through a buffer of its own so that each packet reaches the sink whole, and
// describes the stream in SDP. RTCP sender reports come through the same sink, marked. One thread.
class RtpPacketizer {
 public:
  // A packet (at most packet_size bytes) and whether it is RTCP.
  using Sink = std::function<void(std::span<const std::uint8_t> packet, bool rtcp)>;

  // Throws MediaError when the muxer refuses the stream.
  RtpPacketizer(const StreamFormat& format, int packet_size, Sink sink);
  RtpPacketizer(const RtpPacketizer&) = delete;
  RtpPacketizer& operator=(const RtpPacketizer&) = delete;
  ~RtpPacketizer();

  // The SDP of the stream, its one media a=control:streamid=0.
  std::string Sdp();
  // One frame at a time on the 90 kHz clock; times need not increase (the RTP timestamp follows them).
  void Send(const Frame& frame, std::int64_t time_90k);

 private:
  struct Muxer;
  std::unique_ptr<Muxer> muxer_;
};

}  // namespace kd::media
