// The camera property setters: each turns a stored value into registers, library parameters, quality
// steps or loader state. Also the brightness dip and the sensor modes of four-sensor cameras.

#include <array>
#include <cmath>
#include <string>

#include "adapters/camlib/qv0400f.h"
#include "client/acquisition/quality.h"
#include "client/acquisition/qv_loader.h"
#include "client/acquisition/qv_loader_regime.h"
#include "client/core/types/motion_grid.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"

namespace kd {
namespace {

constexpr int kSettersPage = 3;
constexpr std::uint32_t kNewFirmware = 50412;
// Both offsets count from the start of the dip, so the restore must stay the larger one or the
// bright step would come last and remain.
constexpr std::int64_t kPulseUp = 1000;
constexpr std::int64_t kPulseRestore = 2000;

// 8 x 2^(value / 2), rounded: the QV0431's day and night thresholds.
std::uint32_t DayNightThreshold(int value) {
  // The cast cuts off the fraction, so 0.5 is added first: value 3 gives 22.63 and ends as 23,
  // value 2 gives exactly 16.
  return static_cast<std::uint32_t>(8.0 * std::pow(2.0, 0.5 * value) + 0.5);
}

}  // namespace

void QVLoader::SetParameter(int number, std::int32_t value) {
  // The library is always addressed by the first camera, so a parameter set here is not told apart
  // by sensor.
  library_->SetQV0400Parameter(firstCamera_, number, &value);
}

void QVLoader::SetEnabled(int value) {
  if (IsFourSensor()) UpdateSensorModes();
  if (value != 0) {
    Activate();
    return;
  }
  // One sensor switched off does not stop the device: it is deactivated only when no camera of the
  // record is stored as enabled. SetCameraPropertyReal has already stored the new value, so the
  // loop sees it.
  for (int camera = firstCamera_; camera < firstCamera_ + SensorsOfRecord(); ++camera) {
    if (IntProperty(camera, cmENABLED) != 0) return;
  }
  Deactivate();
}

void QVLoader::SetSaveInterval(int value) {
  ArchiveTimer(CurrentCameraNumber()).interval = value;
  if (IsFourSensor()) UpdateSensorModes();
}

void QVLoader::SetSaveMode(int value) {
  // SetMdDevice writes parameters 45 and 46 too, so whichever of the two setters runs last decides
  // them.
  SetParameter(45, value != 0 ? 1 : 0);
  if (Settings()->IsSupported(cmMD_LEVEL_THRESH, camera_)) {
    SetParameter(46, IsMotionRecordingMode(currentSensor_.Get()) ? 1 : 0);
  }
}

void QVLoader::SetBrightness(int value) {
  SetRegisterPage(kSettersPage, false);
  // Shifts the signed level to a positive one: -75 becomes 25 and 75 becomes 175. The lowest
  // level, -100, would give 0 and is written as 1 instead.
  const int level = value + 100;
  SetRegister(static_cast<std::uint8_t>(IsFourSensor() ? 131 + SensorNumber() : 2),
              static_cast<std::uint32_t>(level == 0 ? 1 : level), false);
}

void QVLoader::SetAutoExposition(int value) {
  SetRegisterPage(kSettersPage, false);
  if (IsFourSensor()) {
    // On four-sensor cameras the register number is the sensor number itself, and the whole
    // register is replaced.
    SetRegister(static_cast<std::uint8_t>(SensorNumber()), value != 0 ? 15 : 6, false);
  } else {
    // Bits 0 and 3 are switched together (mask 9); the others are read first and written back
    // unchanged.
    const std::uint32_t current = GetRegister(1, false);
    SetRegister(1, value != 0 ? current | 9u : current & ~9u, false);
  }
  // The dip follows only when the automatic is switched on.
  if (value != 0) PulseBrightness();
}

// The same property lives in three places: a register per sensor on four-sensor cameras, one
// register on page 3 from kNewFirmware on, and one on page 1 before that, where the value is
// shifted by 112. The page must be chosen in each branch before the write.
void QVLoader::SetSharpness(int value) {
  if (IsFourSensor()) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(static_cast<std::uint8_t>(44 + SensorNumber()), static_cast<std::uint32_t>(value), false);
  } else if (camera_.version >= kNewFirmware) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(16, static_cast<std::uint32_t>(value), false);
  } else {
    SetRegisterPage(1, false);
    SetRegister(2, static_cast<std::uint32_t>(value + 112), false);
  }
}

void QVLoader::SetSaturation(int value) {
  if (IsFourSensor()) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(static_cast<std::uint8_t>(40 + SensorNumber()), static_cast<std::uint32_t>(value - 1), false);
  } else if (camera_.version >= kNewFirmware) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(15, static_cast<std::uint32_t>(value - 1), false);
  } else {
    // The older firmware takes no linear scale: value 1 stands for 117, 6 for 69, but 7 for 108.
    // The range check has to come before the table is indexed.
    static constexpr std::array<std::uint32_t, 7> kOld = {117, 101, 93, 85, 77, 69, 108};
    if (value < 1 || value > 7) throw EKDException("[Loader] Saturation value not valid");
    SetRegisterPage(2, false);
    SetRegister(15, kOld[static_cast<std::size_t>(value - 1)], false);
  }
}

void QVLoader::SetBlue(int value) {
  SetRegisterPage(kSettersPage, false);
  // The level is shifted by 128, so a neutral 0 is written as 128 and -10 as 118. Sensor 1 uses
  // register 81.
  SetRegister(static_cast<std::uint8_t>(IsFourSensor() ? 80 + SensorNumber() : 69),
              static_cast<std::uint32_t>(value + 128), false);
}

void QVLoader::SetRed(int value) {
  SetRegisterPage(kSettersPage, false);
  SetRegister(static_cast<std::uint8_t>(IsFourSensor() ? 76 + SensorNumber() : 68),
              static_cast<std::uint32_t>(value + 128), false);
}

void QVLoader::SetSpeed(int value) {
  SaveInfo& timer = LiveTimer(CurrentCameraNumber());
  // A higher speed means a shorter wait: 0 gives 1000, 19 gives 50 and 20 gives 0. An interval of
  // 0 takes the direct path below, without the timer step of 15.
  timer.interval = (20 - value) * 50;
  if (timer.interval != 0) {
    SetInterval(15);
  } else {
    SetIntervalDirect(0);
  }
}

void QVLoader::SetIllumination(int value) {
  SetRegisterPage(kSettersPage, false);
  SetRegister(static_cast<std::uint8_t>(IsFourSensor() ? 52 + SensorNumber() : 38), static_cast<std::uint32_t>(value),
              false);
}

void QVLoader::SetLighting(int value) {
  // The lighting update takes no level as an argument and reads properties through its adapter, so
  // the value has to be in the settings before it runs.
  Settings()->SetCameraProperty(CurrentCameraNumber(), cmLIGHTING, std::to_string(value));
  UpdateLowLightAndLighting();
  PulseBrightness();
}

void QVLoader::SetLightFix(int value) {
  Settings()->SetCameraProperty(CurrentCameraNumber(), cmLIGHTFIX, std::to_string(value));
  UpdateLowLightAndLighting();
  PulseBrightness();
}

void QVLoader::SetQualityFull(int value) {
  // Four-sensor cameras hold the step in one register for all sensors. For the others it stays in
  // the loader's quality table, under the regime number that RegimeFromResolution also uses.
  if (IsFourSensor()) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(237, static_cast<std::uint32_t>(value), false);
  } else {
    quality_->SetStep(IMAGE_REGIME{1}, value);
  }
}

void QVLoader::SetQualityHalf(int value) {
  if (IsFourSensor()) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(238, static_cast<std::uint32_t>(value), false);
  } else {
    quality_->SetStep(IMAGE_REGIME{2}, value);
  }
}

void QVLoader::SetQualityZoom(int value) {
  if (IsFourSensor()) {
    SetRegisterPage(kSettersPage, false);
    SetRegister(239, static_cast<std::uint32_t>(value), false);
  } else {
    quality_->SetStep(IMAGE_REGIME{5}, value);
  }
}

void QVLoader::CamMode(int value) {
  if (camera_.model == 6) {
    // Each row holds the values for registers 7, 90, 11 and 89, in that order.
    static constexpr std::array<std::array<std::uint32_t, 4>, 5> kModes = {
        {{1, 1, 1, 1}, {8, 8, 1, 1}, {8, 8, 4, 2}, {20, 20, 4, 2}, {50, 50, 4, 4}}};
    // On model 6 a mode outside 0 to 4 writes no registers but the steps after it still run; the
    // other models throw for it.
    if (value >= 0 && value <= 4) {
      const auto& row = kModes[static_cast<std::size_t>(value)];
      SetRegisterPage(kSettersPage, false);
      SetRegister(7, row[0], false);
      SetRegister(90, row[1], false);
      SetRegister(11, row[2], false);
      SetRegister(89, row[3], false);
    }
    // A stored night trigger above its range is pulled down to the upper end. Going through
    // SetCameraProperty also stores and announces the new value and runs its setter.
    const int upper = Settings()->GetPropertyRange(cmDAY_NIGHT_TRIGGER_NIGHT, camera_).second;
    if (IntProperty(CurrentCameraNumber(), cmDAY_NIGHT_TRIGGER_NIGHT) > upper) {
      SetCameraProperty(cmDAY_NIGHT_TRIGGER_NIGHT, upper);
    }
  } else {
    static constexpr std::array<std::array<std::uint32_t, 3>, 5> kModes = {
        {{1, 1, 20}, {8, 1, 20}, {8, 2, 20}, {20, 4, 5}, {50, 4, 5}}};
    if (value < 0 || value > 4) throw EKDException(GetClassName() + "::CamMode input value is not valid");
    const int sensor = currentSensor_.Get();
    // Three registers per sensor on four-sensor cameras: sensor 2 uses 18, 30 and 38. Their order
    // matches the columns of kModes.
    const std::array<int, 3> registers =
        IsFourSensor() ? std::array<int, 3>{16 + sensor, 28 + sensor, 36 + sensor} : std::array<int, 3>{7, 11, 13};
    SetRegisterPage(kSettersPage, false);
    for (std::size_t i = 0; i < 3; ++i) {
      SetRegister(static_cast<std::uint8_t>(registers[i]), kModes[static_cast<std::size_t>(value)][i], false);
    }
  }
  UpdateLowLightAndLighting();
  PulseBrightness();
}

void QVLoader::SetRoll(int value) {
  if (IsFourSensor()) {
    std::uint32_t mask = 0;
    if (camera_.model == 9) {
      // Model 9 has one roll for the whole device, taken from its first camera. SensorNumber and
      // SensorNumberOfCamera read roll_, so from here on they map sensors by the new roll.
      roll_ = IntProperty(firstCamera_, cmROLL) != 0 ? 1 : 0;
      mask = roll_ == 0 ? 3 : 12;
    } else {
      for (int k = 0; k < 4; ++k) {
        // Bit k stands for camera firstCamera_ + k: a roll on the first and third gives mask 5.
        // All four are read again because the register holds them together.
        if (IntProperty(firstCamera_ + k, cmROLL) != 0) mask |= 1u << k;
      }
    }
    SetRegisterPage(kSettersPage, false);
    SetRegister(236, mask, true);
    SetRegister(86, 1, true);
  } else if (camera_.version >= kNewFirmware) {
    SetRegisterPage(kSettersPage, false);
    const std::uint32_t current = GetRegister(17, false);
    // Only bit 0 belongs to the roll; the rest of the register is kept.
    SetRegister(17, value != 0 ? current | 1u : current & ~1u, false);
    // Versions from kNewFirmware up to 51718 need the registers of the older layout written as
    // well.
    if (camera_.version < 51719) WriteRollRegisters(value);
  } else {
    const bool generic = camera_.model == 3;
    SetRegisterPage(4, false);
    SetRegister(32, value == 0 ? (generic ? 4357 : 1) : (generic ? 53509 : 49152), false);
    SetRegisterPage(1, false);
    SetRegister(1, value == 0 ? 6 : 0, false);
  }
}

// Register numbers count within the page chosen last, so every group here selects its page first
// and the order of the lines must stay.
void QVLoader::WriteRollRegisters(int roll) {
  const bool rolled = roll != 0;
  SetRegisterPage(1, false);
  SetRegister(1, rolled ? 0 : 6, false);
  if (camera_.model == 4) {
    SetRegisterPage(kSettersPage, false);
    // Both readings come from page 3 and both must be high enough before the three extra registers
    // of model 4 are written.
    if (GetRegister(123, false) >= 51617 && GetRegister(120, false) >= 50614) {
      SetRegisterPage(4, false);
      SetRegister(30, rolled ? 32832 : 32960, false);
      SetRegister(5, rolled ? 35 : 16, false);
      SetRegisterPage(2, false);
      SetRegister(24, rolled ? 16 : 176, false);
    }
  }
  // Chosen anew because the block above may have left page 2 or 3 in force.
  SetRegisterPage(4, false);
  if (camera_.model == 4) {
    SetRegister(32, rolled ? 53509 : 4357, false);
  } else {
    SetRegister(32, rolled ? 49152 : 1, false);
  }
}

void QVLoader::SetIrisEnabled(int value) { SetParameter(14, value); }
void QVLoader::SetIrisSpeed(int value) { SetParameter(15, value); }
void QVLoader::SetIrisGain(int value) { SetParameter(16, value); }
void QVLoader::SetIrisRepositionFStops(int value) { SetParameter(17, value); }
void QVLoader::SetIrisRepositionFStopsMin(int value) { SetParameter(18, value); }
void QVLoader::SetIrisRepositionPeriod(int value) { SetParameter(19, value); }
void QVLoader::SetIrisRepositionStablePeriod(int value) { SetParameter(20, value); }

void QVLoader::SetIrisRepositionEnabled(int value) {
  SetRegisterPage(kSettersPage, false);
  // Two settings share this register: an enabled iris adds 3 and repositioning adds 4, so both
  // together give 7.
  SetRegister(81, static_cast<std::uint32_t>(3 * IntProperty(CurrentCameraNumber(), cmIRIS_ENABLED) + 4 * value),
              false);
}

void QVLoader::SetLens(int value) {
  int lens = IntProperty(CurrentCameraNumber(), cmLENS);
  // A stored lens that is not present is replaced by lens 0 in the settings, so the choice does
  // not come back at the next attach.
  if (!lenses_->IsPresent(lens)) {
    Settings()->SetCameraProperty(CurrentCameraNumber(), cmLENS, "0");
    lens = 0;
  } else {
    lens = value;
  }
  for (const CAMERA_PROPERTY property : {cmIRIS_SPEED, cmIRIS_REPOSITION_F_STOPS, cmIRIS_REPOSITION_F_STOPS_MIN}) {
    // The lens brings its own iris values: each one overwrites the camera's stored property, runs
    // its setter and is announced.
    SetCameraProperty(property, StrToTruncatedInt(lenses_->GetProperty(lens, property)));
  }
}

void QVLoader::SetDayNightMode(int value) {
  if (camera_.model == 6) {
    SetParameter(21, value);
  } else {
    SetRegisterPage(kSettersPage, false);
    SetRegister(64, static_cast<std::uint32_t>(value), false);
  }
}

// Model 6 takes the threshold on an exponential scale in register 85, where two steps double it;
// other models get the value as it is.
void QVLoader::SetDayNightTriggerNight(int value) {
  SetRegisterPage(kSettersPage, false);
  if (camera_.model == 6) {
    SetRegister(85, DayNightThreshold(value), false);
  } else {
    SetRegister(62, static_cast<std::uint32_t>(value), false);
  }
}

void QVLoader::SetDayNightTriggerDay(int value) {
  SetRegisterPage(kSettersPage, false);
  if (camera_.model == 6) {
    SetRegister(96, DayNightThreshold(value), false);
  } else {
    SetRegister(63, static_cast<std::uint32_t>(value), false);
  }
}

void QVLoader::SetSaveEnabled(int value) {
  ArchiveTimer(CurrentCameraNumber()).enabled = value;
  if (IsFourSensor()) UpdateSensorModes();
}

void QVLoader::SetMdDevice(int value) {
  // Cameras whose range for this property ends below 1 offer no device to choose, and nothing is
  // written for them.
  if (Settings()->GetPropertyRange(cmMD_DEVICE, camera_).second < 1) return;
  SetParameter(45, value);
  SetParameter(46, IsMotionRecordingMode(currentSensor_.Get()) ? 1 : 0);
  if (value != 0) {
    SetParameter(48, 64);
    // The matrix is written along with the device, from the stored text, so switching it on needs
    // no separate matrix event.
    WriteMdMatrix(Property(CurrentCameraNumber(), cmMD_MATRIX));
  }
}

void QVLoader::SetMdLevelThresh(int value) { SetParameter(47, value); }

// Goes to no register: the threshold stays in the loader, and only its low byte is kept.
void QVLoader::SetMdCountSensitivity(int value) { mdThreshold_ = static_cast<std::uint8_t>(value & 0xFF); }

void QVLoader::SetMdZoneSize(int value) {
  const int camera = CurrentCameraNumber();
  const int size = IntProperty(camera, cmMD_ZONE_SIZE);
  const IntSize grid = MdZoneGrid(size);
  // A zone of the new size holds size * size cells, so the stored count may not exceed that: size
  // 4 caps it at 16. The top sensitivity is capped below in the same way by the number of zones in
  // the grid. Both are corrected before the new size goes to the library.
  if (IntProperty(camera, cmMD_COUNT_SENSITIVITY) > size * size) SetCameraProperty(cmMD_COUNT_SENSITIVITY, size * size);
  const int zones = grid.width * grid.height;
  if (IntProperty(camera, cmMD_TOP_SENSITIVITY) > zones) SetCameraProperty(cmMD_TOP_SENSITIVITY, zones);
  SetParameter(49, value);
}

void QVLoader::SetMdTopSensitivity(int value) {
  SetRegisterPage(kSettersPage, false);
  const std::uint32_t current = GetRegister(111, false);
  // The value takes the upper bits and the low byte stays as read: value 3 over a register holding
  // 0x0105 gives 768 + 5 = 773.
  SetRegister(111, static_cast<std::uint32_t>(value) * 256u + (current & 0xFFu), false);
}

void QVLoader::WriteMdMatrix(const std::string& text) {
  // Text of the wrong form leaves the registers alone; the check must come first, as the substr
  // calls below count on 16 digits.
  if (!IsValidHexMatrix(8, 8, text)) return;
  SetRegisterPage(kSettersPage, false);
  for (std::size_t group = 0; group < 4; ++group) {
    // The 64 cells are 16 hex digits, sent as four words of four digits to registers 33 to 36.
    const auto word = static_cast<std::uint32_t>(StrToIntAnyBase("0x" + text.substr(group * 4, 4)));
    std::uint32_t reversed = 0;
    for (int bit = 0; bit < 16; ++bit) {
      // The camera wants the bits in mirrored order: 0x8000 in the text is written as 0x0001.
      if ((word >> bit) & 1u) reversed |= 1u << (15 - bit);
    }
    SetRegister(static_cast<std::uint8_t>(33 + group), reversed, false);
  }
}

void QVLoader::OnChangeMdMatrix(Event& event) {
  // Changes for a camera other than the current one are ignored. The matrix itself is read from
  // the settings, not from the event, so it must be stored before the event is sent.
  if (StrToTruncatedInt(event.Get("cam")) != CurrentCameraNumber()) return;
  WriteMdMatrix(Property(CurrentCameraNumber(), cmMD_MATRIX));
}

void QVLoader::SetRepeatTimeout(int value) {
  // Timeout and packets share one register, so each of the two setters takes the other's part from
  // the settings.
  WriteRepeatSettings(IntProperty(CurrentCameraNumber(), CAMERA_PROPERTY{65}), value);
}

void QVLoader::SetRepeatPackets(int value) {
  WriteRepeatSettings(value, IntProperty(CurrentCameraNumber(), CAMERA_PROPERTY{64}));
}

void QVLoader::WriteRepeatSettings(int packets, int timeout) {
  SetRegisterPage(kSettersPage, false);
  // The timeout is counted in tens and cut to 11 bits, with the packets above it from bit 12: 2
  // packets and a timeout of 500 give 8192 + 50 = 8242. A timeout of 20480 would wrap to 0.
  const std::uint32_t ticks = static_cast<std::uint32_t>(timeout / 10) & 0x7FFu;
  SetRegister(IsFourSensor() ? 96 : 79, static_cast<std::uint32_t>(packets) * 4096u + ticks, false);
}

// The argument is not used: the value is already stored, where the lighting update can read it.
void QVLoader::SetShortExposures(int) {
  UpdateLowLightAndLighting();
  PulseBrightness();
}

void QVLoader::SetScEnabled(int value) {
  library_->SetSingleCapture(firstCamera_, value);
  RefreshSingleCaptureState();
}

void QVLoader::SetScAllowTimestamp(int value) { timeStampAllowed_ = value != 0; }

void QVLoader::SetSaveTimesEnabled(int value) {
  ParseSaveTimes(value != 0 ? Property(CurrentCameraNumber(), cmSAVE_TIMES) : "", ArchiveTimer(CurrentCameraNumber()));
}

void QVLoader::ParseSaveTimes(const std::string& text, SaveInfo& timer) {
  timer.count = 0;
  if (text == "0") return;
  // Each entry is five characters plus one separator, hence the step of 6: "08:30,17:45" gives
  // 8:30 and 17:45. The first test keeps the unsigned subtraction from wrapping once the position
  // has passed the end; an incomplete tail is dropped, and no more than 48 times are kept.
  for (std::size_t at = 0; at < text.size() && text.size() - at >= 5 && timer.count < 48; at += 6) {
    int hour = (text[at] - '0') * 10 + (text[at + 1] - '0');
    int minute = (text[at + 3] - '0') * 10 + (text[at + 4] - '0');
    // An hour or minute out of range becomes 0 and the entry still counts: "99:30" is kept as
    // 0:30.
    if (hour < 0 || hour > 23) hour = 0;
    if (minute < 0 || minute > 59) minute = 0;
    timer.hours[static_cast<std::size_t>(timer.count)] = hour;
    timer.minutes[static_cast<std::size_t>(timer.count)] = minute;
    ++timer.count;
  }
}

// --- The brightness dip -------------------------------------------------------------------------------------

void QVLoader::PulseBrightness() {
  // SetBrightness writes registers only, so the settings keep the user's level all through the
  // dip, and the restore task can read it there.
  savedBrightness_ = IntProperty(CurrentCameraNumber(), cmBRIGHTNESS);
  SetBrightness(-75);
  // The sensor travels with both tasks, because another one may be current by the time they run.
  const int sensor = currentSensor_.Get();
  AddSuspendedTask(sensor, Ticks() + kPulseUp, &QVLoader::BrightnessUpTask);
  AddSuspendedTask(sensor, Ticks() + kPulseRestore, &QVLoader::BrightnessRestoreTask);
}

void QVLoader::BrightnessUpTask(int sensor) {
  // The task acts on the sensor that started the dip, and that sensor stays the current one
  // afterwards.
  if (IsFourSensor() && sensor >= 1 && sensor <= 4) currentSensor_.Set(sensor);
  SetBrightness(75);
}

void QVLoader::BrightnessRestoreTask(int sensor) {
  if (IsFourSensor() && sensor >= 1 && sensor <= 4) currentSensor_.Set(sensor);
  // The level stored now, so a brightness set during the dip is kept; the one read at the dip's start only
  // stands in for a hand-edited text that does not read as a number.
  int level = savedBrightness_;
  try {
    level = IntProperty(CurrentCameraNumber(), cmBRIGHTNESS);
  } catch (const EConvertError&) {
  }
  // Ends the dip with a level that fits the settings as they are now, not as they were when it
  // began.
  SetBrightness(level);
}

// --- Sensor modes of four-sensor cameras --------------------------------------------------------------------

void QVLoader::UpdateSensorModes() {
  // The order of the tests is the priority: remote viewers need all cameras whatever the local
  // display does, then an idle display counts, and only then the regime. Regime 4 falls to the
  // default and leaves the sensor registers as they are.
  if (remoteViewers_ != 0) {
    ApplyAllCamerasSensorModes();
    return;
  }
  if (idle_) {
    ApplyIdleSensorModes();
    return;
  }
  switch (regime_->Effective()) {
    case 0:
      ApplyIdleSensorModes();
      break;
    case 1:
    case 5:
      ApplySingleCameraSensorModes();
      break;
    case 2:
      ApplyAllCamerasSensorModes();
      break;
    default:
      break;
  }
}

void QVLoader::ApplyIdleSensorModes() {
  int mask = 0;
  for (int k = 0; k < 4; ++k) {
    const int camera = firstCamera_ + k;
    // Zooms are kept by sensor number after the roll, while the mask counts cameras, so the camera
    // is translated before the lookup.
    const bool zoomed = sensorZoom_.count(SensorNumberOfCamera(camera)) != 0;
    // With nothing to show live, an enabled sensor runs only if it records or has a zoom window:
    // the first and third recording give mask 5.
    if (IntProperty(camera, cmENABLED) != 0 && (IntProperty(camera, cmSAVE_ENABLED) != 0 || zoomed)) mask |= 1 << k;
  }
  SetRegisterPage(kSettersPage, false);
  SetRegister(240, 0, false);
  SetFullResolutionMask(mask);
  SetSensorMask(mask);
}

void QVLoader::ApplyAllCamerasSensorModes() {
  // A sensor that records stays in the rotation at full resolution whatever the grid shows: only full images
  // are recorded, and a camera told to decimate sends none of them. The live view then shows the full images
  // decoded at half scale (the full-resolution event).
  bool saving = false;
  int mask = 0;
  for (int k = 0; k < 4; ++k) {
    const int camera = firstCamera_ + k;
    const bool records = IntProperty(camera, cmSAVE_ENABLED) != 0;
    saving = saving || records;
    if (IntProperty(camera, cmENABLED) != 0 && (visible_[camera] || records)) mask |= 1 << k;
  }
  SetRegisterPage(kSettersPage, false);
  SetRegister(240, 0, false);
  // One recording sensor is enough to put all four at full resolution; the event below tells the
  // display side the same.
  SetFullResolutionMask(saving ? 15 : 0);
  Event full("kdm_0860_full_res_enabled_on_all_cameras_mode", 5);
  full.Set("cam", std::to_string(firstCamera_));
  full.Set("enabled", saving ? "1" : "0");
  SendEvent(full);
  SetSensorMask(mask);
}

void QVLoader::ApplySingleCameraSensorModes() {
  // If the enlarged camera belongs to another device this is 0, which makes the number below
  // firstCamera_ - 1, and that matches none of the four.
  const int big_sensor = IsOwnCamera(bigCamera_) ? bigCamera_ - firstCamera_ + 1 : 0;
  const int big = firstCamera_ + big_sensor - 1;
  int full = 0;
  int active = 0;
  for (int k = 0; k < 4; ++k) {
    const int camera = firstCamera_ + k;
    const bool full_bit = IntProperty(camera, cmSAVE_ENABLED) != 0 || camera == big;
    const bool zoomed = sensorZoom_.count(SensorNumberOfCamera(camera)) != 0;
    if (full_bit) full |= 1 << k;
    // A zoom window keeps its sensor active by itself, even one stored as disabled; otherwise the
    // sensor must be enabled and either record or be the big one.
    if ((IntProperty(camera, cmENABLED) != 0 && full_bit) || zoomed) active |= 1 << k;
  }
  SetRegisterPage(kSettersPage, false);
  SetRegister(240, 0, false);
  SetSensorMask(active);
  SetFullResolutionMask(full);
}

void QVLoader::SetFullResolutionMask(int mask) { SetLowBits(209, mask); }
void QVLoader::SetSensorMask(int mask) { SetLowBits(208, mask); }

void QVLoader::SetLowBits(std::uint8_t reg, int mask) {
  SetRegisterPage(kSettersPage, false);
  const std::uint32_t current = GetRegister(reg, false);
  // Replaces the low four bits, one per sensor, and keeps the rest: 0xA3 with mask 5 becomes 0xA5.
  SetRegister(reg, (current & ~0x0Fu) | (static_cast<std::uint32_t>(mask) & 0x0Fu), false);
}

}  // namespace kd
