#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "foundation/gdi_objects.h"
#include "foundation/gexception.h"
#include "foundation/rect.h"

namespace kd {

// The 40-byte info header of a device-independent bitmap, laid out as in the BMP file.
struct BitmapInfoHeader {
  std::uint32_t size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t size_image = 0;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t clr_used = 0;
  std::uint32_t clr_important = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct BitmapInfo {
  BitmapInfoHeader header;
  RgbQuad colors[256];
};
static_assert(sizeof(BitmapInfo) == 40 + 4 * 256);

// What the bitmap reports of its current section; all zero while there is none.
struct SectionRecord {
  int type = 0;
  int width = 0;
  int height = 0;
  int width_bytes = 0;
  std::uint16_t planes = 0;
  std::uint16_t bits_pixel = 0;
  std::uint8_t* bits = nullptr;
};

// Bytes per row of a bitmap: rows are padded to a multiple of 4 bytes.
constexpr std::int64_t BitmapStride(std::int64_t width, std::int64_t bits_per_pixel) {
  return (bits_per_pixel * width + 31) / 32 * 4;
}

constexpr bool IsSupportedBitmapDepth(int bits_per_pixel) {
  return bits_per_pixel == 1 || bits_per_pixel == 4 || bits_per_pixel == 8 || bits_per_pixel == 16 ||
         bits_per_pixel == 24 || bits_per_pixel == 32;
}

// Entries of the colour table that a bitmap of this depth uses (and a BMP file holds).
constexpr int BitmapColourEntries(int bits_per_pixel) {
  switch (bits_per_pixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

class EWBitmap : public GException {
 public:
  explicit EWBitmap(const char* text) noexcept : GException(text) {}
  EWBitmap(int code, const char* text) noexcept : GException(code, text, 0) {}
};

// The picture interface through which the codec and the halving fill and read a bitmap.
class GBBitmap {
 public:
  virtual ~GBBitmap() = default;
  virtual int BitsPerPixel() const = 0;
  virtual void SetBitsPerPixel(int bits_per_pixel) = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Row counted from the top of the picture.
  virtual std::uint8_t* ScanLine(int row) = 0;
  virtual const std::uint8_t* ScanLine(int row) const = 0;
  // y counts rows in memory order: 0 is the bottom row of the picture.
  virtual void SetPixel(unsigned x, int y, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) = 0;
};

// A bottom-up device-independent bitmap over pixel memory of its own, which the drawing layer wraps
// without a copy. One thread uses a bitmap at a time.
class WinBitmap : public GBBitmap {
 public:
  // The drawing target: the current section's pixels and what stays selected between drawing calls.
  class CompartibelDc {
   public:
    const PixelSurface& Surface() const { return surface_; }
    const Pen* SelectedPen() const { return pen_; }
    const Font* SelectedFont() const { return font_; }
    ColorRef TextColour() const { return text_colour_; }

   private:
    friend class WinBitmap;
    PixelSurface surface_;
    const Pen* pen_ = nullptr;
    const Font* font_ = nullptr;
    ColorRef text_colour_ = 0;
  };

  // The window canvas given at construction or last drawn to; not owned.
  class SelectDc {
   public:
    explicit SelectDc(WindowCanvas* window) : window_(window) {}
    void Select(WindowCanvas* window) { window_ = window; }
    WindowCanvas* Window() const { return window_; }

   private:
    WindowCanvas* window_;
  };

  WinBitmap();
  // Creates the section when width, height and depth are all non-zero; throws as CreateSection does.
  WinBitmap(WindowCanvas* window, int width, int height, int bits_per_pixel);
  WinBitmap(const WinBitmap&) = delete;
  WinBitmap& operator=(const WinBitmap&) = delete;
  ~WinBitmap() override;

  int BitsPerPixel() const override { return record_.bits_pixel; }
  void SetBitsPerPixel(int bits_per_pixel) override;
  void SetWidth(int width) override;
  void SetHeight(int height) override;
  int Width() const override { return record_.width; }
  int Height() const override { return record_.height; }
  std::uint8_t* ScanLine(int row) override;
  const std::uint8_t* ScanLine(int row) const override;
  void SetPixel(unsigned x, int y, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) override;

  void SetSize(int width, int height);
  // An identity of the current section, null while there is none.
  const void* Handle() const { return memory_.get(); }
  const CompartibelDc& MemoryDc() const { return dc_; }
  const SelectDc& Window() const { return window_; }
  const BitmapInfo& Info() const { return info_; }
  const SectionRecord& Record() const { return record_; }

  void Fill(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

  // Drawing into a window's canvas, which becomes the held window. Rectangles are top-down; a part is read
  // from the rows at (part.left, height - part.bottom) of the bottom-up memory and lands right side up.
  // False when the canvas cannot draw this bitmap (1 and 4 bits).
  bool Draw(WindowCanvas& window, int x, int y, int mode);
  bool StretchDraw(WindowCanvas& window, const TRect& dest, int mode);
  bool StretchDraw(WindowCanvas& window, const TRect& dest, const TRect& part, int mode);
  // The whole bitmap into dest of any canvas, in the canvas's own stretch mode; reports nothing.
  void Paint(WindowCanvas& canvas, const TRect& dest);

  // Drawing another bitmap into this one, on the pixels alone (see StretchPixels for the depths and modes).
  bool Draw(const WinBitmap& source, int x, int y, int mode);
  bool StretchDraw(const WinBitmap& source, const TRect& dest, int mode);
  bool StretchDraw(const WinBitmap& source, const TRect& dest, const TRect& part, int mode);

  // Text with its top left at x, y; the background stays. The font and colour stay selected afterwards.
  bool TextOut(int x, int y, std::string_view text, const Font& font, ColorRef colour);
  bool TextOut(int x, int y, std::u16string_view text, const Font& font, ColorRef colour);
  TextSize TextExtent(std::string_view text, const Font& font);
  // The pen stays selected, also across later creations of the section; it must outlive its use here.
  void SelectPen(const Pen& pen) { dc_.pen_ = &pen; }
  // Through the selected pen; false when none is selected or the pen cannot draw on this depth.
  bool Line(int x1, int y1, int x2, int y2);
  bool DrawRect(const TRect& rect);

  // BMP files. Saving writes a temporary file beside the path and renames it over the path, so a failed
  // save leaves the previous file whole; true only when the whole file was written.
  bool SaveToFile(const std::filesystem::path& path) const;
  // The same for the path's last name in the open folder `folder` (see ReplaceFileAtomically); false with errno
  // set when it fails.
  bool SaveToFile(int folder, const std::filesystem::path& path) const;
  // Throws EWBitmap "file not found" or "file corrupted" (a header the bitmap cannot hold, or fewer bytes
  // than the header needs), or a refused creation. A failed load leaves the header and section as they were.
  void LoadFromFile(const std::filesystem::path& path);
  // The same from an open regular file, read from its start (the caller opened it through the door).
  void LoadFromOpenFile(int file);
  // The same from a whole BMP file image; the rows are taken from the image's pixel offset and the colour
  // table is not taken.
  void LoadFromMemory(std::span<const std::uint8_t> image);
  // Zeroes the header and the section record; the section stays until the next creation.
  void ClearHeader();

 private:
  struct AlignedFree {
    void operator()(std::uint8_t* p) const;
  };
  using PixelMemory = std::unique_ptr<std::uint8_t[], AlignedFree>;

  // Releases the current section, fills the header and makes a new section; a refused creation leaves
  // the bitmap without a section and throws.
  void CreateSection(int width, int height, int bits_per_pixel);
  void ReleaseSection();
  void FillHeader(int width, int height, int bits_per_pixel);
  // Allocates pixel memory for the geometry, uninitialised; throws when refused.
  static PixelMemory AllocateSection(int width, int height, int bits_per_pixel);
  void InstallSection(PixelMemory memory, int width, int height, int bits_per_pixel);
  void WriteGreyRamp();
  // Replaces the section by one made for a loaded header, after its rows have been read into memory.
  void AdoptLoadedSection(const BitmapInfo& loaded, PixelMemory memory);

  BitmapInfo info_;
  CompartibelDc dc_;
  SelectDc window_;
  PixelMemory memory_;
  SectionRecord record_;
};

}  // namespace kd
