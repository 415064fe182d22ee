#include "client/acquisition/stream_time_anchor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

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
  highPts_ = pts;
  recent_.clear();
  recent_.push_back(pts);
}

void StreamTimeAnchor::DeclareReorderDepth(int depth) { depth_ = std::clamp(std::max(depth_, depth), 0, kMaxDepth); }

std::int64_t StreamTimeAnchor::DecodingPts(std::int64_t pts) {
  const auto later = std::count_if(recent_.begin(), recent_.end(), [pts](std::int64_t t) { return t > pts; });
  DeclareReorderDepth(static_cast<int>(later));
  recent_.push_back(pts);
  if (recent_.size() > static_cast<std::size_t>(kMaxDepth) + 1) recent_.pop_front();
  highPts_ = std::max(highPts_, pts);
  // What a decoder reordering D frames would have given out by now: the (D+1)-th highest time. A frame that no
  // more than D frames came before with later times is among those, so this is never after its own time.
  std::int64_t window[kMaxDepth + 1];
  const auto count = static_cast<std::ptrdiff_t>(recent_.size());
  std::copy(recent_.begin(), recent_.end(), window);
  const std::ptrdiff_t nth = std::min<std::ptrdiff_t>(depth_, count - 1);
  std::nth_element(window, window + nth, window + count, std::greater<>());
  return std::max(window[nth], highPts_ - kMaxReorder.count() * kRtpTicksPerMs);
}

std::optional<std::int64_t> StreamTimeAnchor::HeldKeyPts() const {
  // The two lowest times after the key frame: the pictures shown next after it, a frame interval apart.
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t lowest[2] = {kNone, kNone};
  for (std::size_t i = 1; i < held_.size(); ++i) {
    const std::int64_t pts = held_[i].pts;
    if (pts < lowest[0]) {
      lowest[1] = lowest[0];
      lowest[0] = pts;
    } else if (pts < lowest[1]) {
      lowest[1] = pts;
    }
  }
  const std::int64_t interval = lowest[1] - lowest[0];
  if (lowest[1] == kNone || interval <= 0 || interval > kMaxReorder.count() * kRtpTicksPerMs) return std::nullopt;
  return lowest[0] - interval;
}

void StreamTimeAnchor::Place(std::int64_t pts, WallTime arrival, std::vector<Placed>& placed) {
  placed.clear();
  if (held_.empty()) {
    if (pts == media::kNoTime && !anchored_ && depth_ > 0) {
      held_.push_back({pts, arrival});
    } else {
      placed.push_back(PlaceNow(pts, arrival));
    }
    return;
  }
  if (pts == media::kNoTime) {
    // Nothing to tell the held key frame's time by.
    Release(placed);
    placed.push_back(PlaceNow(pts, arrival));
    return;
  }
  const auto later = std::count_if(held_.begin() + 1, held_.end(), [pts](const HeldTime& h) { return h.pts > pts; });
  DeclareReorderDepth(static_cast<int>(later));
  held_.push_back({pts, arrival});
  if (held_.size() < static_cast<std::size_t>(depth_) + 3) return;
  const std::optional<std::int64_t> key = HeldKeyPts();
  if (!key) {
    Release(placed);
    return;
  }
  held_.front().pts = *key;
  for (const HeldTime& frame : held_) placed.push_back(PlaceNow(frame.pts, frame.arrival));
  held_.clear();
}

void StreamTimeAnchor::Release(std::vector<Placed>& placed) {
  placed.clear();
  for (const HeldTime& frame : held_) placed.push_back(PlaceNow(frame.pts, frame.arrival));
  held_.clear();
}

StreamTimeAnchor::Placed StreamTimeAnchor::PlaceNow(std::int64_t pts, WallTime arrival) {
  Placed placed;
  WallTime shown = arrival;  // its presentation time
  if (pts == media::kNoTime) {
    placed.time = arrival;
  } else if (!anchored_) {
    Anchor(pts, arrival);
    placed.time = arrival;
  } else {
    // Differences only: a stream's clock may start anywhere and wrap in libavformat's own 64-bit unwrapping.
    const auto since = [this](std::int64_t t) {
      return anchorTime_ + std::chrono::milliseconds((t - anchorPts_) / kRtpTicksPerMs);
    };
    const bool reordered = pts < highPts_ && highPts_ - pts <= kMaxReorder.count() * kRtpTicksPerMs;
    const auto off = std::chrono::duration_cast<std::chrono::milliseconds>(since(pts) - arrival);
    if (pts < highPts_ && !reordered) {
      placed.reanchored = "went back " + SecondsText(std::chrono::milliseconds((highPts_ - pts) / kRtpTicksPerMs));
    } else if (!reordered && std::chrono::abs(off) > kMaxDrift) {
      // A step far from the arrivals' own is a jump; a slow slide a drift.
      const auto stream_step = std::chrono::milliseconds((pts - highPts_) / kRtpTicksPerMs);
      const auto arrival_step = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - lastArrival_);
      placed.reanchored =
          std::chrono::abs(stream_step - arrival_step) > kMaxDrift
              ? "jumped " + SecondsText(stream_step - arrival_step) + (stream_step > arrival_step ? " ahead" : " back")
              : "drifted " + SecondsText(off) + (off.count() > 0 ? " ahead" : " behind");
    }
    if (!placed.reanchored.empty()) {
      Anchor(pts, arrival);
      placed.time = arrival;
    } else {
      shown = since(pts);
      placed.time = since(DecodingPts(pts));
    }
  }
  lastArrival_ = arrival;
  if (lastOut_) placed.time = std::max(placed.time, *lastOut_ + kMinStep);
  lastOut_ = placed.time;
  placed.presentation = std::max(std::chrono::milliseconds(0),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(shown - placed.time));
  return placed;
}

}  // namespace kd
