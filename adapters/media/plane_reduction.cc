/*
 * Shrinks an 8-bit plane by averaging square blocks, rounding to the nearest value.
 * ReducePlaneByMean checks the arguments, sizes the scratch row and picks the template instance
 * for the factor; ReduceByMeanOf adds source rows column by column, then adds the columns of each
 * block. The template checks nothing itself and relies on its caller for blocks that cover at
 * least one pixel.
 */
#include "adapters/media/plane_reduction.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace kd::media {
namespace {

// Written for the compiler's vectorizer (this file is built with it on for loops of any length): a row of
// column sums over the block's rows, then the sums of each block's columns.
template <int kFactor>
void ReduceByMeanOf(const PlaneView& source, std::uint8_t* target, int target_stride, int width, int height,
                    std::uint16_t* sum) {
  // The base-2 logarithm of the block's pixel count: 4, 16 or 64 pixels give 2, 4 or 6.
  constexpr unsigned kShift = kFactor == 2 ? 2 : kFactor == 4 ? 4 : 6;
  const int whole_columns = std::min(width, source.width / kFactor);
  const int whole_rows = std::min(height, source.height / kFactor);
  for (int y = 0; y < height; ++y) {
    const int rows = std::min(kFactor, source.height - y * kFactor);
    const std::uint8_t* row = source.data + static_cast<std::ptrdiff_t>(y) * kFactor * source.stride;
    for (int x = 0; x < source.width; ++x) sum[x] = row[x];
    for (int r = 1; r < rows; ++r) {
      const std::uint8_t* next = row + static_cast<std::ptrdiff_t>(r) * source.stride;
      // Eight rows of 255 add up to 2040, so 16 bits hold any column.
      for (int x = 0; x < source.width; ++x) sum[x] = static_cast<std::uint16_t>(sum[x] + next[x]);
    }
    std::uint8_t* out = target + static_cast<std::ptrdiff_t>(y) * target_stride;
    int x = 0;
    if (y < whole_rows) {
      for (; x < whole_columns; ++x) {
        unsigned total = 0;
        for (int k = 0; k < kFactor; ++k) total += sum[x * kFactor + k];
        // Adding half the divisor rounds: 10, 11, 11 and 11 total 43, plus 2 is 45, and shifted by
        // 2 gives 11.
        out[x] = static_cast<std::uint8_t>((total + (1u << (kShift - 1))) >> kShift);
      }
    }
    // The edge: blocks cut by the plane's right or bottom side.
    for (; x < width; ++x) {
      // With a source 5 wide and factor 2, the third block has one column; over two rows it
      // divides by 2, not 4.
      const int columns = std::min(kFactor, source.width - x * kFactor);
      unsigned total = 0;
      for (int k = 0; k < columns; ++k) total += sum[x * kFactor + k];
      const auto count = static_cast<unsigned>(columns * rows);
      out[x] = static_cast<std::uint8_t>((total + count / 2) / count);
    }
  }
}

}  // namespace

void ReducePlaneByMean(const PlaneView& source, int factor, std::uint8_t* target, int target_stride, int width,
                       int height, std::vector<std::uint16_t>& sums) {
  if (factor != 2 && factor != 4 && factor != 8) throw std::invalid_argument("a block side other than 2, 4 or 8");
  // The limit is the quotient rounded up: 5 columns at factor 2 allow 3 blocks. A fourth would
  // start past the plane and cover no pixels.
  if (source.width < 1 || source.height < 1 || width < 1 || height < 1 ||
      width > (source.width + factor - 1) / factor || height > (source.height + factor - 1) / factor) {
    throw std::invalid_argument("a reduced plane larger than its source");
  }
  sums.resize(static_cast<std::size_t>(source.width));
  if (factor == 2) ReduceByMeanOf<2>(source, target, target_stride, width, height, sums.data());
  if (factor == 4) ReduceByMeanOf<4>(source, target, target_stride, width, height, sums.data());
  if (factor == 8) ReduceByMeanOf<8>(source, target, target_stride, width, height, sums.data());
}

}  // namespace kd::media
