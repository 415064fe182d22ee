/*
 * Shrinks a bitmap to half its width and height: HalveBitmap checks both bitmaps and picks the
 * loop for their depth, which averages horizontal pairs of pixels from the even source rows and
 * skips the odd rows.
 */
#include "foundation/halve_bitmap.h"

#include <algorithm>
#include <cstdint>

namespace kd {

namespace {

// Each byte is halved before the two are added, so the sum never overflows a byte.
template <int kBytesPerPixel>
void HalveRows(const GBBitmap& source, GBBitmap& destination) {
  // An odd last column is dropped (width 5 gives 2 columns), and destination pixels beyond the
  // halved source keep their old values.
  const int columns = std::min(destination.Width(), source.Width() / 2);
  const int rows = std::min(destination.Height(), source.Height() / 2);
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* in = source.ScanLine(2 * r);
    std::uint8_t* out = destination.ScanLine(r);
    for (int c = 0; c < columns; ++c) {
      for (int k = 0; k < kBytesPerPixel; ++k) {
        // Halving first loses the low bits: 255 and 255 give 254, 1 and 1 give 0.
        out[k] = static_cast<std::uint8_t>((in[k] >> 1) + (in[kBytesPerPixel + k] >> 1));
      }
      in += 2 * kBytesPerPixel;
      out += kBytesPerPixel;
    }
  }
}

}  // namespace

bool IsBitmapEmpty(const GBBitmap* bitmap) {
  return bitmap == nullptr || bitmap->Width() == 0 || bitmap->Height() == 0 || bitmap->BitsPerPixel() == 0;
}

bool HalveBitmap(const GBBitmap* source, GBBitmap* destination) {
  if (IsBitmapEmpty(source) || IsBitmapEmpty(destination)) return false;
  if (source->BitsPerPixel() == 24 && destination->BitsPerPixel() == 24) {
    HalveRows<3>(*source, *destination);
    return true;
  }
  if (source->BitsPerPixel() == 8 && destination->BitsPerPixel() == 8) {
    HalveRows<1>(*source, *destination);
    return true;
  }
  // Other or differing depths leave the destination untouched.
  return false;
}

}  // namespace kd
