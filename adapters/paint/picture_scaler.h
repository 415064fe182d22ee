#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/gdi_objects.h"

namespace kd {

// The window canvas's own scaler: stretches an area of a 24- or 32-bit bitmap (rows bottom-up) into an area
// of a top-down 32-bit picture (bytes blue, green, red, 0xFF). Smooth scaling averages the source pixels a
// target pixel covers where the picture shrinks and interpolates between the two nearest where it grows,
// each axis on its own; otherwise the nearest pixel is taken. It keeps the weight tables of the last
// geometries it drew and its row sums, so a geometry drawn once is drawn again without allocating: the
// live grid draws every camera of a template with one pair of tables. One thread at a time.
class PictureScaler {
 public:
  struct Target {
    std::uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
  };

  PictureScaler();

  // The depths Scale takes: 24 and 32 bits.
  static bool Takes(const PixelSurface& source);

  // The source area's y counts from the bottom row, as the memory lies; the destination is top-down. Target
  // pixels outside the target are not written; source pixels outside the bitmap are not read, the nearest
  // inside stands for them. Does nothing for a depth Takes refuses.
  void Scale(const PixelSurface& source, const PixelArea& source_area, const Target& target,
             const PixelArea& destination, bool smooth);

 private:
  // One axis of a geometry, in positions relative to the source area and to the destination.
  struct Geometry {
    int source_count = 0;
    int readable_first = 0;  // the source positions inside the bitmap
    int readable_last = 0;
    int target_count = 0;
    int drawn_first = 0;  // the target positions inside the target
    int drawn_last = 0;
    bool smooth = false;
    bool operator==(const Geometry&) const = default;
  };
  // For each drawn target position the source positions [first, first + taps) and their weights; runs
  // shorter than taps are padded with zero weights, so every position reads the same number of pixels.
  struct AxisPlan {
    Geometry geometry;
    int taps = 0;
    std::vector<int> firsts;
    std::vector<std::uint16_t> weights;
    std::vector<float> lane_weights;  // the same, each four times, for the horizontal pass
    int read_first = 0;               // the source positions the plan reads
    int read_last = 0;
    std::uint64_t last_use = 0;
  };

  const AxisPlan& Plan(const Geometry& geometry);
  static void Fill(AxisPlan& plan);

  std::vector<AxisPlan> plans_;
  std::vector<std::uint16_t> sums_;  // the columns read of one target row, vertically weighted
  std::vector<float> row_;           // the same as floats
  std::uint64_t uses_ = 0;
};

}  // namespace kd
