#pragma once

#include "foundation/gdi_objects.h"

namespace kd {

// Stretches an area of one bitmap's pixels into an area of another's, right side up, without the drawing
// layer. The source area's y counts from the bottom row (as the memory lies), the destination's from the
// top. Mode kStretchHalftone averages the source pixels under each destination pixel; every other mode
// takes the nearest one. Pixels outside either bitmap are neither read nor written.
// Depths must be equal (8, 24 or 32 bits), or an 8-bit source goes through its colour table into 24 or
// 32 bits; any other pair, or an empty bitmap, gives false and writes nothing. An empty area draws
// nothing and gives true.
bool StretchPixels(const PixelSurface& target, const PixelArea& destination, const PixelSurface& source,
                   const PixelArea& source_area, int mode);

}  // namespace kd
