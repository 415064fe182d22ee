/*
 * Builds the table of fixed lighting register values from flat rows and looks registers up in it.
 * The lighting update comes here only when the width-dependent table has no rows for the camera
 * kind under the level.
 */
#include "client/acquisition/lighting_conformity.h"

namespace kd {
namespace {

struct ConformityRow {
  std::int32_t level;
  int model;
  std::uint8_t reg;
  std::uint32_t value;
};

// The 60 Hz value is five sixths of the 50 Hz one, to within one.
constexpr ConformityRow kConformityRows[] = {
    {0, 2, 4, 341},
    {1, 2, 4, 284},  //
    {0, 3, 4, 270},
    {1, 3, 4, 225},  //
    {0, 4, 4, 285},
    {1, 4, 4, 237},  //
    {0, 5, 4, 238},
    {1, 5, 4, 199},  //
    {0, 6, 4, 235},
    {1, 6, 4, 196},  //
    {0, 6, kSecondLightingRegister, 355},
    {1, 6, kSecondLightingRegister, 296},
    {0, 7, 4, 251},
    {1, 7, 4, 209},  //
    {0, 8, 5, 272},
    {1, 8, 5, 227},  //
    {0, 9, 5, 272},
    {1, 9, 5, 227},
};

}  // namespace

// Row order does not matter, since each value is stored under its three keys; a second row with
// the same keys would replace the first.
QVLoader::LightingConformity::LightingConformity() {
  for (const ConformityRow& row : kConformityRows)
    (*this)[row.level][static_cast<CAMERA_MODEL>(row.model)][row.reg] = row.value;
}

const QVLoader::LightingConformity::MAP_BYTE_UNSIGNED* QVLoader::LightingConformity::Registers(
    std::int32_t level, CAMERA_MODEL model) const {
  return FindTwoLevels(*this, level, model);
}

}  // namespace kd
