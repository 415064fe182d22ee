#include "client/server/web_live_video.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "adapters/media/media_error.h"
#include "settings/archive_index/stream_format.h"

namespace kd {

namespace {

// A frame's duration is the gap to the frame before it, within these bounds (a camera that paused gives its
// next frame a short one rather than a second-long picture).
constexpr std::int64_t kLiveVideoShortestGapMs = 1;
constexpr std::int64_t kLiveVideoLongestGapMs = 1000;

}  // namespace

std::string LiveVideoCodecs(const StreamStretch& stretch) {
  if (stretch.codec == StreamCodec::kH265) return "hvc1.1.6.L93.B0";
  if (stretch.codec != StreamCodec::kH264) return {};
  for (const std::span<const std::uint8_t> unit : media::NalUnitsOf(stretch.parameter_sets)) {
    if (unit.size() < 4 || (unit[0] & 0x1f) != 7) continue;
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "avc1.%02X%02X%02X", unit[1], unit[2], unit[3]);
    return text.data();
  }
  return "avc1.42E01E";
}

void LiveVideoDelivery::Add(std::chrono::steady_clock::duration took) {
  const std::int64_t ms =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  ++counts_[static_cast<std::size_t>(std::min<std::int64_t>(ms, 256))];
  ++frames_;
  worst_ = std::max(worst_, ms);
}

int LiveVideoDelivery::Percentile(double share) const {
  const auto wanted = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(frames_)));
  std::uint64_t seen = 0;
  for (std::size_t ms = 0; ms < counts_.size(); ++ms) {
    seen += counts_[ms];
    if (seen >= std::max<std::uint64_t>(wanted, 1)) return static_cast<int>(ms);
  }
  return 256;
}

std::string LiveVideoDelivery::Summary() const {
  return std::to_string(frames_) + " frames, delivery median " + std::to_string(Percentile(0.5)) + " ms, 99% " +
         std::to_string(Percentile(0.99)) + " ms, worst " + std::to_string(worst_) + " ms";
}

LiveVideoMuxer::LiveVideoMuxer(const DateTime& origin) : origin_(LocalMillis(origin)) {}

std::int64_t LiveVideoMuxer::LocalMillis(const DateTime& time) {
  return static_cast<std::int64_t>(std::llround((time.Value() - 25569.0) * 86'400'000.0));
}

std::vector<std::uint8_t> LiveVideoMuxer::Add(const LiveCodedFrame& frame) {
  if (frame.stretch == nullptr || frame.bytes.IsEmpty()) return {};
  std::vector<std::uint8_t> out;
  if (frame.stretch != stretch_) {
    if (!frame.key) {
      waiting_ = true;
      return {};
    }
    stretch_ = frame.stretch;
    mp4_.reset();
    try {
      mp4_ = std::make_unique<media::FragmentedMp4>(MediaFormatOf(*frame.stretch));
    } catch (const media::MediaError&) {
      // MJPEG or parameter sets the muxer refuses: nothing of this stretch goes out.
      waiting_ = true;
      return {};
    }
    out = mp4_->InitSegment();
    ++stretches_;
  }
  if (mp4_ == nullptr) return {};
  if (waiting_ && !frame.key) return {};
  waiting_ = false;
  // Times never go back across stretches either: a SourceBuffer would lay the new frames over the old ones.
  std::int64_t ms = std::max<std::int64_t>(LocalMillis(frame.time) - origin_, last_ + 1);
  ms = std::clamp<std::int64_t>(ms, 0, media::FragmentedMp4::kMostMs);
  if (last_ >= 0) gap_ = std::clamp(ms - last_, kLiveVideoShortestGapMs, kLiveVideoLongestGapMs);
  last_ = ms;
  const GMemoryStream& bytes = *frame.bytes.GetStream()->GetStream();
  const media::FragmentedMp4::Sample sample{
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize()), frame.key, ms};
  try {
    const std::vector<std::uint8_t> fragment = mp4_->Fragment(std::span(&sample, 1), ms + gap_);
    out.insert(out.end(), fragment.begin(), fragment.end());
  } catch (const media::MediaError&) {
    // An access unit without a NAL unit: the frames after it up to the next key frame cannot be decoded.
    // The init segment, where there is one, is still right for the next key frame.
    waiting_ = true;
  }
  return out;
}

}  // namespace kd
