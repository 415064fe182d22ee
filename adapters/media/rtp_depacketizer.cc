/*
 * Rebuilds access units from RTP packets. Push checks the packet's framing, uses its timestamp,
 * marker and sequence number to open, damage or close a unit, and gives the payload to Payload,
 * which appends its NAL units to `unit_`. Finish moves an undamaged unit to `ready_`, where Take
 * collects it. There is room for one finished unit, so the caller must Take it after either ready
 * result before pushing further.
 */
#include "adapters/media/rtp_depacketizer.h"

#include <utility>

namespace kd::media {
namespace {

constexpr std::uint8_t kDepacketizedStartCode[] = {0, 0, 0, 1};

}  // namespace

bool RtpDepacketizer::KeyUnit(std::span<const std::uint8_t> nal) const {
  if (nal.empty()) return false;
  // The low five bits are the type, and 5 is an IDR slice: 0x65 gives 5.
  if (codec_ == Codec::kH264) return (nal[0] & 0x1F) == 5;
  // H.265 keeps a six-bit type below the top bit: 0x26 gives 19, an IDR picture.
  const int type = (nal[0] >> 1) & 0x3F;
  return type >= 16 && type <= 23;  // IRAP
}

void RtpDepacketizer::Begin(std::uint32_t timestamp) {
  open_ = true;
  damaged_unit_ = false;
  key_ = false;
  in_fragment_ = false;
  unit_.clear();
  timestamp_ = timestamp;
}

// Counts a unit once however many faults it meets. The flag stays until Begin, and Payload skips
// the unit's remaining packets meanwhile.
void RtpDepacketizer::Damage() {
  if (open_ && !damaged_unit_) ++damaged_;
  damaged_unit_ = true;
}

bool RtpDepacketizer::AppendBytes(std::span<const std::uint8_t> bytes) {
  if (unit_.size() + bytes.size() > kMaxUnitBytes) {
    Damage();
    return false;
  }
  unit_.insert(unit_.end(), bytes.begin(), bytes.end());
  return true;
}

bool RtpDepacketizer::Append(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return true;
  if (!AppendBytes(kDepacketizedStartCode)) return false;
  key_ = key_ || KeyUnit(nal);
  return AppendBytes(nal);
}

void RtpDepacketizer::Finish() {
  const bool whole = open_ && !damaged_unit_ && !in_fragment_ && !unit_.empty();
  if (open_ && !damaged_unit_ && in_fragment_) ++damaged_;  // a fragmented unit never ended
  open_ = false;
  if (!whole) return;
  // The swap gives `unit_` the block `ready_` held, so storage is reused from unit to unit.
  unit_.swap(ready_);
  unit_.clear();
  ready_key_ = key_;
  // Still this unit's time, because Push finishes the old unit before it advances unwrapped_.
  ready_pts_ = unwrapped_;
}

RtpDepacketizer::Pushed RtpDepacketizer::Push(std::span<const std::uint8_t> packet) {
  // The fixed header, its CSRCs, its extension and its padding, each bounded by the packet.
  if (packet.size() < 12 || (packet[0] >> 6) != 2 || (packet[1] & 0x7F) != payload_type_) {
    ++refused_;
    return Pushed::kTaken;
  }
  std::size_t start = 12 + 4 * static_cast<std::size_t>(packet[0] & 0x0F);
  std::size_t end = packet.size();
  if ((packet[0] & 0x10) != 0) {
    if (start + 4 > end) {
      ++refused_;
      return Pushed::kTaken;
    }
    // The extension's own header is 4 bytes, the last two counting the 32-bit words that follow.
    start += 4 + 4 * static_cast<std::size_t>(packet[start + 2] << 8 | packet[start + 3]);
  }
  if ((packet[0] & 0x20) != 0 && end > 0) {
    // The last byte counts the padding, itself included. A count beyond the packet sets the end to
    // 0, which the check below refuses.
    const std::size_t padding = packet[end - 1];
    end = padding <= end ? end - padding : 0;
  }
  if (start > end) {
    ++refused_;
    return Pushed::kTaken;
  }
  const bool marker = (packet[1] & 0x80) != 0;
  const auto sequence = static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
  const std::uint32_t timestamp =
      static_cast<std::uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];

  const bool gap = seen_ && sequence != next_sequence_;
  if (open_ && timestamp != timestamp_) {
    // A new timestamp begins a new unit: the one before ends here (its marker lost, or never sent), damaged
    // when packets are missing between.
    if (gap) Damage();
    Finish();
    // Returns before the sequence and timestamp state is touched, so the same packet pushed again
    // is judged as if new.
    if (!ready_.empty()) return Pushed::kUnitReadyBefore;
  }
  // Unwrapped on 32 bits: a step is taken as at most half the range either way.
  if (!seen_) {
    unwrapped_ = 0;
  } else if (timestamp != last_timestamp_) {
    // From 0xFFFFFF00 to 0x00000100 the difference is 512, across the wrap; a timestamp 3000 lower
    // gives -3000.
    unwrapped_ += static_cast<std::int32_t>(timestamp - last_timestamp_);
  }
  seen_ = true;
  last_timestamp_ = timestamp;
  next_sequence_ = static_cast<std::uint16_t>(sequence + 1);
  if (!open_) Begin(timestamp);
  // The missing packets may have held the start of this unit too, so a gap across a timestamp
  // change damages both units.
  if (gap) Damage();
  Payload(packet.subspan(start, end - start));
  if (!marker) return Pushed::kTaken;
  Finish();
  return ready_.empty() ? Pushed::kTaken : Pushed::kUnitReady;
}

void RtpDepacketizer::Payload(std::span<const std::uint8_t> payload) {
  if (damaged_unit_) return;
  const std::size_t header = codec_ == Codec::kH264 ? 1 : 2;
  if (payload.size() < header) {
    ++refused_;
    return;
  }
  const int type = codec_ == Codec::kH264 ? payload[0] & 0x1F : (payload[0] >> 1) & 0x3F;
  const int aggregate = codec_ == Codec::kH264 ? 24 : 48;
  const int fragment = codec_ == Codec::kH264 ? 28 : 49;
  const bool single = codec_ == Codec::kH264 ? (type >= 1 && type <= 23) : type < 48;
  if (type != fragment && in_fragment_) {
    // A fragmented unit whose end was lost.
    Damage();
    return;
  }
  if (single) {
    Append(payload);
    return;
  }
  if (type == aggregate) {
    std::span<const std::uint8_t> rest = payload.subspan(header);
    for (std::size_t count = 0; rest.size() >= 2; ++count) {
      // Each NAL unit follows a 16-bit size: 00 05 takes the next 5 bytes. A size of zero or past
      // the payload damages the whole unit.
      const std::size_t size = static_cast<std::size_t>(rest[0] << 8 | rest[1]);
      if (count >= kMaxAggregated || size == 0 || size > rest.size() - 2) {
        Damage();
        return;
      }
      if (!Append(rest.subspan(2, size))) return;
      rest = rest.subspan(2 + size);
    }
    return;
  }
  if (type == fragment) {
    if (payload.size() < header + 2) {
      Damage();
      return;
    }
    const std::uint8_t fu = payload[header];
    const bool first = (fu & 0x80) != 0;
    const bool last = (fu & 0x40) != 0;
    const std::span<const std::uint8_t> piece = payload.subspan(header + 1);
    if (first) {
      if (in_fragment_) {
        Damage();
        return;
      }
      std::uint8_t nal_header[2];
      if (codec_ == Codec::kH264) {
        // The NAL header is not sent in fragments and is rebuilt: indicator 0x7C and fragment
        // header 0x85 give 0x60 | 0x05 = 0x65.
        nal_header[0] = static_cast<std::uint8_t>((payload[0] & 0xE0) | (fu & 0x1F));
      } else {
        // Keeps the outer bits of the first byte and puts the type between them: 0x62 with
        // fragment header 0x93 gives 0x26.
        nal_header[0] = static_cast<std::uint8_t>((payload[0] & 0x81) | ((fu & 0x3F) << 1));
        nal_header[1] = payload[1];
      }
      const std::span<const std::uint8_t> head(nal_header, header);
      if (!AppendBytes(kDepacketizedStartCode)) return;
      key_ = key_ || KeyUnit(head);
      if (!AppendBytes(head)) return;
      in_fragment_ = true;
    } else if (!in_fragment_) {
      Damage();  // a fragment whose start was lost
      return;
    }
    if (!AppendBytes(piece)) return;
    if (last) in_fragment_ = false;
    return;
  }
  ++refused_;  // STAP-B, MTAP, FU-B, PACI and reserved types: not sent by the cameras this reads
}

void RtpDepacketizer::Take(Frame& frame) {
  // The frame's old block moves into `ready_` and returns to `unit_` at the next finished unit.
  frame.bytes.swap(ready_);
  ready_.clear();
  frame.key = ready_key_;
  frame.pts = ready_pts_;
}

}  // namespace kd::media
