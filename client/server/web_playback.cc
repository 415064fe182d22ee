#include "client/server/web_playback.h"

#include <algorithm>

#include "adapters/media/fragmented_mp4.h"
#include "settings/archive_index/stream_format.h"

namespace kd {

WebPlayback::WebPlayback(Sink sink) : sink_(std::move(sink)) {}

WebPlayback::~WebPlayback() = default;

bool WebPlayback::Add(const web_archive::CodedFrame& frame) {
  // Only what sets the decoder's configuration makes a new init segment: the same parameter sets in the next
  // minute's stretch go on in the same one.
  const bool same_form = mp4_ && stretch_->codec == frame.stretch->codec && stretch_->width == frame.stretch->width &&
                         stretch_->height == frame.stretch->height &&
                         stretch_->parameter_sets == frame.stretch->parameter_sets;
  const bool group_full = group_.size() >= kGroupFrames || groupBytes_ + frame.bytes.size() > kGroupBytes;
  if (!group_.empty() && (frame.key || group_full || !same_form)) {
    if (!Flush(frame.millis)) return false;
  }
  if (!same_form) {
    // A stretch starts at a key frame; until one comes, nothing of it can be decoded.
    if (!frame.key) return true;
    stretch_ = *frame.stretch;
    const std::uint32_t sequence = mp4_ ? mp4_->Sequence() : 0;
    mp4_ = std::make_unique<media::FragmentedMp4>(MediaFormatOf(*stretch_), sequence);
    if (!sink_(mp4_->InitSegment())) return false;
  }
  group_.push_back({frame.millis, frame.key, {frame.bytes.begin(), frame.bytes.end()}, frame.presentation});
  groupBytes_ += frame.bytes.size();
  return true;
}

bool WebPlayback::Finish() { return group_.empty() || Flush(std::nullopt); }

bool WebPlayback::Flush(std::optional<std::int64_t> next_millis) {
  std::vector<media::FragmentedMp4::Sample> samples;
  samples.reserve(group_.size());
  for (const Held& held : group_) samples.push_back({held.bytes, held.key, held.millis, held.presentation});
  if (group_.size() > 1)
    lastInterval_ = std::max<std::int64_t>(1, group_.back().millis - group_[group_.size() - 2].millis);
  const std::int64_t last = group_.back().millis;
  const bool gap = !next_millis || *next_millis - last > kMostDuration;
  const std::int64_t end = gap ? last + std::min(lastInterval_, kMostDuration) : *next_millis;
  const std::vector<std::uint8_t> fragment = mp4_->Fragment(samples, end);
  if (!gap) lastInterval_ = std::max<std::int64_t>(1, *next_millis - last);
  group_.clear();
  groupBytes_ = 0;
  return sink_(fragment);
}

}  // namespace kd
