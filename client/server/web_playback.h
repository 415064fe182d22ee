#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/server/web_archive.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

namespace media {
class FragmentedMp4;
}

// A standard camera's recorded frames as one fragmented MP4 stream for a browser's Media Source Extensions, built
// as the frames come (no decode): an init segment at the start of each stretch (other parameter sets, size or
// codec: the page appends it and the browser takes the new configuration), then a moof and mdat for every group
// of frames. A group ends before a key frame, at kGroupFrames frames or kGroupBytes bytes, so that at most one
// group and its fragment are held. tfdt and the durations are the frames' own times on a 90 kHz scale with the
// local milliseconds since 1970 as origin (the page shifts them with timestampOffset); a frame lasts until the next
// one, but at most kMostDuration before a gap, where it lasts as long as the frame before it did. One thread.
class WebPlayback {
 public:
  static constexpr std::size_t kGroupFrames = 16;
  static constexpr std::size_t kGroupBytes = std::size_t{2} << 20;
  static constexpr std::int64_t kMostDuration = 5'000;
  static constexpr std::int64_t kFirstDuration = 40;  // a lone frame's

  // `sink` takes each init segment and each fragment, whole; false from it stops the stream.
  using Sink = std::function<bool(std::span<const std::uint8_t> bytes)>;
  explicit WebPlayback(Sink sink);
  ~WebPlayback();
  WebPlayback(const WebPlayback&) = delete;
  WebPlayback& operator=(const WebPlayback&) = delete;

  // The next frame in time order. False when the sink stopped; throws media::MediaError for a stretch the MP4
  // form cannot carry or a frame it cannot hold.
  bool Add(const web_archive::CodedFrame& frame);
  // The last group, after the last frame; false when the sink stopped.
  bool Finish();
  // The bytes held now: for the bound's tests.
  std::size_t HeldBytes() const { return groupBytes_; }

 private:
  struct Held {
    std::int64_t millis;
    bool key;
    std::vector<std::uint8_t> bytes;
    std::uint16_t presentation;
  };
  bool Flush(std::optional<std::int64_t> next_millis);

  Sink sink_;
  std::unique_ptr<media::FragmentedMp4> mp4_;
  std::optional<StreamStretch> stretch_;
  std::vector<Held> group_;
  std::size_t groupBytes_ = 0;
  std::int64_t lastInterval_ = kFirstDuration;
};

}  // namespace kd
