#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/media/fragmented_mp4.h"
#include "client/core/coded_live.h"

namespace kd {

// The codecs parameter of a stretch's MIME type, as MediaSource.isTypeSupported and addSourceBuffer take it:
// "avc1.PPCCLL" from the SPS's profile, constraints and level; "hvc1.1.6.L93.B0" (Main) for H.265, whose exact
// string browsers do not need; empty for what is no H.264 or H.265.
std::string LiveVideoCodecs(const StreamStretch& stretch);

// A standard camera's live frames as one fragmented MP4 stream for a browser's Media Source Extensions: an init
// segment from the stretch's parameter sets, then a moof and mdat per frame, from a key frame on. A frame of a new
// stretch (other parameter sets, another session of the camera) that is a key frame starts a new init segment,
// which a SourceBuffer takes in the same byte stream; times go on from the viewer's first frame in milliseconds,
// never back. Holds no frame: each call gives the bytes of one frame. One viewer's thread.
class LiveVideoMuxer {
 public:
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
  std::optional<std::int64_t> origin_;            // the first frame's local milliseconds
  std::int64_t last_ = -1;                        // the last frame's milliseconds from the origin
  std::int64_t gap_ = 40;                         // between the last two frames: the last one's duration
  bool waiting_ = true;
  int stretches_ = 0;
};

}  // namespace kd
