/*
 * Gives the caption of a camera from its name setting, stored as hex text.
 */
#include "client/core/camera_caption.h"

#include "client/core/types/camera_name.h"
#include "foundation/conversions.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

std::u16string GetCameraCaption(KDSetup& setup, std::int32_t camera) {
  std::u16string caption = HexTextToWide(setup.GetCameraProperty(camera, cmNAME));
  // A name that decodes to nothing yields the decimal number: camera 12 reads "12".
  if (caption.empty()) caption = ToWString(camera, 10);
  return caption;
}

}  // namespace kd
