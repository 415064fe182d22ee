#include "adapters/media/plane_reduction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace kd::media {
namespace {

struct ReductionCase {
  int factor;
  int source_width;
  int source_height;
  int width;
  int height;
};

// Each target pixel against the rounded mean of the source pixels its block covers, edges included.
TEST(PlaneReduction, EachPixelIsTheRoundedMeanOfItsBlock) {
  const ReductionCase cases[] = {
      {2, 16, 8, 8, 4}, {2, 7, 5, 4, 3},   {4, 64, 36, 16, 9}, {4, 30, 18, 8, 5},
      {8, 17, 9, 3, 2}, {8, 64, 64, 8, 8}, {4, 1, 1, 1, 1},    {2, 33, 2, 16, 1},
  };
  std::mt19937 random(7);
  std::vector<std::uint16_t> sums;
  for (const ReductionCase& c : cases) {
    const int stride = c.source_width + 5;  // rows apart by more than their width, as a decoder lays them
    std::vector<std::uint8_t> source(static_cast<std::size_t>(stride) * static_cast<std::size_t>(c.source_height));
    for (auto& value : source) value = static_cast<std::uint8_t>(random());
    const int target_stride = c.width + 3;
    std::vector<std::uint8_t> target(static_cast<std::size_t>(target_stride) * static_cast<std::size_t>(c.height),
                                     0xA5);
    ReducePlaneByMean({source.data(), stride, c.source_width, c.source_height}, c.factor, target.data(), target_stride,
                      c.width, c.height, sums);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        unsigned total = 0;
        unsigned count = 0;
        for (int v = y * c.factor; v < (y + 1) * c.factor && v < c.source_height; ++v) {
          for (int u = x * c.factor; u < (x + 1) * c.factor && u < c.source_width; ++u) {
            total += source[static_cast<std::size_t>(v) * stride + u];
            ++count;
          }
        }
        ASSERT_EQ(target[static_cast<std::size_t>(y) * target_stride + x], (total + count / 2) / count)
            << c.factor << " " << c.source_width << "x" << c.source_height << " at " << x << "," << y;
      }
      // The padding between the rows is left alone.
      for (int x = c.width; x < target_stride; ++x)
        ASSERT_EQ(target[static_cast<std::size_t>(y) * target_stride + x], 0xA5);
    }
  }
}

TEST(PlaneReduction, RefusesOtherFactorsAndTargetsLargerThanTheSourceCovers) {
  std::vector<std::uint8_t> source(64, 1);
  std::vector<std::uint8_t> target(64, 0);
  std::vector<std::uint16_t> sums;
  const PlaneView view{source.data(), 8, 8, 8};
  EXPECT_THROW(ReducePlaneByMean(view, 3, target.data(), 8, 2, 2, sums), std::invalid_argument);
  EXPECT_THROW(ReducePlaneByMean(view, 1, target.data(), 8, 8, 8, sums), std::invalid_argument);
  EXPECT_THROW(ReducePlaneByMean(view, 2, target.data(), 8, 5, 4, sums), std::invalid_argument);
  EXPECT_THROW(ReducePlaneByMean(view, 4, target.data(), 8, 2, 3, sums), std::invalid_argument);
  EXPECT_THROW(ReducePlaneByMean(view, 2, target.data(), 8, 0, 4, sums), std::invalid_argument);
}

}  // namespace
}  // namespace kd::media
