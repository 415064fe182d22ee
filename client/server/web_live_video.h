#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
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

// A standard camera's live frames as one fragmented MP4 stream for a browser's Media Source Extensions: an init
// segment from the stretch's parameter sets, then a moof and mdat per frame, from a key frame on. A frame of a new
// stretch (other parameter sets, another session of the camera) that is a key frame starts a new init segment,
// which a SourceBuffer takes in the same byte stream; times go on from the viewer's first frame in milliseconds,
// never back. Holds no frame: each call gives the bytes of one frame. One viewer's thread.
class LiveVideoMuxer {
 public:
  // Times count from `origin`, the first frame's time: a frame before it starts at 0.
  explicit LiveVideoMuxer(const DateTime& origin);
  // Local milliseconds of a frame time, as X-Frame-Time and X-Video-Origin give them.
  static std::int64_t LocalMillis(const DateTime& time);
  std::int64_t OriginMs() const { return origin_; }

  // A frame's bytes to send, after the init segment where it starts a stretch; empty where it cannot be shown:
  // it is no key frame while the muxer waits for one (the viewer's start, a new stretch, a skip), its stretch
  // cannot be muxed, or it has no time.
  std::vector<std::uint8_t> Add(const LiveCodedFrame& frame);
  // The viewer fell behind: frames are dropped until the next key frame.
  void SkipToKeyFrame() { waiting_ = true; }
  bool Waiting() const { return waiting_; }
  // The last frame's duration: the gap to the frame before it.
  std::int64_t FrameGapMs() const { return gap_; }
  // Init segments written so far.
  int Stretches() const { return stretches_; }

 private:
  std::unique_ptr<media::FragmentedMp4> mp4_;
  std::shared_ptr<const StreamStretch> stretch_;  // of mp4_; a stretch refused stays here without one
  std::int64_t origin_;                           // the first frame's local milliseconds
  std::int64_t last_ = -1;                        // the last frame's milliseconds from the origin
  std::int64_t gap_ = 40;                         // between the last two frames: the last one's duration
  bool waiting_ = true;
  int stretches_ = 0;
};

}  // namespace kd
