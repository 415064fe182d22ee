#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/avifile/avi_writer.h"
#include "adapters/avifile/video_encoder.h"
#include "foundation/gdi_objects.h"

namespace kd {

// Result codes of the output layer: 0 is success, the others keep the values of the AVI file services.
using MovieResult = std::uint32_t;
inline constexpr MovieResult kMovieDone = 0;
inline constexpr MovieResult kAviErrUnsupported = 0x80044065;
inline constexpr MovieResult kAviErrBadParam = 0x8004406A;
inline constexpr MovieResult kAviErrBadSize = 0x8004406B;
inline constexpr MovieResult kAviErrBadHandle = 0x8004406C;
inline constexpr MovieResult kAviErrFileWrite = 0x8004406E;
inline constexpr MovieResult kAviErrCompressor = 0x80044070;
inline constexpr MovieResult kAviErrNoCompressor = 0x80044071;
inline constexpr MovieResult kAviErrCantCompress = 0x80044075;
inline constexpr MovieResult kAviErrUserAbort = 0x800440C6;
inline constexpr MovieResult kAviErrError = 0x800440C7;

// Stands for the compression dialog: picks one of the offered compressors, nothing when cancelled.
using CompressorChooser = std::function<std::optional<FourCC>(const std::vector<EncoderCatalogue::Choice>&)>;

// One clip being written. After any failed operation it stays failed until closed.
class MovieOutput {
 public:
  explicit MovieOutput(int period_ms) : period_ms_(period_ms) {}

  FourCC Handler() const { return entry_ != nullptr ? entry_->handler : 0; }
  std::uint32_t FrameCount() const { return frame_count_; }
  AviWriter& Writer() { return writer_; }

 private:
  friend std::unique_ptr<MovieOutput> MovieOutputOpen(const std::filesystem::path&, int);
  friend MovieResult MovieOutputClose(std::unique_ptr<MovieOutput>);
  friend MovieResult MovieOutputSetCompression(MovieOutput*, int, int, std::optional<FourCC>, const CompressorChooser&);
  friend MovieResult MovieOutputAppend(MovieOutput*, const PixelSurface&);
  friend MovieResult MovieOutputAppendEncoded(MovieOutput*, std::span<const std::uint8_t>, bool);

  MovieResult SetUp(int width, int height, const EncoderEntry& entry);
  MovieResult Write(std::span<const std::uint8_t> bytes, bool key);
  MovieResult Fail(MovieResult code) {
    failed_ = true;
    return code;
  }

  int period_ms_;
  AviWriter writer_;
  const EncoderEntry* entry_ = nullptr;
  std::unique_ptr<VideoEncoder> encoder_;
  int width_ = 0;
  int height_ = 0;
  std::uint32_t frame_count_ = 0;
  bool failed_ = false;
};

// Null when the file cannot be created or the period is not positive (a zero time scale makes no clip).
std::unique_ptr<MovieOutput> MovieOutputOpen(const std::filesystem::path& path, int period_ms);
// Finishes the file: kAviErrFileWrite when its indexes or headers could not be written.
MovieResult MovieOutputClose(std::unique_ptr<MovieOutput> output);
// Fixes the clip's size and compressor from the first 24-bit picture; without a handler the chooser picks.
MovieResult MovieOutputSetCompression(MovieOutput* output, const PixelSurface& first, std::optional<FourCC> handler,
                                      const CompressorChooser& chooser);
// The same from the clip's size alone, for a clip whose first frame is passed through encoded.
MovieResult MovieOutputSetCompression(MovieOutput* output, int width, int height, std::optional<FourCC> handler,
                                      const CompressorChooser& chooser);
// A 24-bit picture of the clip's size; without a compressor set the clip becomes uncompressed.
MovieResult MovieOutputAppend(MovieOutput* output, const PixelSurface& picture);
// A frame already in the clip's format (a Motion JPEG picture), written as it is.
MovieResult MovieOutputAppendEncoded(MovieOutput* output, std::span<const std::uint8_t> bytes, bool key);
// The text of a code; empty for a code outside the table.
std::string_view MovieErrorText(MovieResult code);

}  // namespace kd
