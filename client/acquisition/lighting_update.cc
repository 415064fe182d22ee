#include "client/acquisition/lighting_update.h"

#include <algorithm>
#include <limits>

#include "client/acquisition/qv_loader_tables.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr int kLightingPage = 3;
constexpr CAMERA_PROPERTY kShortExposures{66};

// A stored value that is not a number is refused like an unreadable one, so that the loader reports it and
// goes on instead of ending on a conversion error.
std::int32_t ReadNumber(LightingContext& loader, std::int32_t camera, CAMERA_PROPERTY property) {
  const std::string text = loader.GetCameraProperty(camera, property);
  try {
    return StrToTruncatedInt(text);
  } catch (const EConvertError&) {
    throw EKDSetupException("camera " + std::to_string(camera) + " property " + std::to_string(property) + " (" +
                                KDSetup::PropertyIniConformity::GetKey(property) + "): '" + text + "' is not a number",
                            2);
  }
}

// In mode 0 ("High speed") the value is scaled by short exposures / 10, halves rounded up.
std::int32_t LowLightValue(std::int64_t value, std::int32_t low_light, std::int32_t short_exposures) {
  if (low_light != 0) return static_cast<std::int32_t>(value);
  const std::int64_t scaled = value * short_exposures + 5;
  const std::int64_t floored = scaled / 10 - (scaled % 10 < 0 ? 1 : 0);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(floored, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The table register of a four-sensor camera is the first of four, one per sensor; the QV0880 numbers its
// sensors after the roll.
int RegisterOf(const LightingContext& loader, std::uint8_t table_register) {
  const CAMERA_MODEL model = loader.Model();
  if (!IsFourSensorModel(model)) return table_register;
  int sensor = loader.CurrentCamera() - loader.FirstCamera() + 1;
  if (model == 9) sensor = QVLoader::SensorAfterRoll(sensor, loader.Roll());
  return table_register + sensor - 1;
}

}  // namespace

void UpdateLowLightAndLighting(LightingContext& loader) {
  const std::int32_t camera = loader.CurrentCamera();
  const std::int32_t low_light = ReadNumber(loader, camera, cmLOW_LIGHT);
  const std::int32_t lighting = ReadNumber(loader, camera, cmLIGHTING);
  const std::int32_t fix = ReadNumber(loader, camera, cmLIGHTFIX);
  const std::int32_t short_exposures = ReadNumber(loader, camera, kShortExposures);

  loader.SetRegisterPage(kLightingPage, true);
  const QVLoader::StaticTables& tables = QVLoader::Tables();
  const CAMERA_MODEL model = loader.Model();
  if (const auto* coefs = tables.lighting_coefs.Registers(lighting, model)) {
    for (const auto& [table_register, pair] : *coefs) {
      const std::int32_t width =
          model == 6 && table_register == kSecondLightingRegister ? loader.LastWindowWidth() : loader.SensorRectWidth();
      const std::int32_t value =
          LowLightValue(QVLoader::LightingCoefs::Coef(pair, width, fix), low_light, short_exposures);
      loader.SetRegister(RegisterOf(loader, table_register), value, false);
      if (loader.Verbose()) {
        loader.Print("UpdateLowLightAndLighting() coef " + std::to_string(value) + " = " + std::to_string(pair.first) +
                     "/(" + std::to_string(pair.second) + "+" + std::to_string(width) + ")");
      }
    }
    return;
  }
  if (const auto* fixed = tables.lighting_conformity.Registers(lighting, model)) {
    for (const auto& [table_register, fixed_value] : *fixed) {
      const std::int32_t value = LowLightValue(fixed_value, low_light, short_exposures);
      loader.SetRegister(RegisterOf(loader, table_register), value, false);
      if (loader.Verbose()) loader.Print("UpdateLowLightAndLighting() coef " + std::to_string(value));
    }
  }
}

}  // namespace kd
