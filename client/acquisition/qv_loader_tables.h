#pragma once

#include "client/acquisition/lighting_coefs.h"
#include "client/acquisition/lighting_conformity.h"
#include "client/acquisition/quality.h"
#include "client/acquisition/qv_loader.h"

namespace kd {

// Members in build order; they are destroyed in reverse.
struct QVLoader::StaticTables {
  LightingConformity lighting_conformity;
  LightingCoefs lighting_coefs;
  Quality::Conformity quality_conformity;
  Quality::Default quality_default;
};

}  // namespace kd
