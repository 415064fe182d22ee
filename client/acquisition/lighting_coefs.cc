/*
 * Builds a table of numerators and offsets by level, model and register, and turns such a pair
 * into a coefficient for a given width.
 */
#include "client/acquisition/lighting_coefs.h"

#include <cmath>

namespace kd {
namespace {

struct Row {
  std::int32_t level;
  int model;
  std::uint8_t reg;
  std::int32_t numerator;
  std::int32_t offset;
};

// The 60 Hz numerators are five sixths of the 50 Hz ones; the offsets do not depend on the level.
constexpr Row kRows[] = {
    {0, 2, 4, 550000, 332},
    {1, 2, 4, 458333, 332},
    {0, 4, 4, 550000, 332},
    {1, 4, 4, 458333, 332},
    {0, 5, 4, 550000, 398},
    {1, 5, 4, 458333, 398},
    {0, 6, 4, 550000, 414},
    {1, 6, 4, 458333, 414},
    {0, 6, kSecondLightingRegister, 550000, 267},
    {1, 6, kSecondLightingRegister, 458333, 267},
    {0, 7, 4, 810000, 674},
    {1, 7, 4, 675000, 674},
};

// Takes the place of the row's offset when `fix` is not 0.
constexpr std::int32_t kCorrectionOffset = 900;

}  // namespace

QVLoader::LightingCoefs::LightingCoefs() {
  for (const Row& row : kRows) {
    (*this)[row.level][static_cast<CAMERA_MODEL>(row.model)][row.reg] = {row.numerator, row.offset};
  }
}

bool QVLoader::LightingCoefs::Contains(std::int32_t level, CAMERA_MODEL model) const {
  return Registers(level, model) != nullptr;
}

const QVLoader::LightingCoefs::MAP_BYTE_PAIR_LONG_LONG* QVLoader::LightingCoefs::Registers(std::int32_t level,
                                                                                           CAMERA_MODEL model) const {
  return FindTwoLevels(*this, level, model);
}

std::int32_t QVLoader::LightingCoefs::Coef(const PAIR_LONG_LONG& pair, std::int32_t width, std::int32_t fix) {
  // The sum is taken in 64 bits, so a large width cannot overflow. For numerator 550000, offset
  // 332 and width 1000, 550000 / 1332 is about 412.9, and adding 0.5 before truncation gives 413.
  // With `fix` set the denominator is 1900 and the result 289.
  const std::int64_t denominator = std::int64_t{width} + (fix != 0 ? kCorrectionOffset : pair.second);
  if (denominator <= 0) return 0;
  // |numerator| / denominator + 0.5 stays within 32 bits for a denominator of 1 or more.
  return static_cast<std::int32_t>(
      std::trunc(static_cast<double>(pair.first) / static_cast<double>(denominator) + 0.5));
}

}  // namespace kd
