#include "client/archive/stream_pictures.h"

#include <algorithm>
#include <cstring>

#include "adapters/media/media_error.h"
#include "adapters/media/video_decoder.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "settings/archive_index/stream_format.h"
#include "settings/archive_index/stream_minute.h"

namespace kd {

namespace {

bool IsPicturesKeyRecord(const StreamDescriptor::Record& record) {
  return (record.flags & StreamDescriptor::kKeyFlag) != 0;
}

}  // namespace

void StreamPicture::CopyTo(GBBitmap& bitmap) const {
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) std::memcpy(bitmap.ScanLine(y), bgr.data() + row * static_cast<std::size_t>(y), row);
}

std::string StreamPicture::Jpeg(ImcodecImport& codec, int quality) const {
  WinBitmap bitmap(nullptr, width, height, 24);
  CopyTo(bitmap);
  GMemoryStream stream;
  codec.Compress(bitmap, stream, quality, 0);
  return {static_cast<const char*>(stream.At(0)), stream.GetSize()};
}

StreamPictures::StreamPictures() = default;
StreamPictures::~StreamPictures() = default;

void StreamPictures::SetScale(int scale) {
  const int value = scale == 2 || scale == 4 ? scale : 1;
  if (value == scale_) return;
  scale_ = value;
  Forget();
}

void StreamPictures::Forget() {
  decoder_.reset();
  kept_.clear();
  keptBytes_ = 0;
  next_ = 0;
  drained_ = false;
}

const StreamPicture* StreamPictures::At(StreamMinuteRead& minute, std::size_t index) {
  const auto& records = minute.Records();
  if (index >= records.size()) return nullptr;
  for (const KeptPicture& kept : kept_)
    if (kept.index == index) return &kept.picture;
  // The key frame at or before it; a minute's first frame is one, and so is each stretch's first.
  std::size_t key = index;
  while (key > 0 && !IsPicturesKeyRecord(records[key])) --key;
  const std::size_t stretch = minute.Descriptor().StretchOf(index);
  // Decoding on from where the decoder stands reaches it when that lies in its group (or the one before, in the
  // same stretch): the decoder's pictures so far are those of the frames before.
  const bool goes_on = decoder_ && !drained_ && stretch == stretch_ && next_ <= index && next_ >= key;
  if (!goes_on) {
    Forget();
    try {
      decoder_ = std::make_unique<media::VideoDecoder>(MediaFormatOf(minute.Descriptor().stretches[stretch]));
    } catch (const media::MediaError&) {
      return nullptr;
    }
    stretch_ = stretch;
    next_ = key;
  }
  if (!DecodeUpTo(minute, index)) {
    Forget();
    return nullptr;
  }
  for (const KeptPicture& kept : kept_)
    if (kept.index == index) return &kept.picture;
  return nullptr;
}

bool StreamPictures::DecodeUpTo(StreamMinuteRead& minute, std::size_t index) {
  const auto& records = minute.Records();
  const auto kept_here = [this](std::size_t wanted) {
    return std::any_of(kept_.begin(), kept_.end(), [wanted](const KeptPicture& k) { return k.index == wanted; });
  };
  // Each picture is kept under the record it came from (its frame's time is the record's index): a camera with
  // B-frames gives a frame's picture only after the frames it precedes in presentation, decoded after it.
  const auto keep = [this] {
    KeptPicture kept{static_cast<std::size_t>(decoder_->PictureTime()), {}};
    kept.picture.width = std::max(1, decoder_->Width() / scale_);
    kept.picture.height = std::max(1, decoder_->Height() / scale_);
    decoder_->Take(kept.picture.width, kept.picture.height, kept.picture.bgr);
    keptBytes_ += kept.picture.bgr.size();
    kept_.push_back(std::move(kept));
    // The newest stays whatever its size.
    while (kept_.size() > 1 && (kept_.size() > kMaxPictures || keptBytes_ > kMaxBytes)) {
      keptBytes_ -= kept_.front().picture.bgr.size();
      kept_.pop_front();
    }
  };
  const std::size_t stretch_end = stretch_ + 1 < minute.Descriptor().stretches.size()
                                      ? minute.Descriptor().stretches[stretch_ + 1].first_record
                                      : records.size();
  try {
    for (; (next_ <= index || !kept_here(index)) && next_ < stretch_end; ++next_) {
      media::Frame frame;
      frame.bytes = minute.Read(static_cast<unsigned>(next_));
      if (frame.bytes.empty()) return false;
      frame.key = IsPicturesKeyRecord(records[next_]);
      frame.pts = static_cast<std::int64_t>(next_);
      if (decoder_->Decode(frame) > 0) keep();
    }
    // The stretch's last frames: the pictures the decoder still holds. It takes no frame after that.
    if (!kept_here(index) && next_ >= stretch_end) {
      while (!kept_here(index) && decoder_->FlushOne()) keep();
      drained_ = true;
    }
  } catch (const media::MediaError&) {
    return false;
  }
  return kept_here(index);
}

StreamDecodeSlots& StreamDecodeSlots::ForServers() {
  static StreamDecodeSlots decode_slots(kServers);
  return decode_slots;
}

std::unique_ptr<StreamDecodeSlots::Slot> StreamDecodeSlots::Take() {
  std::lock_guard hold(lock_);
  if (held_ >= most_) return nullptr;
  ++held_;
  return std::make_unique<Slot>(*this);
}

int StreamDecodeSlots::Held() const {
  std::lock_guard hold(lock_);
  return held_;
}

void StreamDecodeSlots::Give() {
  std::lock_guard hold(lock_);
  --held_;
}

}  // namespace kd
