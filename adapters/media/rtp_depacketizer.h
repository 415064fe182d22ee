#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd::media {

// RTP packets of one H.264 (RFC 6184: single NAL unit, STAP-A, FU-A) or H.265 (RFC 7798: single, AP, FU;
// no DONL) stream to access units in Annex B form, every NAL unit after a 4-byte start code. A unit ends at
// the marker bit or where a packet of another timestamp begins one; a timestamp that goes back is a unit like
// any other (streams with B-frames send them so). A gap in the sequence numbers drops the unit it damaged.
// Times are the RTP timestamps unwrapped on 90 kHz, 0 at the session's first packet.
class RtpDepacketizer {
 public:
  static constexpr std::size_t kMaxUnitBytes = 8u << 20;
  static constexpr std::size_t kMaxAggregated = 256;  // NAL units of one STAP-A or AP

  RtpDepacketizer(Codec codec, int payload_type) : codec_(codec), payload_type_(payload_type) {}

  enum class Pushed {
    kTaken,           // the packet is in; no unit is whole yet
    kUnitReady,       // the packet ended a unit: Take it
    kUnitReadyBefore  // a unit ended before the packet, which was not taken: Take, then Push the packet again
  };
  Pushed Push(std::span<const std::uint8_t> packet);
  // The unit made whole, into `frame` (its bytes' block is kept for a later unit).
  void Take(Frame& frame);

  // Units dropped as damaged (a gap, a fragment out of order, over the bound) and packets refused as garbage.
  std::uint64_t Damaged() const { return damaged_; }
  std::uint64_t Refused() const { return refused_; }

 private:
  void Begin(std::uint32_t timestamp);
  void Finish();
  void Damage();
  bool Append(std::span<const std::uint8_t> nal);  // with its start code; false past the bound
  bool AppendBytes(std::span<const std::uint8_t> bytes);
  void Payload(std::span<const std::uint8_t> payload);
  bool KeyUnit(std::span<const std::uint8_t> nal) const;

  const Codec codec_;
  const int payload_type_;
  std::vector<std::uint8_t> unit_;   // the unit being put together
  std::vector<std::uint8_t> ready_;  // the unit made whole
  bool open_ = false;                // a unit is being put together
  bool damaged_unit_ = false;
  bool key_ = false;
  bool ready_key_ = false;
  bool in_fragment_ = false;
  std::int64_t ready_pts_ = 0;
  std::uint32_t timestamp_ = 0;
  bool seen_ = false;
  std::uint16_t next_sequence_ = 0;
  std::uint32_t last_timestamp_ = 0;
  std::int64_t unwrapped_ = 0;
  std::uint64_t damaged_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace kd::media
