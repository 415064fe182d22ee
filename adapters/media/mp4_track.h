#pragma once

// libavformat's mp4 muxer set up for one video track of H.264 or H.265; private to this folder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "adapters/media/av_handles.h"
#include "adapters/media/media_types.h"

namespace kd::media {

// The track's time scale: 90 ticks a millisecond, so that the archive's millisecond times are exact.
inline constexpr int kMp4Timescale = 90'000;
// A sample larger than this is refused: the recorder refuses such an access unit from a camera.
inline constexpr std::size_t kMostMp4SampleBytes = 8u << 20;

// The muxer of one track of `format` (H.264 or H.265 with its parameter sets, a size) writing to `io`,
// its header not yet written. H.265 gets the hvc1 sample entry: its parameter sets are in hvcC alone.
// Throws MediaError (unsupported) for MJPEG, a format without parameter sets, or a size out of range.
OutputContext NewMp4Muxer(const StreamFormat& format, AVIOContext* io);

// The options of the muxer's header: the time scale and `movflags`.
struct Mp4HeaderOptions {
  explicit Mp4HeaderOptions(const char* movflags);
  ~Mp4HeaderOptions();
  Mp4HeaderOptions(const Mp4HeaderOptions&) = delete;
  Mp4HeaderOptions& operator=(const Mp4HeaderOptions&) = delete;
  AVDictionary* options = nullptr;
};

// The access unit's NAL units without its parameter sets (the sample entry holds them), in Annex B form.
std::vector<std::uint8_t> SampleOf(Codec codec, std::span<const std::uint8_t> access_unit);

// A frame's time in ticks: its milliseconds × 90, or one tick after the frame before it where it would not
// come after it (a sample's time must grow).
std::int64_t NextTick(std::int64_t ms, std::int64_t previous_tick, bool first);

}  // namespace kd::media
