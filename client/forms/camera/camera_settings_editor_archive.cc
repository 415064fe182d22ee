// The archive page's actions: the time unit, a chosen or typed frequency, leaving the group, the day times and
// how recording goes on after motion.
#include <cstdint>
#include <limits>

#include "client/core/kd_event_queue.h"
#include "client/core/types/numeric_helpers.h"
#include "client/core/window_helpers.h"
#include "client/forms/camera/camera_settings_editor.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"

namespace kd {
namespace {

constexpr int kReturn = 13;

// As the class library trims: every character up to the blank goes at both ends.
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

void PostDayTimesEnabled(int camera, bool enabled) {
  Event event("kdm_set_camera_property", "cam", std::to_string(camera), 5);
  event.Set("property", std::to_string(static_cast<int>(cmSAVE_TIMES_EN))).Set("value", enabled ? "1" : "0");
  PostEvent(event);
}

}  // namespace

void CameraSettingsEditor::ArchTimeUnitBoxSelect() { FillArchFrequencies(); }

void CameraSettingsEditor::ArchFreqBoxSelect() { ApplyFrequencyItem(controls_["ArchFreqBox"].itemIndex); }

void CameraSettingsEditor::ArchFreqBoxKeyDown(int key) {
  if (key != kReturn) return;
  const auto unit = static_cast<ARCH_TIME_UNIT>(controls_["ArchTimeUnitBox"].itemIndex);
  double typed = 0.0;
  try {
    typed = WStringToDouble(controls_["ArchFreqBox"].text);
  } catch (const EGConvert&) {
    typed = 0.0;  // no number: the stored values come back below
  }
  const double frequency = RoundToStep(typed, 5, 1);
  if (frequency >= 0.5 && ArchUnitMilliseconds.contains(unit)) {
    const auto interval = static_cast<long long>(static_cast<double>(ArchUnitMilliseconds.at(unit)) / frequency);
    // An interval the settings would not take (0.5 a day is two days) is sent nowhere.
    bool fits = true;
    for (const int camera : TargetCameras()) {
      if (!Setup->IsSupported(cmSAVE_INTERVAL, camera)) continue;
      const auto [low, high] = Setup->GetPropertyRange(cmSAVE_INTERVAL, camera);
      fits = fits && interval >= low && interval <= high;
    }
    const bool changed =
        CurrentCamera == 0 || interval != StrToTruncatedInt(Setup->GetCameraProperty(CurrentCamera, cmSAVE_INTERVAL));
    if (fits && changed) {
      SendProperty(cmSAVE_INTERVAL, static_cast<std::int32_t>(interval));
      return;
    }
  }
  ShowNow();
}

void CameraSettingsEditor::GroupBoxArchExit() {
  controls_.SetItemIndex("ArchTimeUnitBox", ArchTimeUnitIndex);
  ShowNow();
}

void CameraSettingsEditor::BtnApplyClick() { ApplyDayTimes(); }

void CameraSettingsEditor::ApplyDayTimes() {
  if (!MayChange("applying day times")) return;
  std::string text = Trimmed(ToUtf8(controls_["EdDayAt"].text));
  if (text.size() % 6 == 5) text += ';';  // the last group typed without its separator
  controls_.SetText("EdDayAt", ToWideChar(text));
  const bool day = controls_["ArchTimeUnitBox"].itemIndex == kDay;
  controls_.SetEnabled("BtnApply", day);
  const bool valid = day && IsValidDayTimes(text);
  // Under "All Cameras" every listed camera takes the times: no loader serves camera 0.
  for (const int camera : TargetCameras()) {
    if (valid) {
      try {
        controls_.SetText("EdDayAt", ToWideChar(Setup->SetCameraProperty(camera, cmSAVE_TIMES, text)));
      } catch (const EKDSetupException& e) {
        PostPrintMessage("[FCameraSetting] day times of camera " + std::to_string(camera) + ": " + e.Message());
        continue;
      }
    }
    PostDayTimesEnabled(camera, valid);
  }
}

// Only the first group is examined, and neither hour nor minute against its range.
bool CameraSettingsEditor::IsValidDayTimes(std::string_view text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return text.size() >= 6 && digit(0) && digit(1) && text[2] == ':' && digit(3) && digit(4) &&
         (text[5] == ';' || text[5] == ',');
}

void CameraSettingsEditor::BoxTimeAfterMotionDetectSelect() {
  const long long milliseconds = 1000LL * StrToInt(ToUtf8(controls_["BoxTimeAfterMotionDetect"].text));
  if (milliseconds < 0 || milliseconds > std::numeric_limits<std::int32_t>::max())
    throw EConvertError("time after motion out of range");
  SendProperty(cmAFTER_MD_TIME_CONTINUE, static_cast<std::int32_t>(milliseconds));
}

void CameraSettingsEditor::BoxFpsAfterMotionDetectSelect() {
  const std::u16string& text = controls_["BoxFpsAfterMotionDetect"].text;
  const long frames = text == u"max" ? 30 : WStringToLong(text, 10);
  if (frames < 1) throw EConvertError("frames per second after motion must be at least 1");
  SendProperty(cmAFTER_MD_STEP, static_cast<std::int32_t>(1000.0 / static_cast<double>(frames) + 0.5));
}

}  // namespace kd
