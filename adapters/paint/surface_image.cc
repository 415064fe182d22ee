/*
 * Lays QImages over a bitmap's pixel memory and maps coordinates and colours for QPainter. Both
 * wraps pick the image format from the depth, and an unsupported surface comes back as a null
 * image, which callers must test before painting. Since the pixels are shared, the surface's
 * memory must outlive the image.
 */
#include "adapters/paint/surface_image.h"

#include <QList>

namespace kd {

namespace {

// A null table is no ramp, so an 8-bit surface without one is refused by both wraps.
bool IsGreyRamp(const RgbQuad* table) {
  if (table == nullptr) return false;
  for (int i = 0; i < 256; ++i) {
    if (table[i].blue != i || table[i].green != i || table[i].red != i) return false;
  }
  return true;
}

QImage Wrap(const PixelSurface& surface, QImage::Format format) {
  // The non-const constructor: the image then never copies the memory, not even when its colour table is set.
  return QImage(surface.bits, surface.width, surface.height, surface.stride, format);
}

}  // namespace

QImage WrapForDrawing(const PixelSurface& surface) {
  if (surface.Empty()) return QImage();
  switch (surface.bits_per_pixel) {
    case 32:
      return Wrap(surface, QImage::Format_RGB32);
    case 24:
      return Wrap(surface, QImage::Format_BGR888);
    case 16:
      return Wrap(surface, QImage::Format_RGB555);
    case 8:
      return IsGreyRamp(surface.colour_table) ? Wrap(surface, QImage::Format_Grayscale8) : QImage();
    default:
      return QImage();
  }
}

QImage WrapAsSource(const PixelSurface& surface) {
  if (surface.Empty() || surface.bits_per_pixel != 8 || IsGreyRamp(surface.colour_table)) {
    return WrapForDrawing(surface);
  }
  if (surface.colour_table == nullptr) return QImage();
  QImage image = Wrap(surface, QImage::Format_Indexed8);
  // Exactly 256 entries are read, so an 8-bit surface's table must hold that many.
  QList<QRgb> table(256);
  for (int i = 0; i < 256; ++i) {
    const RgbQuad& entry = surface.colour_table[i];
    table[i] = qRgb(entry.red, entry.green, entry.blue);
  }
  image.setColorTable(table);
  return image;
}

// Maps y to height - y: with height 100, the centre of picture row 0, at 0.5, lands at 99.5, in
// the image's last row.
void FlipToPicture(QPainter& painter, int height) {
  painter.translate(0, height);
  painter.scale(1, -1);
}

// Red is the lowest byte: 0x0000FF gives pure red.
QColor ToQColor(ColorRef colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                static_cast<int>(colour >> 16 & 0xFF));
}

}  // namespace kd
