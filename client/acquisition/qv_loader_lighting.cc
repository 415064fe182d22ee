// The lighting registers of the loader's camera: the loader as the lighting update's context, and the
// refresh that follows every attach.

#include <string>

#include "client/acquisition/lighting_update.h"
#include "client/acquisition/qv_loader.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"

namespace kd {

class QVLoader::LightingAccess final : public LightingContext {
 public:
  explicit LightingAccess(QVLoader& loader) : loader_(loader) {}

  std::string GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property) override {
    return loader_.Property(camera, property);
  }
  void SetRegisterPage(int page, bool force) override { loader_.SetRegisterPage(page, force); }
  void SetRegister(int reg, std::int32_t value, bool force) override {
    // A negative value is out of the register's range like one above 65535, and refused the same way.
    loader_.SetRegister(static_cast<std::uint8_t>(reg), static_cast<std::uint32_t>(value), force);
  }
  void Print(const std::string& text) override { loader_.Mailbox().Print(text); }
  CAMERA_MODEL Model() const override { return loader_.camera_.model; }
  std::int32_t FirstCamera() const override { return loader_.firstCamera_; }
  std::int32_t CurrentCamera() const override { return loader_.CurrentCameraNumber(); }
  std::int32_t SensorRectWidth() const override { return loader_.sensorRect_[2]; }
  std::int32_t LastWindowWidth() const override { return loader_.lastWindowWidth_; }
  int Roll() const override { return loader_.IntProperty(loader_.CurrentCameraNumber(), cmROLL); }
  bool Verbose() const override { return loader_.verbose_; }

 private:
  QVLoader& loader_;
};

void QVLoader::UpdateLowLightAndLighting() {
  LightingAccess access(*this);
  kd::UpdateLowLightAndLighting(access);
}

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
  }
}

}  // namespace kd
