#pragma once

#include <cstdint>
#include <utility>

#include "client/acquisition/qv_loader.h"
#include "settings/camera_types/camera_model.h"

namespace kd {

namespace lighting_coefs_maps {
using PAIR_LONG_LONG = std::pair<std::int32_t, std::int32_t>;
using MAP_BYTE_PAIR_LONG_LONG = LoaderMap<std::uint8_t, PAIR_LONG_LONG>;
using MAP_CAMERA_MODEL_MAP_BYTE_PAIR_LONG_LONG = LoaderMap<CAMERA_MODEL, MAP_BYTE_PAIR_LONG_LONG>;
}  // namespace lighting_coefs_maps

// Lighting registers on page 3 whose values follow the window width: lighting level -> camera kind ->
// register -> (numerator, width offset). Kinds with rows here take their values from `Coef`; the others
// take the fixed values of LightingConformity.
class QVLoader::LightingCoefs
    : public LoaderMap<std::int32_t, lighting_coefs_maps::MAP_CAMERA_MODEL_MAP_BYTE_PAIR_LONG_LONG> {
 public:
  using PAIR_LONG_LONG = lighting_coefs_maps::PAIR_LONG_LONG;
  using MAP_BYTE_PAIR_LONG_LONG = lighting_coefs_maps::MAP_BYTE_PAIR_LONG_LONG;
  using MAP_CAMERA_MODEL_MAP_BYTE_PAIR_LONG_LONG = lighting_coefs_maps::MAP_CAMERA_MODEL_MAP_BYTE_PAIR_LONG_LONG;

  // The 12 built-in rows.
  LightingCoefs();

  // True when the table has rows for the kind under the level. Inserts nothing.
  bool Contains(std::int32_t level, CAMERA_MODEL model) const;
  // The kind's registers under the level in ascending order; null where Contains is false.
  const MAP_BYTE_PAIR_LONG_LONG* Registers(std::int32_t level, CAMERA_MODEL model) const;

  // numerator / (width + offset) rounded half up, with 900 in place of the offset when `fix` is not 0. The
  // denominator is positive for every width of 0 or more; a width that leaves none gives 0.
  static std::int32_t Coef(const PAIR_LONG_LONG& pair, std::int32_t width, std::int32_t fix);
};

}  // namespace kd
