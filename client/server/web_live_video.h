#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "adapters/media/fragmented_mp4.h"
#include "client/core/coded_live.h"

namespace kd {

// The codecs parameter of a stretch's MIME type, as MediaSource.isTypeSupported and addSourceBuffer take it:
// "avc1.PPCCLL" from the SPS's profile, constraints and level; "hvc1.1.6.L93.B0" (Main) for H.265, whose exact
// string browsers do not need; empty for what is no H.264 or H.265.
std::string LiveVideoCodecs(const StreamStretch& stretch);

// How long a viewer's frames took from their arrival at the client to their last byte written to its socket (the
// frames that came while it watched, not those of the group it started with):
// milliseconds in 1 ms steps up to 255, the rest counted as longer; a kilobyte per viewer whatever it watches.
class LiveVideoDelivery {
 public:
  void Add(std::chrono::steady_clock::duration took);
  std::uint64_t Frames() const { return frames_; }
  // The share's bound in ms (0.5: the median); 256 for "longer than 255".
  int Percentile(double share) const;
  // "F frames, delivery median A ms, 99% B ms, worst C ms".
  std::string Summary() const;

 private:
  std::array<std::uint32_t, 257> counts_{};
  std::uint64_t frames_ = 0;
  std::int64_t worst_ = 0;
};

// Each standard camera stream's live frames as fragmented MP4, built once for all its viewers, whose answers
// are then the same bytes: an init segment for each stretch of the stream (its parameter sets, a session of the
// camera), a moof and mdat for each frame. Times count in milliseconds from the stream's first frame built
// (X-Video-Origin) and never go back, also across stretches: a SourceBuffer would lay the new frames over the
// old. Frames are built in the order they come; one asked for after a newer one was built (a viewer behind those
// that skipped it) is not built, and its viewer goes on at a key frame. A stream's pieces are kept from the key
// frame before the newest on (a viewer a group behind still finds its frames), at most kMostFrames and kMostBytes,
// and only while it has a viewer; a viewer holds references to them, never copies. Any thread.
class LiveVideoFragments {
 public:
  static constexpr std::size_t kMostFrames = 1200;  // two groups of the feeds' bound
  static constexpr std::size_t kMostBytes = 64u << 20;

  // One frame's bytes: the init segment of its stretch (the same object for each frame of it), then its own.
  struct Piece {
    std::uint64_t number = 0;
    bool key = false;
    std::shared_ptr<const std::vector<std::uint8_t>> init;
    std::vector<std::uint8_t> fragment;  // moof and mdat
  };

  class Stream;
  // A viewer's hold on a camera's stream: the stream's pieces are kept while one is held.
  std::shared_ptr<Stream> Watch(int camera, bool substream);

 private:
  std::mutex lock_;
  std::map<std::pair<int, bool>, std::weak_ptr<Stream>> streams_;
};

class LiveVideoFragments::Stream {
 public:
  // The local milliseconds of the stream's time 0: set by the first frame asked for, `first` for a new stream.
  std::int64_t OriginMs(const LiveCodedFrame& first);
  // The frame's piece, built where it is the newest asked for; null where it cannot be shown: no key frame of a
  // new stretch, a stretch that cannot be muxed (MJPEG), an access unit without a NAL unit, no time, or a frame
  // older than those kept or built.
  std::shared_ptr<const Piece> Get(const LiveCodedFrame& frame);

 private:
  std::shared_ptr<const Piece> Build(const LiveCodedFrame& frame);

  std::mutex lock_;
  std::deque<std::shared_ptr<const Piece>> kept_;  // in number order, from a key frame on
  std::size_t keptBytes_ = 0;
  std::uint64_t built_ = 0;  // the newest frame number asked for
  std::optional<std::int64_t> origin_;
  std::unique_ptr<media::FragmentedMp4> mp4_;
  std::shared_ptr<const StreamStretch> stretch_;  // of mp4_; a stretch refused stays here without one
  std::shared_ptr<const std::vector<std::uint8_t>> init_;
  std::int64_t last_ = -1;  // the last frame's milliseconds from the origin
  std::int64_t gap_ = 40;   // between the last two frames: the last one's duration
};

// One viewer's live video: which of the stream's pieces it sends, from a key frame on, with the init segment
// of each stretch before its first frame. Holds the last piece it gave. One viewer's thread.
class LiveVideoMuxer {
 public:
  explicit LiveVideoMuxer(std::shared_ptr<LiveVideoFragments::Stream> stream);
  // Local milliseconds of a frame time, as X-Frame-Time and X-Video-Origin give them.
  static std::int64_t LocalMillis(const DateTime& time);
  // The stream's time 0 in local milliseconds; the viewer's first frame sets it for a stream new to the feeds.
  std::int64_t OriginMs(const LiveCodedFrame& first) { return stream_->OriginMs(first); }

  // What to send of a frame: an init segment where it starts a stretch for this viewer, then the frame's
  // fragment; both empty where it cannot be shown (while the viewer waits for a key frame: its start, a new
  // stretch, a skip; or the stream has no piece for it). Valid until the next call.
  struct Bytes {
    std::span<const std::uint8_t> init;
    std::span<const std::uint8_t> fragment;
  };
  Bytes Add(const LiveCodedFrame& frame);
  // The viewer fell behind: frames are dropped until the next key frame.
  void SkipToKeyFrame() { waiting_ = true; }
  bool Waiting() const { return waiting_; }
  // The last frame's duration: the gap to the frame before it.
  std::int64_t FrameGapMs() const { return gap_; }
  // Init segments sent so far.
  int Stretches() const { return stretches_; }

 private:
  std::shared_ptr<LiveVideoFragments::Stream> stream_;
  std::shared_ptr<const LiveVideoFragments::Piece> piece_;  // the last one given
  std::shared_ptr<const std::vector<std::uint8_t>> init_;   // the init segment sent last
  DateTime last_time_;
  bool has_last_ = false;
  std::int64_t gap_ = 40;
  bool waiting_ = true;
  int stretches_ = 0;
};

}  // namespace kd
