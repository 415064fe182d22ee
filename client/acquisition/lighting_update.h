#pragma once

#include <cstdint>
#include <string>

#include "settings/camera_types/camera_model.h"
#include "settings/camera_types/camera_property.h"

namespace kd {

// What the lighting update reads and writes of its loader. QVLoader implements it once the loader
// exists; QVLoader::UpdateLowLightAndLighting is then one call of the function below.
class LightingContext {
 public:
  virtual ~LightingContext() = default;
  virtual std::string GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property) = 0;  // the loader's KDSetup
  virtual void SetRegisterPage(int page, bool force) = 0;
  virtual void SetRegister(int reg, std::int32_t value, bool force) = 0;
  virtual void Print(const std::string& text) = 0;  // the loader's mailbox
  virtual CAMERA_MODEL Model() const = 0;
  virtual std::int32_t FirstCamera() const = 0;
  virtual std::int32_t CurrentCamera() const = 0;
  virtual std::int32_t SensorRectWidth() const = 0;  // cached sensor rectangle width
  virtual std::int32_t LastWindowWidth() const = 0;  // model 6's second window
  virtual int Roll() const = 0;
  virtual bool Verbose() const = 0;
};

// Recomputes the current camera's lighting registers on page 3 from its low-light mode, lighting level,
// correction and short exposures, the loader's window widths and the lighting tables. All four properties
// are read before anything is written: one that cannot be read, or whose text is not a number
// (EKDSetupException code 2), ends the run with nothing written. The page is selected with force; the
// registers are written unforced, so unchanged values are not sent again.
void UpdateLowLightAndLighting(LightingContext& loader);

}  // namespace kd
