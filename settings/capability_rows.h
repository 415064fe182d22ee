#pragma once

#include <map>
#include <span>

#include "settings/camera_types/camera_model.h"
#include "settings/capability_table.h"
#include "settings/kd_setup.h"

namespace kd {

// The statements of every model in construction order: 0, 1, 2, 3, 4, 5, 7, 6, 8, 9. Models 1 to 8 start
// as a copy of the generic table; model 9 is a copy of the finished model 8. Cells 64 and 65 of
// 2/false/61705 are shared by the 61705 tables of models 4, 5 and 7 and the 61708 tables of 6 and 8.
std::span<const CapabilityModelRows> CapabilityRows();

// Sensor width and height of each model that has image cells (2 to 9).
std::map<CAMERA_MODEL, SensorSize> CapabilitySensorSizes();

}  // namespace kd
