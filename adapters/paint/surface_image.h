#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include "foundation/gdi_objects.h"

namespace kd {

// A QImage over a bitmap's own pixel memory (no copy), in the image's row order: row 0 of the image is the
// bottom row of the picture. Null when the depth cannot be drawn on: 1 and 4 bits, and 8 bits whose colour
// table is not the grey ramp.
QImage WrapForDrawing(const PixelSurface& surface);

// The same for reading only: an 8-bit bitmap with another colour table is read through that table.
QImage WrapAsSource(const PixelSurface& surface);

// Makes the painter take top-down picture coordinates on an image over bottom-up rows, so that glyphs
// stand upright in the picture.
void FlipToPicture(QPainter& painter, int height);

QColor ToQColor(ColorRef colour);

}  // namespace kd
