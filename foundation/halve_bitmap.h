#pragma once

#include "foundation/win_bitmap.h"

namespace kd {

// True when there is no bitmap or any of its width, height and depth is 0.
bool IsBitmapEmpty(const GBBitmap* bitmap);

// Writes the half-size copy of source into the top-left area of destination: every second row, each pair
// of neighbouring pixels merged byte by byte as (a / 2 + b / 2). Both bitmaps must be 24 bits or both
// 8 bits; otherwise, or when either is empty, it writes nothing and gives false.
bool HalveBitmap(const GBBitmap* source, GBBitmap* destination);

}  // namespace kd
