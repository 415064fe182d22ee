#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kd::media {

// A sender report (RFC 3550 6.4.1) as a receiver keeps it.
struct RtcpSenderReport {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp = 0;  // seconds since 1900 in the high 32 bits, the fraction in the low
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
};

// What a compound RTCP packet from a server holds that a receiver uses: its sender reports and whether it
// says BYE. Bounded: at most kMostPackets packets are read.
struct RtcpCompound {
  static constexpr std::size_t kMostPackets = 32;
  std::vector<RtcpSenderReport> sender_reports;
  bool bye = false;
};
// False where the bytes are no compound RTCP packet (RFC 3550 A.2: version 2, lengths that add up to the
// whole, a sender or receiver report first); `out` then holds nothing.
bool ParseRtcpCompound(std::span<const std::uint8_t> bytes, RtcpCompound& out);

// The reception statistics of one RTP source (RFC 3550 A.1, A.3, A.8) and the receiver reports about it: a
// compound of RR and SDES with a CNAME (6.4.2, 6.5.1), its loss, jitter, and the last sender report's middle
// 32 bits (LSR) with the delay since (DLSR). A packet of another SSRC begins the source anew.
class RtcpReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  // `cname` is cut to 255 bytes; `clock_rate` is the RTP clock's (90 kHz for video).
  RtcpReceiver(std::uint32_t own_ssrc, std::string cname, int clock_rate = 90000);

  // An RTP packet as it arrived (its header is read here; one that has none is not counted).
  void Received(std::span<const std::uint8_t> rtp_packet, Clock::time_point arrival);
  // A compound RTCP packet from the server; false where it does not parse (it is then ignored).
  bool Take(std::span<const std::uint8_t> rtcp_packet, Clock::time_point arrival);
  // The compound RR and SDES to send now; the loss fraction counts from the report before.
  std::vector<std::uint8_t> Report(Clock::time_point now);
  // The last compound, at the session's end: the report, then a BYE of the own SSRC (6.6).
  std::vector<std::uint8_t> Goodbye(Clock::time_point now);

  std::uint32_t OwnSsrc() const { return own_ssrc_; }
  const std::string& Cname() const { return cname_; }
  std::uint64_t PacketsReceived() const { return received_; }
  std::optional<RtcpSenderReport> LastSenderReport() const { return last_sr_; }
  bool ByeSeen() const { return bye_; }

 private:
  void BeginSource(std::uint32_t ssrc, std::uint16_t sequence);
  // RFC 3550 A.1: whether the packet counts (not a duplicate or a jump being confirmed).
  bool CountSequence(std::uint16_t sequence);

  const std::uint32_t own_ssrc_;
  const std::string cname_;
  const int clock_rate_;
  const Clock::time_point epoch_;

  bool source_ = false;
  std::uint32_t ssrc_ = 0;
  std::uint16_t max_seq_ = 0;
  std::uint32_t cycles_ = 0;
  std::uint32_t base_seq_ = 0;
  std::uint32_t bad_seq_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t expected_prior_ = 0;
  std::uint64_t received_prior_ = 0;
  bool transit_known_ = false;
  std::int64_t transit_ = 0;
  std::uint32_t jitter_q4_ = 0;  // the jitter times 16 (A.8)

  std::optional<RtcpSenderReport> last_sr_;
  Clock::time_point last_sr_arrival_{};
  bool bye_ = false;
};

}  // namespace kd::media
