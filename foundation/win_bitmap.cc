/*
 * Owns a bitmap's pixel memory and describes it in a header, a section record and a drawing
 * surface. A setter stores its value in the header and, once width, height and depth are all
 * non-zero, goes through CreateSection, which releases the old pixels, fills the header, allocates
 * and installs. A loaded picture comes with its memory already allocated and enters through
 * AdoptLoadedSection. Drawing, text and pixel access work on the surface. Rows lie bottom-up, so
 * ScanLine and the part rectangles, which count from the top, are flipped against the height.
 */
#include "foundation/win_bitmap.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/pixel_stretch.h"

namespace kd {

namespace {

// Rows start on cache lines, so the codec and the drawing layer read and write whole lines.
constexpr std::align_val_t kPixelAlignment{64};

// Keeps a section's stride and byte count within a signed 32-bit int, which InstallSection relies
// on when it narrows the stride.
constexpr std::int64_t kMaxPixelBytes = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Memory from the aligned operator new must go back through the delete that takes the same
// alignment.
void WinBitmap::AlignedFree::operator()(std::uint8_t* p) const { ::operator delete(p, kPixelAlignment); }

WinBitmap::WinBitmap() : window_(nullptr) {}

WinBitmap::WinBitmap(WindowCanvas* window, int width, int height, int bits_per_pixel) : window_(window) {
  CreateSection(width, height, bits_per_pixel);
}

WinBitmap::~WinBitmap() = default;

void WinBitmap::FillHeader(int width, int height, int bits_per_pixel) {
  BitmapInfoHeader& h = info_.header;
  h.size = sizeof(BitmapInfoHeader);
  h.width = width;
  h.height = height;
  h.planes = 1;
  h.bit_count = static_cast<std::uint16_t>(bits_per_pixel);
  h.compression = 0;
  // Unsigned, so that a size the section will refuse wraps instead of overflowing.
  h.size_image = static_cast<std::uint32_t>(static_cast<std::uint64_t>(BitmapStride(width, bits_per_pixel)) *
                                            static_cast<std::uint64_t>(height));
  h.clr_used = static_cast<std::uint32_t>(BitmapColourEntries(bits_per_pixel));
}

// At 32 bits a width of 100000 gives a stride of 400000, so at most 2147483647 / 400000 = 5368
// rows are accepted. Running out of memory throws a different exception type from a refused size.
WinBitmap::PixelMemory WinBitmap::AllocateSection(int width, int height, int bits_per_pixel) {
  if (width < 0 || height < 0) throw EWBitmap(1, "not created");
  const std::int64_t stride = BitmapStride(width, bits_per_pixel);
  // Compared by division: two sizes near 2^31 multiply past even 64 bits.
  if (height > 0 && stride > kMaxPixelBytes / height) throw EWBitmap(1, "not created");
  const std::int64_t bytes = stride * height;
  auto* p = static_cast<std::uint8_t*>(::operator new(static_cast<std::size_t>(bytes), kPixelAlignment, std::nothrow));
  if (p == nullptr) throw EWinException(ENOMEM);
  return PixelMemory(p);
}

void WinBitmap::InstallSection(PixelMemory memory, int width, int height, int bits_per_pixel) {
  // Taken over first, because the record and the surface below hold plain pointers read from
  // memory_.
  memory_ = std::move(memory);
  const int stride = static_cast<int>(BitmapStride(width, bits_per_pixel));
  record_ = SectionRecord{0, width, height, stride, 1, static_cast<std::uint16_t>(bits_per_pixel), memory_.get()};
  dc_.surface_ = PixelSurface{memory_.get(), width, height, stride, bits_per_pixel, info_.colors};
}

// Clears both views before freeing the pixels they point to. The header, pen, font and text colour
// stay.
void WinBitmap::ReleaseSection() {
  dc_.surface_ = PixelSurface{};
  record_ = SectionRecord{};
  memory_.reset();
}

void WinBitmap::CreateSection(int width, int height, int bits_per_pixel) {
  // A zero argument changes nothing: the present section and header stay in use.
  if (width == 0 || height == 0 || bits_per_pixel == 0) return;
  if (!IsSupportedBitmapDepth(bits_per_pixel)) {
    // A zero depth in the header keeps the size setters from creating a section until a supported
    // depth is set; the current section stays.
    info_.header.bit_count = 0;
    return;
  }
  ReleaseSection();
  FillHeader(width, height, bits_per_pixel);
  // If the allocation throws, the old section is already gone and the header already describes the
  // refused one.
  InstallSection(AllocateSection(width, height, bits_per_pixel), width, height, bits_per_pixel);
  if (bits_per_pixel == 8) WriteGreyRamp();
}

// The memory must have been allocated for exactly this header's geometry, since the stride is
// computed again here. Nothing in this step allocates, so the old section is given up only once
// its replacement exists.
void WinBitmap::AdoptLoadedSection(const BitmapInfo& loaded, PixelMemory memory) {
  const int width = loaded.header.width;
  const int height = loaded.header.height;
  const int bits_per_pixel = loaded.header.bit_count;
  ReleaseSection();
  info_ = loaded;
  // Recomputes the size fields from the geometry, while the resolution fields and the colours of 1
  // and 4-bit pictures stay as loaded.
  FillHeader(width, height, bits_per_pixel);
  InstallSection(std::move(memory), width, height, bits_per_pixel);
  if (bits_per_pixel == 8) WriteGreyRamp();
}

// Entry i becomes the grey (i, i, i), so an 8-bit pixel's value is its brightness. This also
// replaces the table of a loaded 8-bit picture.
void WinBitmap::WriteGreyRamp() {
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    info_.colors[i].blue = v;
    info_.colors[i].green = v;
    info_.colors[i].red = v;
  }
}

// On an empty bitmap the setters collect values in the header: SetWidth(640) and SetHeight(480)
// only store, and SetBitsPerPixel(24) then creates the section. The comparison is with the
// section's own width, and a new section does not take over the old pixels.
void WinBitmap::SetWidth(int width) {
  if (width == record_.width) return;
  info_.header.width = width;
  if (width != 0 && info_.header.height != 0 && info_.header.bit_count != 0) {
    CreateSection(width, info_.header.height, info_.header.bit_count);
  }
}

void WinBitmap::SetHeight(int height) {
  if (height == record_.height) return;
  info_.header.height = height;
  if (height != 0 && info_.header.width != 0 && info_.header.bit_count != 0) {
    CreateSection(info_.header.width, height, info_.header.bit_count);
  }
}

// Sets both dimensions before creating, so a resize allocates once instead of once for each
// dimension.
void WinBitmap::SetSize(int width, int height) {
  if (width == record_.width && height == record_.height) return;
  info_.header.width = width;
  info_.header.height = height;
  if (width != 0 && height != 0 && info_.header.bit_count != 0) {
    CreateSection(width, height, info_.header.bit_count);
  }
}

void WinBitmap::SetBitsPerPixel(int bits_per_pixel) {
  if (bits_per_pixel == record_.bits_pixel) return;
  if (!IsSupportedBitmapDepth(bits_per_pixel)) {
    info_.header.bit_count = 0;
    return;
  }
  info_.header.bit_count = static_cast<std::uint16_t>(bits_per_pixel);
  if (info_.header.width != 0 && info_.header.height != 0) {
    CreateSection(info_.header.width, info_.header.height, bits_per_pixel);
  }
}

std::uint8_t* WinBitmap::ScanLine(int row) {
  const PixelSurface& s = dc_.surface_;
  assert(row >= 0 && row < s.height);
  // With 480 rows, row 0 is the last in memory, at 479 strides from the start. Pointers obtained
  // here end with the section.
  return s.bits + static_cast<std::ptrdiff_t>(s.height - 1 - row) * s.stride;
}

const std::uint8_t* WinBitmap::ScanLine(int row) const {
  const PixelSurface& s = dc_.surface_;
  assert(row >= 0 && row < s.height);
  return s.bits + static_cast<std::ptrdiff_t>(s.height - 1 - row) * s.stride;
}

void WinBitmap::SetPixel(unsigned x, int y, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  const PixelSurface& s = dc_.surface_;
  assert(y >= 0 && y < s.height && x < static_cast<unsigned>(s.width));
  // At 24 bits, x = 5 starts at byte 5 * 24 / 8 = 15 of the row. y is not flipped, unlike the row
  // in ScanLine.
  std::uint8_t* p = s.bits + static_cast<std::ptrdiff_t>(y) * s.stride +
                    static_cast<std::size_t>(x) * static_cast<unsigned>(s.bits_per_pixel) / 8;
  // Only the pixel's own bytes: a 16-bit pixel takes two, an 8-bit one; packed depths take none.
  switch (s.bits_per_pixel) {
    case 24:
    case 32:
      p[2] = b2;
      [[fallthrough]];
    case 16:
      p[1] = b1;
      [[fallthrough]];
    case 8:
      p[0] = b0;
      break;
    default:
      break;
  }
}

void WinBitmap::Fill(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  const PixelSurface& s = dc_.surface_;
  if (s.Empty()) return;
  const int bytes_per_pixel = s.bits_per_pixel / 8;
  // Depths of 1 and 4 bits divide to zero and are left unfilled.
  if (bytes_per_pixel == 0) return;
  const std::uint8_t pixel[3] = {b0, b1, b2};
  const int written = bytes_per_pixel < 3 ? bytes_per_pixel : 3;
  std::uint8_t* first = s.bits;
  // Builds the first memory row pixel by pixel; at 8, 16 and 24 bits the other rows are copies of
  // it, without the padding.
  for (int x = 0; x < s.width; ++x) std::memcpy(first + x * bytes_per_pixel, pixel, written);
  for (int y = 1; y < s.height; ++y) {
    std::uint8_t* row = s.bits + static_cast<std::ptrdiff_t>(y) * s.stride;
    if (bytes_per_pixel == 4) {
      // The fourth byte of each pixel keeps its value.
      for (int x = 0; x < s.width; ++x) std::memcpy(row + x * 4, pixel, 3);
    } else {
      std::memcpy(row, first, static_cast<std::size_t>(s.width) * bytes_per_pixel);
    }
  }
}

bool WinBitmap::Draw(WindowCanvas& window, int x, int y, int mode) {
  // The window becomes the held one even when the drawing below returns false.
  window_.Select(&window);
  return window.StretchFrom(dc_.surface_, PixelArea{x, y, Width(), Height()}, PixelArea{0, 0, Width(), Height()}, mode);
}

bool WinBitmap::StretchDraw(WindowCanvas& window, const TRect& dest, int mode) {
  window_.Select(&window);
  return window.StretchFrom(dc_.surface_, PixelArea{dest.left, dest.top, dest.Width(), dest.Height()},
                            PixelArea{0, 0, Width(), Height()}, mode);
}

bool WinBitmap::StretchDraw(WindowCanvas& window, const TRect& dest, const TRect& part, int mode) {
  window_.Select(&window);
  // With a height of 100, a part whose bottom is 30 starts at memory row 70, which is row 29 from
  // the top.
  return window.StretchFrom(dc_.surface_, PixelArea{dest.left, dest.top, dest.Width(), dest.Height()},
                            PixelArea{part.left, Height() - part.bottom, part.Width(), part.Height()}, mode);
}

// Unlike the window drawing calls, this leaves the held window as it was.
void WinBitmap::Paint(WindowCanvas& canvas, const TRect& dest) {
  canvas.StretchFrom(dc_.surface_, PixelArea{dest.left, dest.top, dest.Width(), dest.Height()},
                     PixelArea{0, 0, Width(), Height()}, 0);
}

bool WinBitmap::Draw(const WinBitmap& source, int x, int y, int mode) {
  return StretchPixels(dc_.surface_, PixelArea{x, y, source.Width(), source.Height()}, source.dc_.surface_,
                       PixelArea{0, 0, source.Width(), source.Height()}, mode);
}

bool WinBitmap::StretchDraw(const WinBitmap& source, const TRect& dest, int mode) {
  return StretchPixels(dc_.surface_, PixelArea{dest.left, dest.top, dest.Width(), dest.Height()}, source.dc_.surface_,
                       PixelArea{0, 0, source.Width(), source.Height()}, mode);
}

bool WinBitmap::StretchDraw(const WinBitmap& source, const TRect& dest, const TRect& part, int mode) {
  // The flip uses the source's height, because the part is measured in the source and not in this
  // bitmap.
  return StretchPixels(dc_.surface_, PixelArea{dest.left, dest.top, dest.Width(), dest.Height()}, source.dc_.surface_,
                       PixelArea{part.left, source.Height() - part.bottom, part.Width(), part.Height()}, mode);
}

bool WinBitmap::TextOut(int x, int y, std::string_view text, const Font& font, ColorRef colour) {
  // Only the address is kept, so the font must outlive any later use through SelectedFont.
  dc_.font_ = &font;
  dc_.text_colour_ = colour;
  return font.DrawText(dc_.surface_, x, y, text, colour);
}

bool WinBitmap::TextOut(int x, int y, std::u16string_view text, const Font& font, ColorRef colour) {
  dc_.font_ = &font;
  dc_.text_colour_ = colour;
  return font.DrawText(dc_.surface_, x, y, text, colour);
}

// Selects the font as TextOut does, but leaves the text colour alone.
TextSize WinBitmap::TextExtent(std::string_view text, const Font& font) {
  dc_.font_ = &font;
  return font.Measure(text);
}

bool WinBitmap::Line(int x1, int y1, int x2, int y2) {
  if (dc_.pen_ == nullptr) return false;
  const PixelPoint points[] = {{x1, y1}, {x2, y2}};
  return dc_.pen_->Polyline(dc_.surface_, points);
}

bool WinBitmap::DrawRect(const TRect& rect) {
  if (dc_.pen_ == nullptr) return false;
  // The first corner is repeated to close the outline. Right and bottom are corners themselves: a
  // rectangle from 0, 0 to 10, 5 has its far corner at 10, 5.
  const PixelPoint points[] = {{rect.left, rect.top},
                               {rect.right, rect.top},
                               {rect.right, rect.bottom},
                               {rect.left, rect.bottom},
                               {rect.left, rect.top}};
  return dc_.pen_->Polyline(dc_.surface_, points);
}

}  // namespace kd
