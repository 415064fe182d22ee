#pragma once

// A picture plane reduced an exact power of two each side by the mean of each block: a grid cell's picture from
// a decoded 4:2:0 picture, before the colour conversion.

#include <cstdint>
#include <vector>

namespace kd::media {

struct PlaneView {
  const std::uint8_t* data = nullptr;
  int stride = 0;  // bytes from one row to the next (positive)
  int width = 0;
  int height = 0;
};

// `target` (width x height, rows `target_stride` apart) becomes the mean of each factor x factor block of
// `source` (factor 2, 4 or 8; anything else throws std::invalid_argument); a block at the right or bottom edge
// averages the source pixels it covers, so a target up to ceil(source / factor) each side is filled.
// `sums` is a row the caller keeps between calls.
void ReducePlaneByMean(const PlaneView& source, int factor, std::uint8_t* target, int target_stride, int width,
                       int height, std::vector<std::uint16_t>& sums);

}  // namespace kd::media
