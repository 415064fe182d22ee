#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/avifile/movie_output.h"
#include "adapters/paint/painter_font.h"
#include "foundation/gexception.h"
#include "foundation/imcodec_import.h"
#include "foundation/rect.h"
#include "foundation/win_bitmap.h"

namespace kd {

class EAVIFileException : public GException {
 public:
  explicit EAVIFileException(const char* text) noexcept : GException(0, text, 1) {}
};

// The clip writer: decodes each archive frame, stamps its text, and hands the picture to the output layer.
// The first frame of a clip fixes its size and compressor; frames of another size are stretched to it.
// Grey frames are drawn into the clip's 24-bit picture, so one clip has one format.
class AVIFile {
 public:
  // Stands for the compression dialog of "Codecs List".
  explicit AVIFile(CompressorChooser chooser);
  ~AVIFile();
  AVIFile(const AVIFile&) = delete;
  AVIFile& operator=(const AVIFile&) = delete;

  // Throws EAVIFileException "AVI file not created".
  void Open(const std::filesystem::path& path, int period_ms);
  // Finishes the open clip, if any; the output layer's code (0 when done or when none was open).
  MovieResult Close();
  // Read at the next clip's first frame.
  void SetCompressor(FourCC fourcc, bool use_dialog);
  // One JPEG frame: the compressor's FourCC at the clip's first frame, else 0. The codec's exception for a
  // frame that does not decode (nothing changes), EAVIFileException for output errors.
  FourCC AddFrame(std::span<const std::uint8_t> jpeg, int scale, std::string_view text);
  FourCC WriteBitmap(const WinBitmap& bitmap);
  [[noreturn]] static void RaiseAviError(MovieResult code);

  const TRect& ClipRect() const { return clip_rect_; }

 private:
  // The frame's own bytes are the chunk: Motion JPEG, full size, no stamp, the clip's size.
  bool PassThrough(std::span<const std::uint8_t> jpeg, int scale, std::string_view text) const;
  void AppendOriginal(std::span<const std::uint8_t> jpeg);
  // The first frame's compressor and size; its FourCC.
  FourCC SetUpClip(int width, int height);
  void StartClip();
  void Append(const WinBitmap& bitmap);

  CompressorChooser chooser_;
  std::unique_ptr<MovieOutput> output_;
  ImcodecImport codec_;
  WinBitmap frame_;
  WinBitmap scaled_;
  std::unique_ptr<PainterFont> font_;
  ColorRef text_colour_ = 255;
  TRect clip_rect_{};
  FourCC fourcc_ = kFourCCMsvc;
  bool first_frame_ = true;
  FourCC pending_fourcc_ = 0;  // of a clip set up from a frame header, until its first frame is written
  bool use_dialog_ = false;
};

// Width and height from a JPEG's frame header; nothing when the bytes hold none before the scan.
struct JpegSize {
  int width = 0;
  int height = 0;
};
std::optional<JpegSize> ReadJpegSize(std::span<const std::uint8_t> jpeg);
// The bytes up to and including the end marker, the recorder's zero padding after it dropped; empty when
// no end marker ends the picture.
std::span<const std::uint8_t> WithoutPadding(std::span<const std::uint8_t> jpeg);

}  // namespace kd
