/*
 * Maps reported model numbers to kinds by a fixed switch and answers questions about a kind by
 * comparing its value.
 */
#include "settings/camera_types/camera_model.h"

namespace kd {

CAMERA_MODEL ModelFromNumber(int model_number) {
  switch (model_number) {
    case 410:
      return CAMERA_MODEL{2};
    case 420:
      return CAMERA_MODEL{4};
    case 430:
      return CAMERA_MODEL{5};
    case 431:
      return CAMERA_MODEL{6};
    case 450:
      return CAMERA_MODEL{7};
    case 860:
      return CAMERA_MODEL{8};
    case 880:
      return CAMERA_MODEL{9};
    // 400 has no case of its own, so a 3 does not tell it from an unlisted number.
    default:
      return CAMERA_MODEL{3};
  }
}

int SensorCount(CAMERA_MODEL model) { return IsFourSensorModel(model) ? 4 : 1; }

bool IsFourSensorModel(CAMERA_MODEL model) { return model == 8 || model == 9; }

bool IsModelGroup10To12(CAMERA_MODEL model) { return model >= 10 && model <= 12; }

}  // namespace kd
