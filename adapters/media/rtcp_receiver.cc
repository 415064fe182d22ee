/*
 * Keeps reception statistics for one RTP source and turns them into RTCP compounds. Received
 * passes sequence numbers to CountSequence and folds arrival times into the jitter estimate, while
 * Take parses the server's RTCP with ParseRtcpCompound and keeps a sender report with its arrival
 * time. Report combines both and also moves the counters from which the next loss fraction starts,
 * so it should be called only for a report that will be sent. Nothing here locks, so calls from
 * several threads need ordering outside.
 */
#include "adapters/media/rtcp_receiver.h"

#include <algorithm>

namespace kd::media {
namespace {

constexpr std::uint32_t kRtpSeqMod = 1u << 16;
constexpr std::uint32_t kRtpMaxDropout = 3000;
constexpr std::uint32_t kRtpMaxMisorder = 100;
constexpr std::uint8_t kRtcpSenderReport = 200;
constexpr std::uint8_t kRtcpReceiverReport = 201;
constexpr std::uint8_t kRtcpSourceDescription = 202;
constexpr std::uint8_t kRtcpBye = 203;

std::uint32_t RtcpWord(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void PutRtcpWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
  out.insert(out.end(), {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                         static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
}

// The header of one packet of a compound: version 2, a count, a type, the length in words less one.
void PutRtcpHeader(std::vector<std::uint8_t>& out, int count, std::uint8_t type, std::size_t words) {
  out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | count), type, static_cast<std::uint8_t>((words - 1) >> 8),
                         static_cast<std::uint8_t>((words - 1) & 0xFF)});
}

}  // namespace

bool ParseRtcpCompound(std::span<const std::uint8_t> bytes, RtcpCompound& out) {
  out = RtcpCompound{};
  // Filled locally and moved out only at the end, so a bad packet late in the compound still
  // leaves `out` empty.
  RtcpCompound compound;
  std::size_t at = 0;
  for (std::size_t count = 0; at < bytes.size(); ++count) {
    if (count >= RtcpCompound::kMostPackets || bytes.size() - at < 4) return false;
    const std::uint8_t first = bytes[at];
    const std::uint8_t type = bytes[at + 1];
    // The field counts 32-bit words less one: 6 means 28 bytes, a sender report without blocks.
    // Checking it against the bytes left keeps the reads below inside the input.
    const std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3]) * 4 + 4;
    if ((first >> 6) != 2 || length > bytes.size() - at) return false;
    // A.2: a report first, without padding (only the last packet of a compound may pad).
    if (count == 0 && ((type != kRtcpSenderReport && type != kRtcpReceiverReport) || (first & 0x20) != 0)) return false;
    if ((first & 0x20) != 0 && at + length != bytes.size()) return false;
    const auto packet = bytes.subspan(at, length);
    if (type == kRtcpSenderReport) {
      const std::size_t blocks = first & 0x1F;
      // The header, SSRC and sender fields take 28 bytes and each report block 24. The blocks must
      // fit but are not read.
      if (packet.size() < 28 + 24 * blocks) return false;
      RtcpSenderReport report;
      report.ssrc = RtcpWord(packet, 4);
      report.ntp = static_cast<std::uint64_t>(RtcpWord(packet, 8)) << 32 | RtcpWord(packet, 12);
      report.rtp_timestamp = RtcpWord(packet, 16);
      report.packets = RtcpWord(packet, 20);
      report.octets = RtcpWord(packet, 24);
      compound.sender_reports.push_back(report);
    } else if (type == kRtcpBye) {
      compound.bye = true;
    }
    at += length;
  }
  if (at == 0) return false;
  out = std::move(compound);
  return true;
}

RtcpReceiver::RtcpReceiver(std::uint32_t own_ssrc, std::string cname, int clock_rate)
    : own_ssrc_(own_ssrc), cname_(cname.substr(0, 255)), clock_rate_(std::max(clock_rate, 1)), epoch_(Clock::now()) {}

// Leaves received_ at 0: the caller counts the packet that began the source.
void RtcpReceiver::BeginSource(std::uint32_t ssrc, std::uint16_t sequence) {
  source_ = true;
  ssrc_ = ssrc;
  base_seq_ = sequence;
  max_seq_ = sequence;
  // Above 65535, so it matches no 16-bit sequence number and no restart is pending.
  bad_seq_ = kRtpSeqMod + 1;
  cycles_ = 0;
  received_ = 0;
  expected_prior_ = 0;
  received_prior_ = 0;
  transit_known_ = false;
  jitter_q4_ = 0;
}

bool RtcpReceiver::CountSequence(std::uint16_t sequence) {
  // The unsigned difference wraps: from 65530 to 5 it is 11, a step forward, and from 100 to 98 it
  // is 65534, a late packet. A repeat of the highest number gives 0 and is counted without moving
  // anything.
  const auto delta = static_cast<std::uint16_t>(sequence - max_seq_);
  if (delta < kRtpMaxDropout) {
    // In the step from 65530 to 5 the number falls, so a cycle is added and the extended maximum
    // becomes 65541.
    if (sequence < max_seq_) cycles_ += kRtpSeqMod;  // wrapped
    max_seq_ = sequence;
  } else if (delta <= kRtpSeqMod - kRtpMaxMisorder) {
    // A large jump: taken as a restart of the sender only when the next packet follows it.
    if (sequence != bad_seq_) {
      bad_seq_ = (sequence + 1u) & (kRtpSeqMod - 1);
      return false;
    }
    BeginSource(ssrc_, sequence);
  }
  // else a duplicate or a packet out of order: counted, the highest kept.
  ++received_;
  return true;
}

void RtcpReceiver::Received(std::span<const std::uint8_t> packet, Clock::time_point arrival) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return;
  const auto sequence = static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
  const std::uint32_t timestamp = RtcpWord(packet, 4);
  const std::uint32_t ssrc = RtcpWord(packet, 8);
  if (!source_ || ssrc != ssrc_) {
    BeginSource(ssrc, sequence);
    ++received_;
  } else if (!CountSequence(sequence)) {
    return;
  }
  // A.8: the interarrival jitter, in the RTP clock's units.
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(arrival - epoch_).count();
  const std::int64_t arrival_units = since * clock_rate_ / 1'000'000;
  // The two clocks have unrelated origins, so one transit means nothing alone; the constant offset
  // cancels when two are subtracted. Both sides are cut to 32 bits because RTP timestamps wrap
  // there.
  const std::int64_t transit = static_cast<std::int32_t>(static_cast<std::uint32_t>(arrival_units) - timestamp);
  if (transit_known_) {
    std::int64_t d = transit - transit_;
    if (d < 0) d = -d;
    d = std::min<std::int64_t>(d, 1 << 26);  // a bound well past any real jitter: the sum never overflows
    // A running mean with gain 1/16: from 0, a d of 160 gives 160, reported as 10. A d of 0 next
    // takes off 168 >> 4 = 10 and leaves 150.
    jitter_q4_ += static_cast<std::uint32_t>(d) - ((jitter_q4_ + 8) >> 4);
  }
  transit_ = transit;
  transit_known_ = true;
}

bool RtcpReceiver::Take(std::span<const std::uint8_t> bytes, Clock::time_point arrival) {
  RtcpCompound compound;
  if (!ParseRtcpCompound(bytes, compound)) return false;
  for (const RtcpSenderReport& report : compound.sender_reports) {
    // Before the first RTP packet there is no SSRC to compare with, so a report from any sender is
    // kept.
    if (source_ && report.ssrc != ssrc_) continue;
    last_sr_ = report;
    last_sr_arrival_ = arrival;
  }
  bye_ = bye_ || compound.bye;
  return true;
}

std::vector<std::uint8_t> RtcpReceiver::Report(Clock::time_point now) {
  std::vector<std::uint8_t> out;
  // Eight words are the header, the own SSRC and a six-word report block. Without a source the
  // first two go out alone, which is still a valid start for a compound.
  PutRtcpHeader(out, source_ ? 1 : 0, kRtcpReceiverReport, source_ ? 8 : 2);
  PutRtcpWord(out, own_ssrc_);
  if (source_) {
    // A.3: loss since the start and since the report before.
    const std::uint64_t extended_max = static_cast<std::uint64_t>(cycles_) + max_seq_;
    // Both ends count: a base of 10 and a highest of 19 expect 10 packets.
    const std::uint64_t expected = extended_max - base_seq_ + 1;
    const std::int64_t lost = static_cast<std::int64_t>(expected) - static_cast<std::int64_t>(received_);
    // The wire field is 24 bits and signed; duplicates can push the received count above the
    // expected one and make the loss negative.
    const std::int64_t lost_bounded = std::clamp<std::int64_t>(lost, -0x800000, 0x7FFFFF);
    const std::uint64_t expected_interval = expected - expected_prior_;
    const std::uint64_t received_interval = received_ - received_prior_;
    expected_prior_ = expected;
    received_prior_ = received_;
    const std::int64_t lost_interval =
        static_cast<std::int64_t>(expected_interval) - static_cast<std::int64_t>(received_interval);
    // In 256ths: 5 lost of 100 expected is 1280 / 100 = 12. The cap matters because 256 would not
    // fit the eight bits above the cumulative loss.
    const std::uint32_t fraction =
        expected_interval == 0 || lost_interval <= 0
            ? 0
            : static_cast<std::uint32_t>(
                  std::min<std::uint64_t>((static_cast<std::uint64_t>(lost_interval) << 8) / expected_interval, 255));
    std::uint32_t lsr = 0;
    std::uint32_t dlsr = 0;
    if (last_sr_) {
      lsr = static_cast<std::uint32_t>(last_sr_->ntp >> 16);
      const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(now - last_sr_arrival_).count();
      // In units of 1/65536 second: 1.5 seconds become 98304. A `now` earlier than the arrival
      // gives 0.
      dlsr = static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay * 65536 / 1'000'000, 0, 0xFFFFFFFF));
    }
    PutRtcpWord(out, ssrc_);
    PutRtcpWord(out, fraction << 24 | (static_cast<std::uint32_t>(lost_bounded) & 0xFFFFFF));
    PutRtcpWord(out, static_cast<std::uint32_t>(extended_max));
    PutRtcpWord(out, jitter_q4_ >> 4);
    PutRtcpWord(out, lsr);
    PutRtcpWord(out, dlsr);
  }
  // SDES: one chunk, the CNAME item and the end of the list, padded to a word.
  const std::size_t items = 2 + cname_.size() + 1;
  // A 3-byte CNAME makes 6 bytes of items, rounded up to two words; with the header and SSRC that
  // is four.
  const std::size_t words = 2 + (items + 3) / 4;
  PutRtcpHeader(out, 1, kRtcpSourceDescription, words);
  PutRtcpWord(out, own_ssrc_);
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(cname_.size()));
  out.insert(out.end(), cname_.begin(), cname_.end());
  // For that CNAME 5 bytes are written and 3 zeros follow. Where the text already ends on a word,
  // four zeros go in, since the list needs at least one to end it.
  out.resize(out.size() + (4 - (items - 1) % 4), 0);
  return out;
}

std::vector<std::uint8_t> RtcpReceiver::Goodbye(Clock::time_point now) {
  // A compound must open with a report, so the BYE cannot go out alone. This also moves the loss
  // interval, as any Report does.
  std::vector<std::uint8_t> out = Report(now);
  PutRtcpHeader(out, 1, kRtcpBye, 2);
  PutRtcpWord(out, own_ssrc_);
  return out;
}

}  // namespace kd::media
