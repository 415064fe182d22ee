/*
 * Checks how Quality keeps a step for each image regime and carries the steps over when the
 * camera's version changes. ChangeVersion is the centre: it maps stored steps from the old
 * version's list of levels to the new one's, replaces the current list and drops the cached
 * headers. Steps count from 1, and a higher step means a lower level.
 */
#include "client/acquisition/quality.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kd {
namespace {

constexpr IMAGE_REGIME kFull{1};
constexpr IMAGE_REGIME kHalf{2};
constexpr IMAGE_REGIME kZoom{5};

std::map<int, int> StepsOf(const QVLoader::Quality& quality) {
  std::map<int, int> out;
  for (const auto& [regime, step] : quality.Steps()) out[regime] = step;
  return out;
}

// Carries each step alone (one regime per step) so the whole mapping shows in one table.
std::vector<int> Carried(const std::vector<int>& steps, std::uint32_t from, std::uint32_t to) {
  std::vector<int> out;
  for (const int step : steps) {
    QVLoader::Quality quality;
    quality.SetStep(kFull, step);
    quality.ChangeVersion(from, to);
    out.push_back(quality.Steps().at(kFull));
  }
  return out;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(QualityTest, StepAddsZeroForARegimeNeverSet) {
  QVLoader::Quality quality;
  // Reading a regime never set has an effect: it stores a 0 entry, which Steps then shows.
  EXPECT_EQ(quality.Step(kHalf), 0);
  EXPECT_EQ(StepsOf(quality), (std::map<int, int>{{2, 0}}));
  quality.SetStep(kHalf, 4);
  EXPECT_EQ(quality.Step(kHalf), 4);
  // No version has been set, so the list is empty and steps are kept as given, without a range
  // check.
  for (const int step : {0, -3, 99}) {
    quality.SetStep(kZoom, step);
    EXPECT_EQ(quality.Step(kZoom), step);
  }
  EXPECT_TRUE(quality.CurrentList().empty());
}

TEST(QualityTest, ChangeVersionCarriesStepsToTheNearestLevelNotAbove) {
  struct Case {
    const char* name;
    std::vector<int> steps;
    std::uint32_t from;
    std::uint32_t to;
    std::vector<int> expected;
  };
  // Steps 15, 17, 19, 21 and 23 of 25 match the five levels. Step 16 lies between 1500 and 1250
  // and goes to the lower, step 2; steps 1 to 14 lie above 1500 and go to 1; 24 and 25 lie below
  // 500 and take the last, 5.
  const Case cases[] = {
      {"5 levels to 25", Range(1, 5), 0, 41229, {15, 17, 19, 21, 23}},
      {"25 levels to 5", Range(1, 25), 41229, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                  1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5}},
      {"two versions of one list", Range(1, 5), 0, 40820, Range(1, 5)},
      {"the same version", Range(1, 25), 41229, 41229, Range(1, 25)},
      {"no old level: 0 stays, beyond the old list kept, negative to 0", {0, 22, -2, 6}, 0, 41229, {0, 22, 0, 6}},
      {"beyond the old list capped at the new one", {30, 26}, 41229, 0, {5, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(Carried(c.steps, c.from, c.to), c.expected) << c.name;
}

TEST(QualityTest, ChangeVersionReplacesTheListAndEmptiesTheHeaderCache) {
  QVLoader::Quality quality;
  quality.AddHeaderForTesting({kFull, 1280, 1024}, {0xFF, 0xD8});
  quality.AddHeaderForTesting({kHalf, 640, 512}, {0xFF});
  quality.ChangeVersion(0, 41229);
  EXPECT_EQ(quality.CurrentList().size(), 25u);
  EXPECT_EQ(quality.HeaderCacheSizeForTesting(), 0u);
  EXPECT_TRUE(quality.Steps().empty());

  quality.SetStep(kFull, 3);
  quality.SetStep(kZoom, 20);
  quality.AddHeaderForTesting({kZoom, 320, 240}, {0xFF});
  quality.ChangeVersion(41229, 40820);
  EXPECT_EQ(std::vector<std::uint32_t>(quality.CurrentList().begin(), quality.CurrentList().end()),
            (std::vector<std::uint32_t>{1500, 1250, 1000, 750, 500}));
  // Step 3 of 25 lies above 1500 and becomes 1; step 20 lies between 1000 and 750 and becomes 4.
  EXPECT_EQ(StepsOf(quality), (std::map<int, int>{{1, 1}, {5, 4}}));
  EXPECT_EQ(quality.HeaderCacheSizeForTesting(), 0u);
}

TEST(QualityTest, HeaderKeysOrderByRegimeThenWidthThenHeight) {
  using Key = QVLoader::Quality::HeaderInfo;
  EXPECT_LT((Key{kFull, 2000, 2000}), (Key{kHalf, 1, 1}));
  EXPECT_LT((Key{kHalf, 640, 2000}), (Key{kHalf, 1280, 1}));
  EXPECT_LT((Key{kHalf, 640, 480}), (Key{kHalf, 640, 512}));
  // Equal keys must not compare less, or an ordered container could not recognise them as the
  // same.
  EXPECT_FALSE((Key{kHalf, 640, 480}) < (Key{kHalf, 640, 480}));
}

}  // namespace
}  // namespace kd
