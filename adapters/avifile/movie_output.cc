/*
 * Turns pictures or frames already encoded into an AVI clip, joining VideoEncoder to AviWriter and
 * reporting by MovieResult codes. A clip goes from MovieOutputOpen through an optional
 * MovieOutputSetCompression to the append calls and MovieOutputClose. SetUp opens the encoder and
 * writes the headers, and a non-null entry_ marks that this is done. Bad arguments are refused
 * without failing the clip, whereas Fail sets failed_, after which set-up and append calls return
 * an error until the clip is closed.
 */
#include "adapters/avifile/movie_output.h"

#include <array>
#include <utility>

namespace kd {
namespace {

struct ErrorText {
  MovieResult code;
  std::string_view text;
};

constexpr std::array<ErrorText, 20> kErrorTexts = {{
    {0x80040154, "file type not recognized"},
    {0x80044065, "compression not supported for this data type"},
    {0x80044066, "file corrupted or unsupported format"},
    {0x80044067, "insufficient memory"},
    {0x80044068, "internal error"},
    {0x80044069, "bad flags"},
    {0x8004406A, "bad parameters"},
    {0x8004406B, "bad size"},
    {0x8004406C, "bad handle"},
    {0x8004406D, "error reading file"},
    {0x8004406E, "error writing file"},
    {0x8004406F, "error opening file"},
    {0x80044070, "compressor error"},
    {0x80044071, "a suitable compressor could not be found"},
    {0x80044072, "file is read only"},
    {0x80044073, "data not found"},
    {0x80044074, "buffer too small"},
    {0x80044075, "can't compress"},
    {0x800440C6, "user aborted"},
    {0x800440C7, "unknown error"},
}};

bool IsClipPicture(const PixelSurface& picture) { return !picture.Empty() && picture.bits_per_pixel == 24; }

}  // namespace

MovieResult MovieOutput::SetUp(int first_width, int first_height, const EncoderEntry& entry) {
  AviVideoFormat format;
  format.handler = entry.handler;
  format.period_ms = period_ms_;
  format.uncompressed = entry.encoder == nullptr;
  int width = first_width;
  int height = first_height;
  if (!format.uncompressed) {
    auto encoder = std::make_unique<VideoEncoder>(entry);
    if (!encoder->Open(first_width, first_height, period_ms_)) return Fail(kAviErrCompressor);
    width = encoder->CodedWidth();
    height = encoder->CodedHeight();
    encoder_ = std::move(encoder);
  }
  // The headers get the encoder's coded size, which may differ from the picture size kept in
  // width_ and height_ for checking later pictures.
  auto& h = format.format;
  h.size = sizeof(BitmapInfoHeader);
  h.width = width;
  h.height = height;
  h.planes = 1;
  h.bit_count = static_cast<std::uint16_t>(entry.bit_count);
  h.compression = entry.compression;
  h.size_image = static_cast<std::uint32_t>(BitmapStride(width, entry.bit_count) * height);
  if (writer_.WriteHeaders(format) != AviWriter::Result::kDone) return Fail(kAviErrFileWrite);
  // Set after the headers are written, so a failed set-up leaves it null. The pointer itself is
  // kept, so the entry must outlive the clip.
  entry_ = &entry;
  width_ = first_width;
  height_ = first_height;
  return kMovieDone;
}

MovieResult MovieOutput::Write(std::span<const std::uint8_t> bytes, bool key) {
  switch (writer_.AppendChunk(bytes, key)) {
    case AviWriter::Result::kDone:
      ++frame_count_;
      return kMovieDone;
    case AviWriter::Result::kIndexFull:
      // The file is still whole, but the clip takes no more frames; closing it keeps the earlier
      // ones.
      return Fail(kAviErrBadSize);
    case AviWriter::Result::kWriteFailed:
      break;
  }
  return Fail(kAviErrFileWrite);
}

std::unique_ptr<MovieOutput> MovieOutputOpen(const std::filesystem::path& path, int period_ms) {
  // Checked first, so a bad period does not create or empty a file.
  if (period_ms <= 0) return nullptr;
  auto output = std::make_unique<MovieOutput>(period_ms);
  if (!output->writer_.Open(path)) return nullptr;
  return output;
}

// Reports the writer's result alone, not an earlier encoding failure. A clip closed before its
// set-up stays the empty file that Open made.
MovieResult MovieOutputClose(std::unique_ptr<MovieOutput> output) {
  if (!output) return kAviErrBadHandle;
  output->encoder_.reset();
  return output->writer_.Close() == AviWriter::Result::kDone ? kMovieDone : kAviErrFileWrite;
}

MovieResult MovieOutputSetCompression(MovieOutput* output, const PixelSurface& first, std::optional<FourCC> handler,
                                      const CompressorChooser& chooser) {
  if (output == nullptr) return kAviErrBadHandle;
  if (!IsClipPicture(first)) return kAviErrBadParam;
  return MovieOutputSetCompression(output, first.width, first.height, handler, chooser);
}

MovieResult MovieOutputSetCompression(MovieOutput* output, int width, int height, std::optional<FourCC> handler,
                                      const CompressorChooser& chooser) {
  if (output == nullptr) return kAviErrBadHandle;
  if (width <= 0 || height <= 0) return kAviErrBadParam;
  if (output->failed_) return kAviErrError;
  // A second set-up is refused, but the clip stays usable with the first.
  if (output->entry_ != nullptr) return kAviErrCompressor;
  if (!handler) {
    // An empty chooser counts as cancelled, and cancelling fails the clip.
    handler = chooser ? chooser(EncoderCatalogue::Available()) : std::nullopt;
    if (!handler) return output->Fail(kAviErrUserAbort);
  }
  const EncoderEntry* entry = EncoderCatalogue::Find(*handler);
  if (entry == nullptr) return output->Fail(kAviErrNoCompressor);
  return output->SetUp(width, height, *entry);
}

MovieResult MovieOutputAppend(MovieOutput* output, const PixelSurface& picture) {
  if (output == nullptr) return kAviErrBadHandle;
  if (!IsClipPicture(picture)) return kAviErrBadParam;
  if (output->failed_) return kAviErrError;
  if (output->entry_ == nullptr) {
    const MovieResult set = output->SetUp(picture.width, picture.height, *EncoderCatalogue::Find(kFourCCUncompressed));
    if (set != kMovieDone) return set;
  }
  if (picture.width != output->width_ || picture.height != output->height_) return kAviErrBadParam;
  if (!output->encoder_) {
    const std::int64_t stride = BitmapStride(picture.width, 24);
    // The bits go out as one block in the layout the headers state, so rows with another stride
    // are refused. For a first picture this test comes after the set-up, which has then already
    // fixed the clip's size.
    if (picture.stride != stride) return kAviErrBadParam;
    return output->Write({picture.bits, static_cast<std::size_t>(stride * picture.height)}, true);
  }
  const auto packet = output->encoder_->Encode(picture);
  if (!packet) return output->Fail(kAviErrCantCompress);
  return output->Write(packet->bytes, packet->key);
}

// Goes past the encoder, so the caller answers for bytes that match the clip's format and size. It
// needs an earlier set-up, by MovieOutputSetCompression or a first picture; if that set-up failed,
// entry_ is null and the result is kAviErrBadParam.
MovieResult MovieOutputAppendEncoded(MovieOutput* output, std::span<const std::uint8_t> bytes, bool key) {
  if (output == nullptr) return kAviErrBadHandle;
  if (bytes.empty() || output->entry_ == nullptr) return kAviErrBadParam;
  if (output->failed_) return kAviErrError;
  return output->Write(bytes, key);
}

// Success has no row in the table, so its text is empty too.
std::string_view MovieErrorText(MovieResult code) {
  for (const auto& entry : kErrorTexts)
    if (entry.code == code) return entry.text;
  return {};
}

}  // namespace kd
