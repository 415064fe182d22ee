// The editor's image window, size presets, low light, network repeat, single capture, refresh and minimum free
// disk space handlers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "client/core/kd_event_queue.h"
#include "client/core/types/numeric_helpers.h"
#include "client/core/window_helpers.h"
#include "client/forms/camera/camera_settings_editor.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"

namespace kd {
namespace {

// Takes what the operator typed, picked or clicked in the editor and passes it on as camera
// properties, posted events or stored settings. Handlers with an index or a checked state write it
// back to their control first, and most sending steps then run through Act under a control's name.
// Centring the window works differently: it reads the range of one camera at a time from Setup and
// sends to that camera directly. A CurrentCamera of 0 stands for all listed cameras, so centring
// then loops over CameraEntries.
constexpr signed char kImagePriority = 5;
constexpr int kReturnKey = 13;
constexpr CAMERA_PROPERTY kRepeatTimeout{64};
constexpr CAMERA_PROPERTY kRepeatPackets{65};
constexpr CAMERA_PROPERTY kShortExposures{66};
constexpr CAMERA_PROPERTY kSingleCapture{67};
constexpr CAMERA_PROPERTY kPhotoTimestamp{68};
constexpr int kMinimumFreeSpace = 10;  // gigabytes
constexpr int kWindowAlignment = 32;   // the left and top edges of a centred window

// Both halves of an image window value are unsigned 16-bit numbers; the value leaves as a signed 32-bit text.
std::int32_t PackWindow(int length, int start) {
  // The length goes in the high half and the start in the low half; the masks keep one from
  // spilling into the other. Length 1280 with start 320 gives 1280 * 65536 + 320 = 83886400.
  const std::uint32_t packed =
      (static_cast<std::uint32_t>(length) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(start) & 0xFFFF);
  // A length of 32768 or more sets the top bit and makes the result negative, so whoever unpacks
  // it must cast to unsigned before shifting, as TntButton1Click does.
  return static_cast<std::int32_t>(packed);
}

// The start of a window of that length centred in the extent the property's range gives, aligned down.
int CenteredStart(std::pair<std::int32_t, std::int32_t> range, int length) {
  // The ends of the range are packed like the values themselves, so the mask drops the lengths in
  // the high halves and leaves the lowest and highest start.
  const int lo = static_cast<int>(static_cast<std::uint32_t>(range.first) & 0xFFFF);
  const int hi = static_cast<int>(static_cast<std::uint32_t>(range.second) & 0xFFFF);
  const int start = CenterRange(MakeRange(lo, hi), MakeRange(0, length)).from;
  // Cuts the start back to a multiple of 32: 333 becomes 333 - 13 = 320.
  return start - start % kWindowAlignment;
}

// Widens byte by byte, one UTF-16 unit for each, which gives the right text for ASCII messages
// only.
std::u16string MessageOf(const std::exception& e) {
  const std::string text = e.what();
  return {text.begin(), text.end()};
}

}  // namespace

void CameraSettingsEditor::ShowMessage(std::string_view label, const std::u16string& text) {
  controls_.SetCaption(label, text);
  view_.StartMessageTimer(label);
}

// A label without a control is passed over.
void CameraSettingsEditor::ClearMessage(std::string_view label) {
  if (controls_.Has(label)) controls_.SetCaption(label, {});
}

// --- The image window ----------------------------------------------------------------------------------------

std::int32_t CameraSettingsEditor::WindowField(std::string_view control) {
  const std::u16string& text = controls_[control].text;
  // An empty field is no number: 0 would move the window's edge without the operator asking for it.
  if (text.empty()) throw EGConvert("wstring is not an integer number");
  const std::int32_t value = WStringToLong(text, 10);
  // Each field has to fit one 16-bit half. Without this check PackWindow's mask would silently
  // turn 65536 into 0.
  if (value < 0 || value > 0xFFFF) throw EGConvert("value out of range");
  return value;
}

// All four fields are read before anything is sent, so one bad field leaves both properties
// untouched and only shows its message.
void CameraSettingsEditor::Button1Click() {
  std::int32_t fields[4] = {};
  try {
    int i = 0;
    // The order of these names must match the names bound to the array below.
    for (const char* control : {"LeftEdit", "TopEdit", "WidthEdit", "HeightEdit"}) fields[i++] = WindowField(control);
  } catch (const EGConvert& e) {
    ShowMessage("Label13", MessageOf(e));
    return;
  }
  const auto [left, top, width, height] = fields;
  // The step refers to this function's locals, so it may run only while the function is still
  // active.
  Act("Button1", std::function<void()>([&] {
        SendProperty(cmIMAGE_WIDTH_SIZE, PackWindow(width, left));
        SendProperty(cmIMAGE_HEIGHT_SIZE, PackWindow(height, top));
      }));
}

void CameraSettingsEditor::WindowEditKeyDown(int key) {
  if (key == kReturnKey) Button1Click();
}

// Works out both values before sending either, so a range that cannot be read leaves the window
// wholly unchanged and returns false. It does not ask MayChange itself; callers must do that
// first.
bool CameraSettingsEditor::CenterWindowOf(int camera, int width, int height) {
  std::int32_t horizontal = 0;
  std::int32_t vertical = 0;
  try {
    horizontal = PackWindow(width, CenteredStart(Setup->GetPropertyRange(cmIMAGE_WIDTH_SIZE, camera), width));
    vertical = PackWindow(height, CenteredStart(Setup->GetPropertyRange(cmIMAGE_HEIGHT_SIZE, camera), height));
  } catch (const EKDSetupException& e) {
    PostPrintMessage("[FCameraSetting] camera " + std::to_string(camera) + " window not centred: " + e.Message());
    return false;
  }
  SendToCameraChecked(cmIMAGE_WIDTH_SIZE, camera, std::to_string(horizontal));
  SendToCameraChecked(cmIMAGE_HEIGHT_SIZE, camera, std::to_string(vertical));
  return true;
}

void CameraSettingsEditor::CenterImageWindow(int camera, int width, int height) {
  if (MayChange("centring the image window")) CenterWindowOf(camera, width, height);
}

void CameraSettingsEditor::BoxImageSizeSelect(int entry) {
  controls_.SetItemIndex("BoxImageSize", entry);
  // The entry leads to an index into ImageSizes. An entry without a preset, or with an index
  // outside the table, stays selected but sends nothing.
  const auto preset = ImageSizeEntries.find(entry);
  if (preset == ImageSizeEntries.end() || preset->second < 0 || preset->second >= static_cast<int>(ImageSizes.size()))
    return;
  const ImageSizePreset& size = ImageSizes[preset->second];
  if (!visible_ || !ControlsReady || !MayChange("centring the image window")) return;
  if (CurrentCamera != 0) {
    CenterWindowOf(CurrentCamera, size.width, size.height);
    return;
  }
  // Each camera is centred in its own range, so the same preset can give different starts. A
  // camera whose range cannot be read is reported and the loop goes on.
  for (const auto& [camera, listed] : CameraEntries) CenterWindowOf(camera, size.width, size.height);
}

void CameraSettingsEditor::TntButton1Click() {
  if (!visible_ || !ControlsReady || !MayChange("centring the image window")) return;
  // Keeps each camera's present window size and recomputes only the start, taking the size from
  // the high halves of the stored values.
  const auto center = [this](int camera) {
    int width = 0;
    int height = 0;
    try {
      // The unsigned cast comes before the shift because a height of 32768 or more is stored as a
      // negative number. A stored 41943072 gives 640.
      height = static_cast<int>(
          static_cast<std::uint32_t>(StrToInt(Setup->GetCameraProperty(camera, cmIMAGE_HEIGHT_SIZE))) >> 16);
      width = static_cast<int>(
          static_cast<std::uint32_t>(StrToInt(Setup->GetCameraProperty(camera, cmIMAGE_WIDTH_SIZE))) >> 16);
    } catch (const EKDSetupException& e) {
      PostPrintMessage("[FCameraSetting] camera " + std::to_string(camera) + " window not centred: " + e.Message());
      // Leaves only the lambda, so the remaining cameras are still handled.
      return;
    } catch (const EConvertError& e) {
      PostPrintMessage("[FCameraSetting] camera " + std::to_string(camera) + " window not centred: " + e.Message());
      return;
    }
    CenterWindowOf(camera, width, height);
  };
  if (CurrentCamera != 0) {
    center(CurrentCamera);
    return;
  }
  for (const auto& [camera, listed] : CameraEntries) center(camera);
}

// --- Refresh -------------------------------------------------------------------------------------------------

void CameraSettingsEditor::TntButton2Click() {
  // Under camera 0 there is no single camera to show again, so the click does nothing.
  if (CurrentCamera != 0) Act("Refresh", std::function<void()>([this] { ShowCamera(); }));
}

// --- Lists and single capture --------------------------------------------------------------------------------

void CameraSettingsEditor::ComboBox1Select(int index) {
  controls_.SetItemIndex("ComboBox1", index);
  const ControlState& box = controls_["ComboBox1"];
  // The sending step reads the control's text, not the index, so the chosen item must be copied
  // there first. An index outside the list keeps the text already in the box.
  if (index >= 0 && index < static_cast<int>(box.items.size())) controls_.SetText("ComboBox1", box.items[index]);
  Act("ComboBox1",
      std::function<void()>([this] { SendProperty(kRepeatTimeout, StrToInt(ToUtf8(controls_["ComboBox1"].text))); }));
}

void CameraSettingsEditor::ComboBox2Select(int index) {
  controls_.SetItemIndex("ComboBox2", index);
  const ControlState& box = controls_["ComboBox2"];
  // The text has to be set before Act for the same reason as in ComboBox1Select.
  if (index >= 0 && index < static_cast<int>(box.items.size())) controls_.SetText("ComboBox2", box.items[index]);
  Act("ComboBox2",
      std::function<void()>([this] { SendProperty(kRepeatPackets, StrToInt(ToUtf8(controls_["ComboBox2"].text))); }));
}

void CameraSettingsEditor::TntComboBox1Select(int index) {
  controls_.SetItemIndex("TntComboBox1", index);
  // The index itself is the value sent, so -1, no selection, must stop here.
  if (index < 0) return;
  Act("TntComboBox1", std::function<void()>([&] { SendProperty(cmLOW_LIGHT, index); }));
}

// Turns the list index into a count: index 9 gives 10, index 10 gives 10 * 10 - 80 = 20, and index
// 16 gives 80. A negative index sends nothing.
void CameraSettingsEditor::TntComboBox2Select(int index) {
  controls_.SetItemIndex("TntComboBox2", index);
  if (index < 0) return;
  // Items "1" to "10", then "20" to "80" in tens.
  const int exposures = index <= 9 ? index + 1 : 10 * index - 80;
  Act("TntComboBox2", std::function<void()>([&] { SendProperty(kShortExposures, exposures); }));
}

void CameraSettingsEditor::CheckBoxSingleCaptureEnableClick(bool checked) {
  controls_.SetChecked("CheckBoxSingleCaptureEnable", checked);
  Act("CheckBoxSingleCaptureEnable", std::function<void()>([&] { SendProperty(kSingleCapture, checked ? 1 : 0); }));
}

void CameraSettingsEditor::CheckBoxSCAllowTimeStampClick(bool checked) {
  controls_.SetChecked("CheckBoxSCAllowTimeStamp", checked);
  // The event below is posted outside Act, so these checks are made here and cover both the
  // property and the event.
  if (!visible_ || !ControlsReady || !MayChange("time stamps on photos")) return;
  Act("CheckBoxSCAllowTimeStamp", std::function<void()>([&] { SendProperty(kPhotoTimestamp, checked ? 1 : 0); }));
  Event event("kdm_photo_timestamp", "cam", std::to_string(CurrentCamera), kImagePriority);
  event.Set("value", checked ? "1" : "0");
  PostEvent(event);
}

// The action text serves only the permission question; the event carries the command name and the
// current camera, which is 0 under all cameras.
void CameraSettingsEditor::PostCommand(const char* name, std::string_view action) {
  if (MayChange(action)) PostEvent(Event(name, "cam", std::to_string(CurrentCamera), kImagePriority));
}

void CameraSettingsEditor::ButtonScCalibrateClick() { PostCommand("kdm_sc_calibrate_flash", "flash calibration"); }

void CameraSettingsEditor::ButtonScCheckCalibrationClick() {
  PostCommand("kdm_sc_check_calibration", "calibration check");
}

void CameraSettingsEditor::BtnTestTriggerClick() { PostCommand("kdm_sc_test_trigger", "test trigger"); }

// --- Minimum free disk space ---------------------------------------------------------------------------------

void CameraSettingsEditor::Button2Click(bool by_operator) {
  Act("Button2", std::function<void()>([&] {
        const std::string stored = Setup->GetStorage(stFREE_SPACE_DISK);
        // A call not made by the operator only fills the field from storage; it stores nothing and
        // does not reach DockedEditorOk.
        if (!by_operator) {
          controls_.SetText("EdMinFreeSpace", ToWideChar(stored));
          return;
        }
        // A disabled field is neither read nor stored, yet DockedEditorOk still runs.
        if (controls_["EdMinFreeSpace"].enabled) {
          int gigabytes = 0;
          try {
            gigabytes = StrToInt(ToUtf8(controls_["EdMinFreeSpace"].text));
          } catch (const EConvertError& e) {
            ShowMessage("Label13", ToWideChar(e.Message()));
            // Ends the whole step, so after a bad number nothing is stored and DockedEditorOk is
            // not called.
            return;
          }
          if (!MayChange("storing the minimum free disk space")) return;
          // Smaller and negative numbers are raised to the minimum: 3 is stored as 10, and the
          // field then shows 10.
          gigabytes = std::max(gigabytes, kMinimumFreeSpace);
          const std::string text = std::to_string(gigabytes);
          // Both storage entries get the same raised number, so a change to one must be made to
          // the other.
          Setup->PutStorage(stFREE_SPACE_DISK, text, true);
          Setup->PutStorage(stTRIGGER, text, true);
          controls_.SetText("EdMinFreeSpace", ToWideChar(text));
        }
        if (DockedEditorOk) DockedEditorOk();
      }));
}

}  // namespace kd
