#include "client/server/coded_live_pictures.h"

#include <algorithm>
#include <string>

#include "adapters/media/media_error.h"
#include "client/core/zoom_window.h"
#include "foundation/frame_buffers.h"
#include "foundation/gdi_objects.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {

namespace {

// Frames taken from the feed at once, and at most in one Follow: a group's bound, so a call ends.
constexpr std::size_t kLiveViewerRead = 64;
const std::size_t kLiveViewerMostFed = CodedLiveLimits{}.maxFrames;

// A live feed's frame as the decoder takes it.
LoaderInfo LiveFrameInfo(int camera, bool substream, const LiveCodedFrame& frame) {
  LoaderInfo info;
  info.camera = camera;
  info.time = frame.time;
  info.sequence = static_cast<std::int32_t>(frame.number);
  info.stream = frame.bytes;
  info.coded.stretch = frame.stretch;
  info.coded.key = frame.key;
  info.coded.substream = substream;
  return info;
}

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
      LoaderInfo info = LiveFrameInfo(camera_, substream_, frame);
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

std::string CodedLiveViewer::Jpeg(JPEG& codec, int quality) { return Encoded(codec, quality, nullptr); }

std::string CodedLiveViewer::ZoomJpeg(JPEG& codec, int quality, const KDZoomInfo& window) {
  return Encoded(codec, quality, &window);
}

std::string CodedLiveViewer::Encoded(JPEG& codec, int quality, const KDZoomInfo* window) {
  fresh_ = false;
  try {
    KdBitmap picture = decode_.Picture(divisor_);
    if (picture.IsEmpty()) return {};
    WinBitmap* shown = picture.GetBitmap();
    KdBitmap part;
    if (window != nullptr) {
      const auto [left, top, right, bottom] = ZoomWindow(*window, {0, 0, shown->Width(), shown->Height()}, 0, 0);
      part = KdBitmap(right - left, bottom - top, 24);
      if (part.IsEmpty() || !part.GetBitmap()->StretchDraw(*shown, TRect{0, 0, right - left, bottom - top},
                                                           TRect{left, top, right, bottom}, kStretchHalftone)) {
        return {};
      }
      shown = part.GetBitmap();
    }
    GMemoryStream out;
    codec.Compress(*shown, out, quality, 0);
    return {static_cast<const char*>(out.At(0)), out.GetSize()};
  } catch (const media::MediaError&) {
    return {};
  } catch (const EIMCODEC&) {
    return {};
  }
}

CodedGridPictures& CodedGridPictures::ForServers() {
  static CodedGridPictures grid_pictures;
  return grid_pictures;
}

std::shared_ptr<CodedGridPictures::Lease> CodedGridPictures::Join() {
  std::lock_guard hold(lock_);
  if (std::shared_ptr<Lease> held = lease_.lock()) return held;
  std::unique_ptr<StreamDecodeSlots::Slot> slot = CodedLiveViewer::Slots().Take();
  if (!slot) return nullptr;
  auto lease = std::make_shared<Lease>(*this, std::move(slot));
  lease_ = lease;
  return lease;
}

bool CodedGridPictures::Joined() const {
  std::lock_guard hold(lock_);
  return !lease_.expired();
}

std::size_t CodedGridPictures::Following() const {
  std::lock_guard decoding(decoding_);
  return followers_.size();
}

void CodedGridPictures::Leave() {
  // A decode a viewer still runs ends first; nothing is decoded for nobody afterwards.
  std::map<std::pair<int, bool>, Follower> ended;
  {
    std::lock_guard decoding(decoding_);
    ended.swap(followers_);
    feeds_ = nullptr;
  }
  std::lock_guard hold(lock_);
  // A viewer that joined meanwhile makes its pictures again.
  kept_.clear();
}

std::shared_ptr<const CodedGridPictures::Picture> CodedGridPictures::Newest(const CodedLiveFeeds& feeds, int camera,
                                                                            JPEG& codec,
                                                                            std::chrono::steady_clock::time_point now) {
  const CodedLiveViewer::Choice choice = CodedLiveViewer::Choose(feeds, camera, 2);
  const std::pair key(camera, choice.substream);
  std::shared_ptr<const Picture> kept;
  {
    std::lock_guard hold(lock_);
    if (const auto found = kept_.find(key); found != kept_.end()) kept = found->second;
  }
  std::unique_lock decoding(decoding_, std::try_to_lock);
  if (!decoding.owns_lock()) return kept;
  if (feeds_ != &feeds) {
    // Frame numbers are the feeds' own: decoders of other feeds follow nothing here.
    followers_.clear();
    feeds_ = &feeds;
  }
  Follower& follower = followers_[key];
  if (!follower.viewer || follower.viewer->divisor_ != choice.divisor) {
    follower.viewer.reset(new CodedLiveViewer(feeds, camera, choice.substream, choice.divisor, nullptr));
  }
  // Every frame goes to the decoder as it comes; a picture is made only when one is due.
  if (!follower.viewer->Follow(now) || now < follower.next) return kept;
  if (kept && follower.viewer->Time().Value() <= kept->time.Value()) return kept;
  Picture made{follower.viewer->Jpeg(codec, kQuality), follower.viewer->Time()};
  // A picture the encoder could not make is not tried again; the camera keeps its last picture until the next one.
  if (made.jpeg.empty()) return kept;
  // On the camera's own cadence, so that frames that come between two dues still give kPerSecond; after a pause
  // (no viewer's pass, a decode behind) from now.
  constexpr std::chrono::milliseconds kGridPicturePeriod{1000 / kPerSecond};
  follower.next += kGridPicturePeriod;
  if (follower.next <= now) follower.next = now + kGridPicturePeriod;
  kept = std::make_shared<const Picture>(std::move(made));
  std::lock_guard hold(lock_);
  kept_[key] = kept;
  return kept;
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
