#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kd {

namespace media {
class VideoDecoder;
}
class GBBitmap;
class ImcodecImport;
class StreamMinuteRead;

// A decoded frame of a standard camera: 3 bytes a pixel in B, G, R order, rows top-down without padding.
struct StreamPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;

  // Into a 24-bit bitmap of the same size.
  void CopyTo(GBBitmap& bitmap) const;
  // A JPEG of the picture through the client's JPEG encoder; throws EIMCODEC as the encoder does.
  std::string Jpeg(ImcodecImport& codec, int quality) const;
};

// The decoded pictures of one player over a standard camera's minute: a frame is decoded from the key frame at or
// before it, and the pictures decoded last are kept (bounded in bytes and count), so that a step either way, a play
// forward and a play backward through a group of pictures decode each frame once while it fits. A step back before
// what is kept decodes the group again from its key frame. A camera with B-frames gives a frame's picture only
// once the frames after it in the file (those it precedes in presentation) are decoded: each picture is kept
// under its own record all the same. One thread.
class StreamPictures {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
  static constexpr std::size_t kMaxPictures = 64;

  StreamPictures();
  ~StreamPictures();
  StreamPictures(const StreamPictures&) = delete;
  StreamPictures& operator=(const StreamPictures&) = delete;

  // Pictures at 1/scale of the stream's size (1, 2 or 4); a change forgets what is kept.
  void SetScale(int scale);
  int Scale() const { return scale_; }
  // Another minute is open (or none): what is kept is dropped.
  void Forget();
  // The picture of record `index` of the open `minute`; null when the frames from its key frame on cannot be read
  // or decoded (said by the caller, once, if at all). Valid until the next call.
  const StreamPicture* At(StreamMinuteRead& minute, std::size_t index);
  // The pictures kept now: for the bound's tests.
  std::size_t KeptCount() const { return kept_.size(); }

 private:
  struct KeptPicture {
    std::size_t index;
    StreamPicture picture;
  };
  bool DecodeUpTo(StreamMinuteRead& minute, std::size_t index);

  std::unique_ptr<media::VideoDecoder> decoder_;
  std::size_t stretch_ = 0;
  std::size_t next_ = 0;  // the record the decoder takes next
  bool drained_ = false;  // the decoder gave what it held at its stretch's end and takes no more frames
  std::deque<KeptPicture> kept_;
  std::size_t keptBytes_ = 0;
  int scale_ = 1;
};

// The decodes the servers may run at once for the whole client (their playback connections and their frames of a
// standard camera's minutes): a bounded few, each held while its stream or request lasts; past the bound the
// asker gets the busy answer. Nothing of the recording ever waits on them: Take never waits.
class StreamDecodeSlots {
 public:
  static constexpr int kServers = 3;

  class Slot {
   public:
    explicit Slot(StreamDecodeSlots& owner) : owner_(owner) {}
    ~Slot() { owner_.Give(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    StreamDecodeSlots& owner_;
  };

  explicit StreamDecodeSlots(int most) : most_(most) {}
  // The servers' one bound over the process.
  static StreamDecodeSlots& ForServers();

  // A slot, or null when `most` are held.
  std::unique_ptr<Slot> Take();
  int Held() const;

 private:
  void Give();

  mutable std::mutex lock_;
  const int most_;
  int held_ = 0;
};

}  // namespace kd
