#include "client/core/types/camera_model.h"

namespace kd {

// Interim: the model-name tables come with the camera model tables; until then every model is
// unknown, which is what the tables answer for a model they lack.
std::string GetModelText(CAMERA_MODEL /*model*/, bool /*auto_iris*/, bool /*mini*/) { return "UNKNOWN"; }

}  // namespace kd
