#pragma once

#include <cstdint>

#include "client/acquisition/qv_loader.h"
#include "settings/camera_types/camera_model.h"

namespace kd {

namespace lighting_conformity_maps {
using MAP_BYTE_UNSIGNED = LoaderMap<std::uint8_t, std::uint32_t>;
using MAP_CAMERA_MODEL_MAP_BYTE_UNSIGNED = LoaderMap<CAMERA_MODEL, MAP_BYTE_UNSIGNED>;
}  // namespace lighting_conformity_maps

// Fixed lighting register values on page 3: lighting level (0 for 50 Hz, 1 for 60 Hz) -> camera kind ->
// register -> value. On the four-sensor kinds the register is the first of four, one per sensor.
class QVLoader::LightingConformity
    : public LoaderMap<std::int32_t, lighting_conformity_maps::MAP_CAMERA_MODEL_MAP_BYTE_UNSIGNED> {
 public:
  using MAP_BYTE_UNSIGNED = lighting_conformity_maps::MAP_BYTE_UNSIGNED;
  using MAP_CAMERA_MODEL_MAP_BYTE_UNSIGNED = lighting_conformity_maps::MAP_CAMERA_MODEL_MAP_BYTE_UNSIGNED;

  // The 18 built-in rows.
  LightingConformity();

  // The kind's registers under the level, in ascending register order; null when the table has no row for
  // the level or the kind. Inserts nothing.
  const MAP_BYTE_UNSIGNED* Registers(std::int32_t level, CAMERA_MODEL model) const;
};

}  // namespace kd
