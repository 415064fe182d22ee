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

std::shared_ptr<LiveVideoFragments::Stream> LiveVideoFragments::Watch(int camera, bool substream) {
  std::lock_guard hold(lock_);
  // The streams nobody watches any more go; their pieces went with their last viewer.
  std::erase_if(streams_, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<Stream>& held = streams_[std::make_pair(camera, substream)];
  std::shared_ptr<Stream> stream = held.lock();
  if (stream == nullptr) {
    stream = std::make_shared<Stream>();
    held = stream;
  }
  return stream;
}

std::int64_t LiveVideoFragments::Stream::OriginMs(const LiveCodedFrame& first) {
  std::lock_guard hold(lock_);
  if (!origin_) origin_ = LiveVideoMuxer::LocalMillis(first.time);
  return *origin_;
}

std::shared_ptr<const LiveVideoFragments::Piece> LiveVideoFragments::Stream::Get(const LiveCodedFrame& frame) {
  std::lock_guard hold(lock_);
  if (frame.number > built_) {
    built_ = frame.number;
    std::shared_ptr<const Piece> piece = Build(frame);
    if (piece == nullptr) return nullptr;
    if (piece->key) {
      // From the key frame before this one on: a viewer a group behind still finds its frames.
      const auto previous_key = std::find_if(kept_.rbegin(), kept_.rend(), [](const auto& kept) { return kept->key; });
      while (previous_key != kept_.rend() && kept_.front() != *previous_key) {
        keptBytes_ -= kept_.front()->fragment.size();
        kept_.pop_front();
      }
    }
    kept_.push_back(piece);
    keptBytes_ += piece->fragment.size();
    while (kept_.size() > kMostFrames || keptBytes_ > kMostBytes) {
      keptBytes_ -= kept_.front()->fragment.size();
      kept_.pop_front();
    }
    return piece;
  }
  const auto found = std::lower_bound(kept_.begin(), kept_.end(), frame.number,
                                      [](const auto& kept, std::uint64_t number) { return kept->number < number; });
  return found != kept_.end() && (*found)->number == frame.number ? *found : nullptr;
}

std::shared_ptr<const LiveVideoFragments::Piece> LiveVideoFragments::Stream::Build(const LiveCodedFrame& frame) {
  if (frame.stretch == nullptr || frame.bytes.IsEmpty()) return nullptr;
  if (frame.stretch != stretch_) {
    // Decoding cannot cross stretches: a new one starts at its key frame.
    if (!frame.key) return nullptr;
    stretch_ = frame.stretch;
    // The fragments' sequence numbers go on across stretches.
    const std::uint32_t sequence = mp4_ != nullptr ? mp4_->Sequence() : 0;
    mp4_.reset();
    init_.reset();
    try {
      mp4_ = std::make_unique<media::FragmentedMp4>(MediaFormatOf(*frame.stretch), sequence);
    } catch (const media::MediaError&) {
      // MJPEG or parameter sets the muxer refuses: nothing of this stretch goes out.
      return nullptr;
    }
    init_ = std::make_shared<const std::vector<std::uint8_t>>(mp4_->InitSegment());
  }
  if (mp4_ == nullptr) return nullptr;
  if (!origin_) origin_ = LiveVideoMuxer::LocalMillis(frame.time);
  std::int64_t ms = std::max<std::int64_t>(LiveVideoMuxer::LocalMillis(frame.time) - *origin_, last_ + 1);
  ms = std::clamp<std::int64_t>(ms, 0, media::FragmentedMp4::kMostMs);
  if (last_ >= 0) gap_ = std::clamp(ms - last_, kLiveVideoShortestGapMs, kLiveVideoLongestGapMs);
  last_ = ms;
  const GMemoryStream& bytes = *frame.bytes.GetStream()->GetStream();
  const media::FragmentedMp4::Sample sample{
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize()), frame.key, ms};
  auto piece = std::make_shared<Piece>();
  piece->number = frame.number;
  piece->key = frame.key;
  piece->init = init_;
  try {
    piece->fragment = mp4_->Fragment(std::span(&sample, 1), ms + gap_);
  } catch (const media::MediaError&) {
    // An access unit without a NAL unit: its viewers wait for the next key frame.
    return nullptr;
  }
  return piece;
}

LiveVideoMuxer::LiveVideoMuxer(std::shared_ptr<LiveVideoFragments::Stream> stream) : stream_(std::move(stream)) {}

std::int64_t LiveVideoMuxer::LocalMillis(const DateTime& time) {
  return static_cast<std::int64_t>(std::llround((time.Value() - 25569.0) * 86'400'000.0));
}

LiveVideoMuxer::Bytes LiveVideoMuxer::Add(const LiveCodedFrame& frame) {
  // A frame that is no key frame of the viewer's start or skip is not asked for: another viewer's build of it
  // would be in vain.
  if (waiting_ && !frame.key) return {};
  std::shared_ptr<const LiveVideoFragments::Piece> piece = stream_->Get(frame);
  if (piece == nullptr) {
    waiting_ = true;
    return {};
  }
  waiting_ = false;
  if (has_last_) {
    gap_ =
        std::clamp(LocalMillis(frame.time) - LocalMillis(last_time_), kLiveVideoShortestGapMs, kLiveVideoLongestGapMs);
  }
  last_time_ = frame.time;
  has_last_ = true;
  piece_ = std::move(piece);
  Bytes out;
  if (piece_->init != init_) {
    init_ = piece_->init;
    out.init = *init_;
    ++stretches_;
  }
  out.fragment = piece_->fragment;
  return out;
}

}  // namespace kd
