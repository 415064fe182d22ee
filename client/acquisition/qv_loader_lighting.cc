// The refresh of the lighting registers that follows every attach.

#include <string>

#include "client/acquisition/qv_loader.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"

namespace kd {

void QVLoader::ScheduleLightingRefresh(int) {
  const std::string text = Property(CurrentCameraNumber(), cmLIGHTING);
  try {
    AddSuspendedTask(StrToTruncatedInt(text), Ticks() + kLightingDelay, &QVLoader::RefreshLighting);
  } catch (const EConvertError&) {
    // A hand-edited level must not end the loader: the camera keeps the registers it has.
    LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " lighting \"" + text + "\" is no number");
  }
}

void QVLoader::RefreshLighting(int level) {
  Settings()->SetCameraProperty(CurrentCameraNumber(), cmLIGHTING, std::to_string(level));
  try {
    UpdateLowLightAndLighting();
  } catch (const EKDSetupException& e) {
    LogLine("[Loader] dll client " + std::to_string(firstCamera_) + " " + e.Message());
    return;
  }
  PulseBrightness();
}

}  // namespace kd
