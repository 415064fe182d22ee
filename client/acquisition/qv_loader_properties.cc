// Camera property application: the setter table, the property events, the re-application after an
// attach, and the loader's side of the lighting update.

#include <algorithm>
#include <string>

#include "client/acquisition/lighting_update.h"
#include "client/acquisition/qv_loader.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"

namespace kd {
namespace {

// Cuts spaces and tabs off both ends without copying: the result points into the caller's
// characters, so that string must outlive it. Text of blanks alone gives an empty view, and the
// early return also keeps npos out of the length sum below.
std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// What the lighting update reads and writes of the loader.
class QVLoader::LightingAdapter final : public LightingContext {
 public:
  // Keeps only a reference to the loader, so an adapter must not outlive it;
  // UpdateLowLightAndLighting makes one on the stack for each run.
  explicit LightingAdapter(QVLoader& loader) : loader_(loader) {}
  std::string GetCameraProperty(std::int32_t camera, CAMERA_PROPERTY property) override {
    return loader_.Property(camera, property);
  }
  void SetRegisterPage(int page, bool force) override { loader_.SetRegisterPage(page, force); }
  void SetRegister(int reg, std::int32_t value, bool force) override {
    // The register number is cut to eight bits, and a negative value goes on as its 32-bit two's
    // complement pattern.
    loader_.SetRegister(static_cast<std::uint8_t>(reg), static_cast<std::uint32_t>(value), force);
  }
  void Print(const std::string& text) override { loader_.Mailbox().Print(text); }
  CAMERA_MODEL Model() const override { return loader_.camera_.model; }
  std::int32_t FirstCamera() const override { return loader_.firstCamera_; }
  std::int32_t CurrentCamera() const override { return loader_.CurrentCameraNumber(); }
  std::int32_t SensorRectWidth() const override { return loader_.sensorRect_[2]; }
  std::int32_t LastWindowWidth() const override { return loader_.lastWindowWidth_; }
  int Roll() const override { return loader_.roll_; }
  bool Verbose() const override { return loader_.verbose_; }

 private:
  QVLoader& loader_;
};

void QVLoader::UpdateLowLightAndLighting() {
  LightingAdapter adapter(*this);
  // The kd:: is needed: inside this member the bare name would find the member itself, which takes
  // no argument, and not the free function.
  kd::UpdateLowLightAndLighting(adapter);
}

// A property needs an entry here to have any effect: OnSetCameraProperty and SetCameraPropertyReal
// return early for one that is missing, before its value is even stored. The two loops that apply
// defaults and stored values also walk this table.
void QVLoader::FillSetterTable() {
  setters_ = {
      {cmENABLED, &QVLoader::SetEnabled},
      {cmSAVE_INTERVAL, &QVLoader::SetSaveInterval},
      {cmSAVE_MODE, &QVLoader::SetSaveMode},
      {cmBRIGHTNESS, &QVLoader::SetBrightness},
      {cmAUTO_EXPOSITION, &QVLoader::SetAutoExposition},
      {cmSHARPNESS, &QVLoader::SetSharpness},
      {cmSATURATION, &QVLoader::SetSaturation},
      {cmBLUE, &QVLoader::SetBlue},
      {cmRED, &QVLoader::SetRed},
      {cmSPEED, &QVLoader::SetSpeed},
      {cmILLUMINATION, &QVLoader::SetIllumination},
      {cmLIGHTING, &QVLoader::SetLighting},
      {cmLIGHTFIX, &QVLoader::SetLightFix},
      {cmQUALITY_FULL, &QVLoader::SetQualityFull},
      {cmQUALITY_HALF, &QVLoader::SetQualityHalf},
      {cmQUALITY_ZOOM, &QVLoader::SetQualityZoom},
      {cmIMAGE_WIDTH_SIZE, &QVLoader::SetImageWidthSize},
      {cmIMAGE_HEIGHT_SIZE, &QVLoader::SetImageHeightSize},
      {cmWRITE_SENSOR_GEOMETRY, &QVLoader::SetWriteSensorGeometry},
      {cmLOW_LIGHT, &QVLoader::CamMode},
      {cmROLL, &QVLoader::SetRoll},
      {cmIRIS_ENABLED, &QVLoader::SetIrisEnabled},
      {cmIRIS_SPEED, &QVLoader::SetIrisSpeed},
      {cmIRIS_GAIN, &QVLoader::SetIrisGain},
      {cmIRIS_PEROSITION_ENABLED, &QVLoader::SetIrisRepositionEnabled},
      {cmIRIS_REPOSITION_F_STOPS, &QVLoader::SetIrisRepositionFStops},
      {cmIRIS_REPOSITION_F_STOPS_MIN, &QVLoader::SetIrisRepositionFStopsMin},
      {cmIRIS_REPOSITION_PERIOD, &QVLoader::SetIrisRepositionPeriod},
      {cmIRIS_REPOSITION_STABLE_PERIOD, &QVLoader::SetIrisRepositionStablePeriod},
      {cmLENS, &QVLoader::SetLens},
      {cmDAY_NIGHT_MODE, &QVLoader::SetDayNightMode},
      {cmDAY_NIGHT_TRIGGER_NIGHT, &QVLoader::SetDayNightTriggerNight},
      {cmDAY_NIGHT_TRIGGER_DAY, &QVLoader::SetDayNightTriggerDay},
      {cmSAVE_ENABLED, &QVLoader::SetSaveEnabled},
      {cmMD_DEVICE, &QVLoader::SetMdDevice},
      {cmMD_LEVEL_THRESH, &QVLoader::SetMdLevelThresh},
      {cmMD_COUNT_SENSITIVITY, &QVLoader::SetMdCountSensitivity},
      {cmMD_ZONE_SIZE, &QVLoader::SetMdZoneSize},
      {cmMD_TOP_SENSITIVITY, &QVLoader::SetMdTopSensitivity},
      {cmAFTER_MD_TIME_CONTINUE, &QVLoader::SetAfterMdTimeContinue},
      {cmAFTER_MD_STEP, &QVLoader::SetAfterMdStep},
      {CAMERA_PROPERTY{64}, &QVLoader::SetRepeatTimeout},
      {CAMERA_PROPERTY{65}, &QVLoader::SetRepeatPackets},
      {CAMERA_PROPERTY{66}, &QVLoader::SetShortExposures},
      {CAMERA_PROPERTY{67}, &QVLoader::SetScEnabled},
      {CAMERA_PROPERTY{68}, &QVLoader::SetScAllowTimestamp},
      {cmSAVE_TIMES_EN, &QVLoader::SetSaveTimesEnabled},
  };
}

std::size_t QVLoader::SetterCount() const { return setters_.size(); }
bool QVLoader::HasSetter(CAMERA_PROPERTY property) const { return setters_.count(property) != 0; }

void QVLoader::OnSetCameraProperty(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  // While the version is still 0 the event is dropped whole: nothing is stored and no answer is
  // sent.
  if (camera_.version == 0) return;
  if (!IsOwnCamera(camera)) return;
  // Sensors count from 1: with firstCamera_ 5, camera 6 becomes sensor 2. The choice stays in
  // force after this handler returns.
  currentSensor_.Set(camera - firstCamera_ + 1);
  // Just the low byte of the number counts, so 320 would be taken as 64.
  const auto property = static_cast<CAMERA_PROPERTY>(StrToTruncatedInt(event.Get("property")) & 0xFF);
  if (verbose_) Mailbox().Print("OnSetCameraProperty, property num " + std::to_string(property));
  if (setters_.count(property) == 0) return;
  std::string& text = event.Get("value");
  // The text is held by reference, so the default also replaces the word in the event itself.
  if (text == "default") text = Settings()->GetPropertyDefault(property, camera_);
  // Choosing an interval while saving is off switches saving on first, through the same store,
  // apply and announce path as a change made by hand.
  if (property == cmSAVE_INTERVAL && IntProperty(CurrentCameraNumber(), cmSAVE_ENABLED) == 0) {
    SetCameraProperty(cmSAVE_ENABLED, 1);
  }
  // Numbers are read in the C locale: a decimal comma stands for the point.
  std::string number = text;
  std::replace(number.begin(), number.end(), ',', '.');
  SetCameraProperty(property, StrToTruncatedInt(TrimBlanks(number)));
}

// Puts back the default of each property that has a setter and that the camera supports. Every
// value takes the full path of SetCameraProperty, so it is stored, applied and announced one by
// one; an exception ends the loop and leaves the remaining properties as they were.
void QVLoader::OnSetDefaultCameraProperties(Event& event) {
  const int camera = StrToTruncatedInt(event.Get("cam"));
  if (!IsOwnCamera(camera)) return;
  currentSensor_.Set(camera - firstCamera_ + 1);
  for (const auto& [property, setter] : setters_) {
    if (!Settings()->IsSupported(property, camera_)) continue;
    SetCameraProperty(property, StrToTruncatedInt(Settings()->GetPropertyDefault(property, camera_)));
  }
}

void QVLoader::SetCameraProperty(CAMERA_PROPERTY property, int value) {
  // The fan-out below moves the current sensor, so it is noted here and put back on both ways out.
  // Setters that call SetCameraProperty themselves, such as SetLens, rely on this.
  const int remembered = currentSensor_.Get();
  // Window sizes on four-sensor cameras and the roll on model 9 hold for the whole device, so one
  // change is repeated for each sensor of the record.
  const bool every_sensor = (IsFourSensor() && (property == cmIMAGE_WIDTH_SIZE || property == cmIMAGE_HEIGHT_SIZE)) ||
                            (camera_.model == 9 && property == cmROLL);
  try {
    if (every_sensor) {
      for (int sensor = 1; sensor <= SensorsOfRecord(); ++sensor) {
        currentSensor_.Set(sensor);
        SetCameraPropertyReal(property, value);
      }
    } else {
      SetCameraPropertyReal(property, value);
    }
  } catch (...) {
    // Without this, an error in the middle of the loop would leave later calls working on the
    // sensor where it stopped.
    currentSensor_.Set(remembered);
    throw;
  }
  currentSensor_.Set(remembered);
}

// Works in three steps: the settings store the value, the setter applies what they gave back, and
// an event tells of the change. Setters can therefore read their own property from the settings
// and find the new value there.
void QVLoader::SetCameraPropertyReal(CAMERA_PROPERTY property, int value) {
  const auto found = setters_.find(property);
  if (found == setters_.end() || !Settings()->IsSupported(property, camera_)) return;
  const int camera = CurrentCameraNumber();
  const auto report = [this](const std::string& text) {
    Mailbox().Print(text);
    LogLine(text);
  };
  try {
    try {
      int fitted = value;
      if (property == cmIMAGE_WIDTH_SIZE || property == cmIMAGE_HEIGHT_SIZE) {
        // A window size is fitted before it is stored, so the settings and the setter both see the
        // fitted number and not the requested one.
        fitted = static_cast<int>(FitWindowValue(property, static_cast<std::uint32_t>(value)));
      }
      const std::string stored = Settings()->SetCameraProperty(camera, property, std::to_string(fitted));
      // The setter gets the text the settings returned, which may differ from the value passed in.
      const int applied = StrToTruncatedInt(stored);
      (this->*found->second)(applied);
      if (verbose_) Mailbox().Print("SetCameraPropertyReal, " + std::to_string(applied));
    } catch (const EKDSetupException& e) {
      // A refused value reaches no setter, but the windows are still told to read the stored one again.
      Mailbox().Print(e.Message());
    }
    // For a property common to all sensors the setter has run once, for the current camera; the
    // others only get the stored value copied and an event of their own.
    const bool common = commonSensorProperties_.count(property) != 0;
    const int first = common ? firstCamera_ : camera;
    const int last = common ? firstCamera_ + SensorsOfRecord() - 1 : camera;
    for (int other = first; other <= last; ++other) {
      // The value is read back from the settings, so after a refusal the other cameras get the one
      // still stored.
      if (other != camera) Settings()->SetCameraProperty(other, property, Property(camera, property));
      Event updated("kdm_camera_property_updated", 5);
      updated.Set("property", std::to_string(property));
      updated.Set("cam", std::to_string(other));
      SendEvent(updated);
    }
  } catch (const Exception& e) {
    report(e.Message());
    // Thrown on after being reported, so that SetCameraProperty can restore the sensor. Errors
    // that come this way from the inner block have skipped the events.
    throw;
  } catch (const std::exception& e) {
    report(e.what());
    throw;
  }
}

void QVLoader::ApplyStoredProperties() {
  for (const auto& [property, setter] : setters_) {
    // Asked before each property, so a loader that is being stopped does not work through the rest
    // of the table.
    if (IsTerminated()) return;
    // Properties without an ini key are passed over, as are those the camera does not support.
    if (!Settings()->IsSupported(property, camera_) || !KDSetup::HasIniKey(property)) continue;
    SetCameraProperty(property, IntProperty(CurrentCameraNumber(), property));
  }
}

// On model 9 the roll changes which physical sensor stands behind a position, so register numbers
// are built from this result; other models use the position as it is.
int QVLoader::SensorNumber() const {
  const int sensor = currentSensor_.Get();
  return camera_.model == 9 ? SensorAfterRoll(sensor, roll_) : sensor;
}

int QVLoader::SensorNumberOfCamera(int camera) const {
  // The first camera of the record has position 1.
  const int position = camera - firstCamera_ + 1;
  return camera_.model == 9 ? SensorAfterRoll(position, roll_) : position;
}

}  // namespace kd
