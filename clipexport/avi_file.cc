/*
 * Writes an AVI clip from JPEG frames, with Open before the first AddFrame and SetCompressor
 * before the frame that sets the clip up. AddFrame sends a frame down one of two paths: its bytes
 * go out untouched when the clip is Motion JPEG and nothing about the picture must change,
 * otherwise it is decoded into frame_, stretched into scaled_ if it does not fit, stamped and
 * written as a bitmap. first_frame_ says whether size and compressor are still open, and
 * clip_rect_ holds the size once they are fixed. The two free functions read a JPEG's size and
 * trim its tail without decoding it.
 */
#include "clipexport/avi_file.h"

#include <utility>

#include "foundation/memory_stream.h"

namespace kd {
namespace {

constexpr int kFontCellHeight = 50;
constexpr int kFontAverageWidth = 30;
constexpr int kFontWeight = 400;
constexpr ColorRef kStampColour = 255;

}  // namespace

std::optional<JpegSize> ReadJpegSize(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // Four bytes must be left, so that the marker and its length field can both be read.
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame header
    // The length is big-endian and counts its own two bytes but not the marker, hence the step of
    // 2 + length to the next segment.
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    // C4, C8 and CC lie in the range of the frame headers but are none: Huffman tables, a reserved
    // marker and arithmetic conditioning.
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      // Seven bytes of length reach up to at + 8, the last byte read below. Height comes before
      // width, after a precision byte at at + 4; the bytes 02 D0 give 720.
      if (length < 7) return std::nullopt;
      const int height = jpeg[at + 5] << 8 | jpeg[at + 6];
      const int width = jpeg[at + 7] << 8 | jpeg[at + 8];
      if (width == 0 || height == 0) return std::nullopt;
      return JpegSize{width, height};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::span<const std::uint8_t> WithoutPadding(std::span<const std::uint8_t> jpeg) {
  std::size_t end = jpeg.size();
  while (end > 0 && jpeg[end - 1] == 0) --end;
  // The end marker's last byte is D9, so stripping zeros cannot eat into it. The result is a view
  // into the caller's bytes.
  if (end < 2 || jpeg[end - 2] != 0xFF || jpeg[end - 1] != 0xD9) return {};
  return jpeg.first(end);
}

AVIFile::AVIFile(CompressorChooser chooser) : chooser_(std::move(chooser)), scaled_(nullptr, 1, 1, 24) {}

AVIFile::~AVIFile() { Close(); }

void AVIFile::Open(const std::filesystem::path& path, int period_ms) {
  Close();
  output_ = MovieOutputOpen(path, period_ms);
  if (!output_) throw EAVIFileException("AVI file not created");
  first_frame_ = true;
  pending_fourcc_ = 0;
}

MovieResult AVIFile::Close() {
  if (!output_) return kMovieDone;
  return MovieOutputClose(std::move(output_));
}

void AVIFile::SetCompressor(FourCC fourcc, bool use_dialog) {
  fourcc_ = fourcc;
  use_dialog_ = use_dialog;
}

void AVIFile::RaiseAviError(MovieResult code) { throw EAVIFileException(std::string(MovieErrorText(code)).c_str()); }

bool AVIFile::PassThrough(std::span<const std::uint8_t> jpeg, int scale, std::string_view text) const {
  // first_frame_ is tested first because the handler is not settled until SetUpClip has run.
  if (first_frame_ || output_->Handler() != kFourCCMjpg || scale > 1 || !text.empty()) return false;
  const auto size = ReadJpegSize(jpeg);
  return size && size->width == clip_rect_.Width() && size->height == clip_rect_.Height();
}

void AVIFile::AppendOriginal(std::span<const std::uint8_t> jpeg) {
  // Checked as a decode would check it: a header over the codec's limits or a picture without its end.
  const auto size = ReadJpegSize(jpeg);
  // The size can be dereferenced because PassThrough, which must come first, has already read it
  // from the same bytes.
  ImcodecImport::CheckMaxSize(size->width, size->height, 24);
  const auto picture = WithoutPadding(jpeg);
  if (picture.empty()) throw EIMCODEC(0, "JPEG end marker missing");
  const MovieResult code = MovieOutputAppendEncoded(output_.get(), picture, true);
  if (code != kMovieDone) RaiseAviError(code);
}

FourCC AVIFile::AddFrame(std::span<const std::uint8_t> jpeg, int scale, std::string_view text) {
  if (!output_) RaiseAviError(kAviErrBadHandle);
  // A scaled or stamped first frame has to be decoded anyway, so it sets the clip up later, in
  // WriteBitmap.
  if (first_frame_ && scale <= 1 && text.empty()) {
    // The frame header gives the clip's size, so a Motion JPEG clip's first frame needs no decode either.
    if (const auto size = ReadJpegSize(jpeg)) {
      // Checked before SetUpClip, so a refused size leaves the clip still without size and
      // compressor.
      ImcodecImport::CheckMaxSize(size->width, size->height, 24);
      StartClip();
      // Kept until a frame is written, so the caller learns the compressor with the clip's first frame.
      pending_fourcc_ = SetUpClip(size->width, size->height);
    }
  }
  if (PassThrough(jpeg, scale, text)) {
    AppendOriginal(jpeg);
    // The exchange reports the compressor once. If AppendOriginal throws, the code stays pending
    // for the next frame that is written.
    return std::exchange(pending_fourcc_, 0);
  }
  GMemoryStream stream(static_cast<std::uint32_t>(jpeg.size()));
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  codec_.Decompress(stream, &frame_, scale, 1, 1, 0);
  // Still the first frame here if it is scaled or stamped, or if no size could be read from its
  // header. Setting clip_rect_ now keeps it from being stretched below.
  if (first_frame_) {
    StartClip();
    clip_rect_ = TRect{0, 0, frame_.Width(), frame_.Height()};
  }
  const bool same_size = frame_.Width() == clip_rect_.Width() && frame_.Height() == clip_rect_.Height();
  WinBitmap* picture = &frame_;
  if (!same_size || frame_.BitsPerPixel() != 24) {
    if (scaled_.Width() != clip_rect_.Width() || scaled_.Height() != clip_rect_.Height())
      scaled_.SetSize(clip_rect_.Width(), clip_rect_.Height());
    scaled_.StretchDraw(frame_, clip_rect_, kStretchHalftone);
    picture = &scaled_;
  }
  if (!text.empty()) {
    if (!font_) font_ = std::make_unique<PainterFont>("Arial", kFontCellHeight, kFontWeight, kFontAverageWidth);
    picture->TextOut(0, 0, text, *font_, text_colour_);
  }
  const FourCC written = WriteBitmap(*picture);
  // WriteBitmap gives a code if it set the clip up itself; otherwise a code left from the header
  // path is handed out.
  return written != 0 ? written : std::exchange(pending_fourcc_, 0);
}

void AVIFile::StartClip() {
  // Each clip gets its own font, made when it first draws a text.
  font_.reset();
  text_colour_ = kStampColour;
}

FourCC AVIFile::SetUpClip(int width, int height) {
  // With the dialog chosen no handler is passed, so the value in fourcc_ plays no part.
  const std::optional<FourCC> handler = use_dialog_ ? std::nullopt : std::optional<FourCC>(fourcc_);
  const MovieResult code = MovieOutputSetCompression(output_.get(), width, height, handler, chooser_);
  if (code != kMovieDone) RaiseAviError(code);
  // Cleared after the output has accepted the compression, so after a failure the next frame tries
  // the setup again.
  first_frame_ = false;
  clip_rect_ = TRect{0, 0, width, height};
  return output_->Handler();
}

void AVIFile::Append(const WinBitmap& bitmap) {
  const MovieResult code = MovieOutputAppend(output_.get(), bitmap.MemoryDc().Surface());
  if (code != kMovieDone) RaiseAviError(code);
}

FourCC AVIFile::WriteBitmap(const WinBitmap& bitmap) {
  const FourCC result = first_frame_ ? SetUpClip(bitmap.Width(), bitmap.Height()) : 0;
  Append(bitmap);
  return result;
}

}  // namespace kd
