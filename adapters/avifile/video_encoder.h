#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/avifile/fourcc.h"
#include "foundation/gdi_objects.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kd {

// One compressor the clip can be written with.
struct EncoderEntry {
  FourCC handler;       // strh fccHandler, also the choice's identity
  FourCC compression;   // strf biCompression (0: the bitmap's rows as they are)
  int bit_count;        // strf biBitCount
  const char* encoder;  // libavcodec's name; null for uncompressed
  int pixel_format;     // libavcodec's input format
  int alignment;        // width and height must be multiples of it
  const char* display_name;
};

inline constexpr FourCC kFourCCUncompressed = MakeFourCC("DIB ");
inline constexpr FourCC kFourCCMsvc = MakeFourCC("MSVC");
inline constexpr FourCC kFourCCXvid = MakeFourCC("xvid");
inline constexpr FourCC kFourCCMjpg = MakeFourCC("MJPG");

// The compressors of this machine: the uncompressed entry always, the others when libavcodec has their
// encoder. Safe from any thread.
class EncoderCatalogue {
 public:
  struct Choice {
    FourCC handler;
    std::string name;
  };

  // Removes an entry until the returned guard goes, as if its encoder were not installed.
  class [[nodiscard]] Removal {
   public:
    explicit Removal(FourCC handler) : handler_(handler) {}
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;
    ~Removal();

   private:
    FourCC handler_;
  };

  // In the order the compression dialog lists them.
  static std::vector<Choice> Available();
  // Null when the handler names no available compressor.
  static const EncoderEntry* Find(FourCC handler);
  static Removal RemoveForTesting(FourCC handler);
};

// One libavcodec encoder for one clip: every picture in gives one packet out (no B-frames, one thread).
class VideoEncoder {
 public:
  struct Packet {
    std::span<const std::uint8_t> bytes;  // valid until the next Encode
    bool key = false;
  };

  explicit VideoEncoder(const EncoderEntry& entry) : entry_(entry) {}
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  ~VideoEncoder();

  // The coded picture is width × height rounded up to the entry's alignment. False when the encoder
  // refuses to open.
  bool Open(int width, int height, int period_ms);
  // A 24-bit bottom-up picture of the opened width and height; nothing when the encoder fails.
  std::optional<Packet> Encode(const PixelSurface& picture);

  int CodedWidth() const { return coded_width_; }
  int CodedHeight() const { return coded_height_; }

 private:
  void PadEdges();

  const EncoderEntry& entry_;
  int width_ = 0;
  int height_ = 0;
  int coded_width_ = 0;
  int coded_height_ = 0;
  std::int64_t next_pts_ = 0;
  struct Free {
    void operator()(AVCodecContext* p) const;
    void operator()(AVFrame* p) const;
    void operator()(AVPacket* p) const;
    void operator()(SwsContext* p) const;
  };
  std::unique_ptr<AVCodecContext, Free> context_;
  std::unique_ptr<AVFrame, Free> frame_;
  std::unique_ptr<AVPacket, Free> packet_;
  std::unique_ptr<SwsContext, Free> scaler_;
};

}  // namespace kd
