#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "adapters/media/media_types.h"

namespace kd::media {

// A fragmented MP4 stream of one stretch of H.264 or H.265, as Media Source Extensions take it: an init
// segment (ftyp and moov with the sample entry, avcC or hvcC under the hvc1 tag, and mvex), then a moof and
// an mdat for each frame or small group of frames handed to Fragment. The sample entry comes from
// libavformat's mp4 muxer, which builds avcC and hvcC from the parameter sets exactly; the fragments are
// written here, so that their tfdt, durations and sample flags are exactly the frames' times and key flags,
// and nothing is held between fragments (each is built whole from what it is given, at most kMostSamples
// frames and kMostBytes). Times are milliseconds from the caller's origin, on a 90 kHz time scale. A new
// stretch (other parameter sets or size) needs a new object and its init segment. One thread.
class FragmentedMp4 {
 public:
  static constexpr std::uint32_t kTrackId = 1;
  static constexpr std::size_t kMostSamples = 1024;
  static constexpr std::size_t kMostBytes = 64u << 20;
  static constexpr std::int64_t kMostMs = 100'000'000'000'000;  // some three thousand years
  // The sample flags of trun: a key frame depends on no other; any other frame does and is no sync sample.
  static constexpr std::uint32_t kKeySampleFlags = 0x02000000;
  static constexpr std::uint32_t kOtherSampleFlags = 0x01010000;

  struct Sample {
    std::span<const std::uint8_t> access_unit;  // Annex B, as recorded
    bool key = false;
    std::int64_t ms = 0;  // from the caller's origin, 0 or more: its decoding time
    // A camera with B-frames: shown this long after `ms` (0 to kMostPresentationMs), as trun's composition offset.
    std::int64_t presentation_ms = 0;
  };
  static constexpr std::int64_t kMostPresentationMs = 1000;

  // Throws MediaError (unsupported) for MJPEG, a format without parameter sets or a size out of range. The
  // fragments' sequence numbers go on from `sequence_before` (a stream's earlier stretches).
  explicit FragmentedMp4(const StreamFormat& format, std::uint32_t sequence_before = 0);

  const std::vector<std::uint8_t>& InitSegment() const { return init_; }
  // The last fragment's sequence number (sequence_before before one).
  std::uint32_t Sequence() const { return sequence_; }
  // A moof and its mdat for the samples, in decode order; the last one lasts until `end_ms` (where the next
  // frame will be), or 1 tick where that is not after it. A time not after the sample before's becomes one
  // tick after it (also across fragments). The parameter sets in the access units are dropped (the init
  // segment has them). Samples shown after their decoding (B-frames) get trun's composition offsets; a fragment
  // without any is written as before. Throws MediaError for no samples or more than kMostSamples, more than
  // kMostBytes, a time outside 0 to kMostMs, a delay outside 0 to kMostPresentationMs, and an access unit without
  // any NAL unit.
  std::vector<std::uint8_t> Fragment(std::span<const Sample> samples, std::int64_t end_ms);

 private:
  Codec codec_;
  std::vector<std::uint8_t> init_;
  std::uint32_t sequence_ = 0;
  std::int64_t last_tick_ = -1;  // of the last sample given, -1 before one
};

}  // namespace kd::media
