#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kd {

// A standard camera's frame times: its stream's own clock (RTP, 90 kHz) anchored to the machine's clock at
// the first frame of a session. A camera whose times drift from their arrival by more than a second, go back
// or jump is anchored again at that frame. Times handed out always move on, across anchors and sessions: each
// at least kMinStep past the one before, so that no time-ordered queue can put a frame before the one it
// follows (a session's first frame often comes without a time, and the next one within the same millisecond).
//
// A camera with B-frames sends its frames in decoding order, each stamped with its presentation time: times go
// back by a few frame intervals at each B-frame. A time below the highest one since the anchor by at most
// kMaxReorder is such a reorder, no clock going back. Each frame's time handed out is then its decoding time,
// which moves on as the frames come: the (D+1)-th highest presentation time among the last frames, where D is the
// stream's reorder depth (as its parameter sets say, or the most frames a time has come after one it precedes),
// as a decoder's output would give them; its presentation time is `presentation` after it.
//
// libavformat's reader gives a session's first frame, a key frame, without a time (over UDP). Where the stream
// has B-frames, that key frame's time is what the frames after it are placed against: it is held, with the
// frames after it, until their times tell its own. Of the frames that follow a key frame in decoding order, the
// D + 2 first hold the two shown next after it (a decoder has given out three pictures by then, and gives them
// in presentation order), and the key frame is shown a frame interval before the first of them. Then each is
// placed as if the key frame had come with that time.
class StreamTimeAnchor {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  static constexpr std::chrono::milliseconds kMaxDrift{1000};
  // Two, so that no rounding to whole milliseconds makes two times one.
  static constexpr std::chrono::milliseconds kMinStep{2};
  // A time this far below the highest one at most is a frame reordered (B-frames), not a clock going back.
  static constexpr std::chrono::milliseconds kMaxReorder{1000};
  // The deepest reorder followed (H.264's and H.265's own bound on a stream's reorder depth).
  static constexpr int kMaxDepth = 16;

  struct Placed {
    WallTime time;
    // Its presentation time this long after `time` (0 up to kMaxReorder): a frame that B-frames follow in
    // decoding order and precede in presentation.
    std::chrono::milliseconds presentation{0};
    // Empty, or why the camera was anchored again ("went back 3.6 s", "jumped 3600.0 s ahead", "drifted
    // 1.2 s"): said by the caller once for each anchoring.
    std::string reanchored;
  };

  // Places a frame, in the order frames come: `pts` on the 90 kHz clock (or media::kNoTime: the arrival is
  // taken), `arrival` the machine's clock. `placed` (cleared first) gets its place, or nothing while frames are
  // held (a session's key frame without a time, in a stream with B-frames), then the places of every frame held
  // and this one, oldest first.
  void Place(std::int64_t pts, WallTime arrival, std::vector<Placed>& placed);
  // Places the frames held, as they came, the key frame at its arrival (a session that ends, a frame refused,
  // or a new key frame before their times told the held one's).
  void Release(std::vector<Placed>& placed);
  std::size_t Held() const { return held_.size(); }
  // A new session: its first frame anchors without a word, and its reorder depth is learnt anew. Frames still
  // held are forgotten.
  void NewSession() {
    anchored_ = false;
    depth_ = 0;
    held_.clear();
  }
  // The reorder depth the stream's parameter sets declare (0 to kMaxDepth); a deeper one its frames show is kept.
  void DeclareReorderDepth(int depth);
  int ReorderDepth() const { return depth_; }

 private:
  struct HeldTime {
    std::int64_t pts;
    WallTime arrival;
  };

  Placed PlaceNow(std::int64_t pts, WallTime arrival);
  // The held key frame's time, once the frames after it tell it.
  std::optional<std::int64_t> HeldKeyPts() const;
  void Anchor(std::int64_t pts, WallTime arrival);
  // Takes a presentation time since the anchor on and gives the frame's decoding time on the stream's clock.
  std::int64_t DecodingPts(std::int64_t pts);

  bool anchored_ = false;
  std::int64_t anchorPts_ = 0;
  WallTime anchorTime_{};
  std::int64_t highPts_ = 0;         // the highest time since the anchor
  std::deque<std::int64_t> recent_;  // the last kMaxDepth + 1 times since the anchor, as they came
  int depth_ = 0;
  WallTime lastArrival_{};
  std::optional<WallTime> lastOut_;  // the latest time handed out; the next is at least kMinStep past it
  std::vector<HeldTime> held_;       // a session's key frame without a time, then the frames after it
};

}  // namespace kd
