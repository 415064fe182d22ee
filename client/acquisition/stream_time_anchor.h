#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kd {

// A standard camera's frame times: its stream's own clock (RTP, 90 kHz) anchored to the machine's clock at
// the first frame of a session. A camera whose times drift from their arrival by more than a second, go back
// or jump is anchored again at that frame. Times handed out always move on, across anchors and sessions: each
// at least kMinStep past the one before, so that no time-ordered queue can put a frame before the one it
// follows (a session's first frame often comes without a time, and the next one within the same millisecond).
class StreamTimeAnchor {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  static constexpr std::chrono::milliseconds kMaxDrift{1000};
  // Two, so that no rounding to whole milliseconds makes two times one.
  static constexpr std::chrono::milliseconds kMinStep{2};

  struct Placed {
    WallTime time;
    // Empty, or why the camera was anchored again ("went back 3.6 s", "jumped 3600.0 s ahead", "drifted
    // 1.2 s"): said by the caller once for each anchoring.
    std::string reanchored;
  };

  // `pts` on the 90 kHz clock (or media::kNoTime: the arrival is taken), `arrival` the machine's clock.
  Placed Place(std::int64_t pts, WallTime arrival);
  // A new session: its first frame anchors without a word.
  void NewSession() { anchored_ = false; }

 private:
  void Anchor(std::int64_t pts, WallTime arrival);

  bool anchored_ = false;
  std::int64_t anchorPts_ = 0;
  WallTime anchorTime_{};
  std::int64_t lastPts_ = 0;
  WallTime lastArrival_{};
  std::optional<WallTime> lastOut_;  // the latest time handed out; the next is at least kMinStep past it
};

}  // namespace kd
