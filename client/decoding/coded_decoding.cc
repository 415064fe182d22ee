/*
 * Decodes a camera stream frame by frame, makes bitmaps from its last picture, and shares that
 * state among the decoders of one set of queues. Feed starts a decoder at a key frame and goes
 * back to waiting after a refusal; the picture calls read what it last decoded. A decoder finds
 * the shared state by the queues' address and claims a camera before working on its streams.
 */
#include "client/decoding/coded_decoding.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "adapters/media/media_error.h"
#include "adapters/media/media_types.h"
#include "adapters/media/video_decoder.h"
#include "foundation/gexception.h"
#include "foundation/memory_stream.h"
#include "foundation/stream_adaptors.h"
#include "settings/archive_index/stream_format.h"

namespace kd {

StreamDecode::StreamDecode() = default;
StreamDecode::~StreamDecode() = default;

StreamDecode::Fed StreamDecode::Feed(const LoaderInfo& frame, std::string& refusal) {
  // Stretches are compared by address, and holding the old one keeps its address from being
  // reused.
  if (frame.coded.stretch != stretch_) {
    // A new stretch starts at its key frame with a decoder of its own; the old one's picture goes with it.
    decoder_.reset();
    hasPicture_ = false;
    stretch_ = frame.coded.stretch;
    waitingForKey_ = true;
    refusalSaid_ = false;
  }
  if (waitingForKey_ && !frame.coded.key) return Fed::kWaiting;
  if (frame.stream.IsEmpty() || stretch_ == nullptr) return Fed::kWaiting;
  const GMemoryStream& bytes = *frame.stream.GetStream()->GetStream();
  try {
    // Made inside the try, so a MediaError on opening counts as a refusal too.
    if (!decoder_) decoder_ = std::make_unique<media::VideoDecoder>(MediaFormatOf(*stretch_));
    const std::span<const std::uint8_t> unit(reinterpret_cast<const std::uint8_t*>(bytes.GetBuffer()), bytes.GetSize());
    const int pictures = decoder_->Decode(unit, frame.coded.key, frame.sequence);
    waitingForKey_ = false;
    if (pictures == 0) return Fed::kNone;
    hasPicture_ = true;
    return Fed::kPicture;
  } catch (const media::MediaError& e) {
    // The decoder and its last picture stay; decoding is tried again at the next key frame.
    waitingForKey_ = true;
    if (!refusalSaid_) refusal = e.what();
    refusalSaid_ = true;
    return Fed::kRefused;
  }
}

KdBitmap StreamDecode::Picture(int divisor) {
  if (!hasPicture_ || !decoder_ || divisor < 1) return {};
  const int width = std::max(1, decoder_->Width() / divisor);
  const int height = std::max(1, decoder_->Height() / divisor);
  KdBitmap bitmap(width, height, 24);
  if (bitmap.IsEmpty()) return {};
  decoder_->CopyPicture(*bitmap.GetBitmap());
  return bitmap;
}

KdBitmap StreamDecode::PictureAt(int width, int height) {
  if (!hasPicture_ || !decoder_) return {};
  if (width < 1 || height < 1 || width > decoder_->Width() || height > decoder_->Height()) return {};
  KdBitmap bitmap(width, height, 24);
  if (bitmap.IsEmpty()) return {};
  decoder_->CopyPicture(*bitmap.GetBitmap());
  return bitmap;
}

KdBitmap StreamDecode::PicturePart(const TRect& part, int width, int height) {
  if (!hasPicture_ || !decoder_) return {};
  // The limit is the decoder's and not the picture's, so a small part can be enlarged.
  if (width < 1 || height < 1 || width > media::VideoDecoder::kMaxSide || height > media::VideoDecoder::kMaxSide)
    return {};
  KdBitmap bitmap(width, height, 24);
  if (bitmap.IsEmpty()) return {};
  // Right and bottom lie outside the part: left 41 and right 101 make it 60 wide.
  const media::VideoDecoder::Part cut{part.left, part.top, part.right - part.left, part.bottom - part.top};
  if (!decoder_->CopyPicturePart(*bitmap.GetBitmap(), cut)) return {};
  return bitmap;
}

int StreamDecode::Width() const { return decoder_ ? decoder_->Width() : 0; }
int StreamDecode::Height() const { return decoder_ ? decoder_->Height() : 0; }

std::shared_ptr<CodedCameras> CodedCameras::For(const void* queues) {
  static std::mutex lock;
  // Weak pointers let the state end with its last decoder, so queues made later at the same
  // address start afresh.
  static std::map<const void*, std::weak_ptr<CodedCameras>> made;  // under lock
  std::lock_guard hold(lock);
  // Entries of queues whose decoders have all ended go first, so the map stays as large as what is running.
  std::erase_if(made, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<CodedCameras>& entry = made[queues];
  std::shared_ptr<CodedCameras> cameras = entry.lock();
  if (!cameras) {
    cameras = std::make_shared<CodedCameras>();
    entry = cameras;
  }
  return cameras;
}

CodedCameras::Camera* CodedCameras::Claim(int camera) {
  // The first claim makes the entry; map entries do not move, so the pointer outlasts later
  // insertions.
  Camera& state = cameras_[camera];
  if (state.busy) return nullptr;
  state.busy = true;
  return &state;
}

}  // namespace kd
