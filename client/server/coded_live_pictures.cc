#include "client/server/coded_live_pictures.h"

#include <algorithm>
#include <string>

#include "adapters/media/media_error.h"
#include "foundation/frame_buffers.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {

namespace {

// Frames taken from the feed at once, and at most in one Follow: a group's bound, so a call ends.
constexpr std::size_t kLiveViewerRead = 64;
const std::size_t kLiveViewerMostFed = CodedLiveLimits{}.maxFrames;

}  // namespace

StreamDecodeSlots& CodedLiveViewer::Slots() {
  static StreamDecodeSlots live_slots(kLiveDecodes);
  return live_slots;
}

bool CodedLiveViewer::Coded(const CodedLiveFeeds& feeds, int camera) {
  return feeds.Newest(camera, false) != 0 || feeds.Newest(camera, true) != 0;
}

CodedLiveViewer::Choice CodedLiveViewer::Choose(const CodedLiveFeeds& feeds, int camera, int divisor) {
  if (divisor > 1 && feeds.Newest(camera, true) != 0) return {true, divisor / 2};
  return {false, divisor};
}

std::unique_ptr<CodedLiveViewer> CodedLiveViewer::Open(const CodedLiveFeeds& feeds, int camera, bool substream,
                                                       int divisor) {
  std::unique_ptr<StreamDecodeSlots::Slot> slot = Slots().Take();
  if (!slot) return nullptr;
  return std::unique_ptr<CodedLiveViewer>(new CodedLiveViewer(feeds, camera, substream, divisor, std::move(slot)));
}

CodedLiveViewer::CodedLiveViewer(const CodedLiveFeeds& feeds, int camera, bool substream, int divisor,
                                 std::unique_ptr<StreamDecodeSlots::Slot> slot)
    : feeds_(feeds),
      camera_(camera),
      substream_(substream),
      divisor_(divisor == 2 || divisor == 4 ? divisor : 1),
      slot_(std::move(slot)) {}

// The decoder goes before the slot that bounds it.
CodedLiveViewer::~CodedLiveViewer() = default;

bool CodedLiveViewer::Follow(std::chrono::steady_clock::time_point deadline) {
  std::size_t fed = 0;
  auto until = deadline;
  for (;;) {
    const CodedLiveFeeds::Read read = feeds_.WaitAfter(camera_, substream_, last_, until, kLiveViewerRead);
    // Frames were missed: the decoder's chain goes on only from the key frame the read starts at.
    if (read.restarted) decode_.Skip();
    for (const LiveCodedFrame& frame : read.frames) {
      LoaderInfo info;
      info.camera = camera_;
      info.time = frame.time;
      info.sequence = static_cast<std::int32_t>(frame.number);
      info.stream = frame.bytes;
      info.coded.stretch = frame.stretch;
      info.coded.key = frame.key;
      info.coded.substream = substream_;
      std::string refusal;  // a frame the decoder refuses costs its group: the viewer waits for the next key frame
      if (decode_.Feed(info, refusal) == StreamDecode::Fed::kPicture) {
        time_ = frame.time;
        fresh_ = true;
      }
      last_ = frame.number;
    }
    fed += read.frames.size();
    if (read.frames.size() < kLiveViewerRead || fed >= kLiveViewerMostFed) break;
    until = std::chrono::steady_clock::now();
  }
  return fresh_;
}

std::string CodedLiveViewer::Jpeg(JPEG& codec, int quality) {
  fresh_ = false;
  try {
    KdBitmap picture = decode_.Picture(divisor_);
    if (picture.IsEmpty()) return {};
    GMemoryStream out;
    codec.Compress(*picture.GetBitmap(), out, quality, 0);
    return {static_cast<const char*>(out.At(0)), out.GetSize()};
  } catch (const media::MediaError&) {
    return {};
  } catch (const EIMCODEC&) {
    return {};
  }
}

CodedLivePictureCache& CodedLivePictureCache::ForServers() {
  static CodedLivePictureCache picture_cache;
  return picture_cache;
}

std::optional<CodedLivePictureCache::Picture> CodedLivePictureCache::Recent(int camera, bool substream, int divisor,
                                                                            Clock::Ticks now) const {
  std::lock_guard hold(lock_);
  const auto found = kept_.find(std::make_tuple(camera, substream, divisor));
  if (found == kept_.end() || now < found->second.made || now - found->second.made >= kReuse) return std::nullopt;
  return found->second.picture;
}

void CodedLivePictureCache::Keep(int camera, bool substream, int divisor, Picture picture, Clock::Ticks now) {
  std::lock_guard hold(lock_);
  kept_[std::make_tuple(camera, substream, divisor)] = Kept{std::move(picture), now};
  while (kept_.size() > kMostKept) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.made < oldest->second.made) oldest = it;
    kept_.erase(oldest);
  }
}

void CodedLivePictureCache::Clear() {
  std::lock_guard hold(lock_);
  kept_.clear();
}

}  // namespace kd
