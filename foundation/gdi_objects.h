#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kd {

// A colour as the drawing calls take it: 0x00BBGGRR.
using ColorRef = std::uint32_t;

constexpr ColorRef Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<ColorRef>(red) | static_cast<ColorRef>(green) << 8 | static_cast<ColorRef>(blue) << 16;
}

// One entry of a bitmap's colour table, in the byte order of the BMP file.
struct RgbQuad {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;
};

// A bitmap's pixel memory as the drawing layer sees it. Rows are bottom-up: the first row in memory is the
// bottom row of the picture; each row is stride bytes long.
struct PixelSurface {
  std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int bits_per_pixel = 0;
  // 256 entries; meaningful for 1, 4 and 8 bits.
  const RgbQuad* colour_table = nullptr;

  bool Empty() const { return bits == nullptr || width <= 0 || height <= 0; }
};

// A rectangle given by its corner and size. Whether y counts from the top or the bottom is said where it
// is used.
struct PixelArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PixelPoint {
  int x = 0;
  int y = 0;
};

struct TextSize {
  int width = 0;
  int height = 0;
};

// The stretch mode that averages the source pixels under each destination pixel; every other mode picks
// the nearest one.
constexpr int kStretchHalftone = 4;

// What a bitmap's text operations need of a font. Coordinates are top-down picture coordinates; the text's
// top left corner lands at x, y; the background stays as it was.
class Font {
 public:
  virtual ~Font() = default;
  // Narrow text is UTF-8. False when the text cannot be drawn on this surface.
  virtual bool DrawText(const PixelSurface& surface, int x, int y, std::string_view text, ColorRef colour) const = 0;
  virtual bool DrawText(const PixelSurface& surface, int x, int y, std::u16string_view text, ColorRef colour) const = 0;
  // (0, 0) when the text cannot be measured.
  virtual TextSize Measure(std::string_view text) const = 0;
};

// What a bitmap's line operations need of a pen: a connected line through the points, top-down coordinates.
class Pen {
 public:
  virtual ~Pen() = default;
  virtual bool Polyline(const PixelSurface& surface, std::span<const PixelPoint> points) const = 0;
};

// The off-screen picture that a window shows when it paints; bitmaps are stretched into it.
class WindowCanvas {
 public:
  virtual ~WindowCanvas() = default;
  // Stretches the source area (y counted from the bottom row, as the pixel memory lies) into the destination
  // area (top-down), right side up. False when the source cannot be drawn.
  virtual bool StretchFrom(const PixelSurface& source, const PixelArea& destination, const PixelArea& source_area,
                           int mode) = 0;
};

}  // namespace kd
