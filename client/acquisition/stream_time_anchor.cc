#include "client/acquisition/stream_time_anchor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "adapters/media/media_types.h"

namespace kd {
namespace {

constexpr std::int64_t kRtpTicksPerMs = 90;

std::string SecondsText(std::chrono::milliseconds length) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f s", std::fabs(static_cast<double>(length.count())) / 1000.0);
  return text;
}

}  // namespace

void StreamTimeAnchor::Anchor(std::int64_t pts, WallTime arrival) {
  anchored_ = true;
  anchorPts_ = pts;
  anchorTime_ = arrival;
}

StreamTimeAnchor::Placed StreamTimeAnchor::Place(std::int64_t pts, WallTime arrival) {
  Placed placed;
  if (pts == media::kNoTime) {
    placed.time = arrival;
  } else if (!anchored_) {
    Anchor(pts, arrival);
    placed.time = arrival;
  } else {
    // Differences only: a stream's clock may start anywhere and wrap in libavformat's own 64-bit unwrapping.
    const auto since = std::chrono::milliseconds((pts - anchorPts_) / kRtpTicksPerMs);
    WallTime time = anchorTime_ + since;
    const auto off = std::chrono::duration_cast<std::chrono::milliseconds>(time - arrival);
    if (pts < lastPts_) {
      placed.reanchored = "went back " + SecondsText(std::chrono::milliseconds((lastPts_ - pts) / kRtpTicksPerMs));
    } else if (std::chrono::abs(off) > kMaxDrift) {
      // A step far from the arrivals' own is a jump; a slow slide a drift.
      const auto stream_step = std::chrono::milliseconds((pts - lastPts_) / kRtpTicksPerMs);
      const auto arrival_step = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - lastArrival_);
      placed.reanchored =
          std::chrono::abs(stream_step - arrival_step) > kMaxDrift
              ? "jumped " + SecondsText(stream_step - arrival_step) + (stream_step > arrival_step ? " ahead" : " back")
              : "drifted " + SecondsText(off) + (off.count() > 0 ? " ahead" : " behind");
    }
    if (!placed.reanchored.empty()) {
      Anchor(pts, arrival);
      time = arrival;
    }
    placed.time = time;
  }
  if (pts != media::kNoTime) lastPts_ = pts;
  lastArrival_ = arrival;
  if (lastOut_) placed.time = std::max(placed.time, *lastOut_ + kMinStep);
  lastOut_ = placed.time;
  return placed;
}

}  // namespace kd
