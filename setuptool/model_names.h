#pragma once

#include <string>

#include "settings/camera_types/camera_model.h"

namespace kd::camseeder {

// The set-up tool's model names for the running program's producer (ConformityModelTextForProducer::
// SetupToolBuild): built on the first call, from any thread, and only read afterwards. The tool's lists and
// CameraList.txt name cameras by these, never by the client's GetModelText.
std::string GetModelText(CAMERA_MODEL model, bool auto_iris, bool m_flag);

}  // namespace kd::camseeder
