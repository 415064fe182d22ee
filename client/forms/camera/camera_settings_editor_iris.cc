// The editor's check boxes and single-value controls, the lens list, the renaming panels, and the table that
// finds the handler of an operator's action on a control.
#include <map>

#include "client/core/kd_event_queue.h"
#include "client/core/types/camera_name.h"
#include "client/core/window_helpers.h"
#include "client/forms/camera/camera_settings_editor.h"

namespace kd {

// Links control names to the handlers that act on them, and defines the handlers for check boxes,
// sliders, the lens list and renaming. A caller looks up a handler by name and gets a member
// pointer, or null for a name not in the table, which it must test before calling. The handlers
// take no arguments: they read the control's state from controls_, so that state must be current
// before the call. Those for single values pass it to SendProperty, while renaming posts its own
// event and swaps two panels.
CameraSettingsEditor::Action CameraSettingsEditor::FindAction(std::string_view control) {
  using E = CameraSettingsEditor;
  // Built once, on the first call, and shared by all editors, since member pointers belong to no
  // instance. The transparent std::less<> lets find take the string_view without making a string.
  static const std::map<std::string, Action, std::less<>> actions = {
      {"EnabledBox", &E::EnabledBoxClick},
      {"AutoExpositionCheckBox", &E::AutoExpositionCheckBoxClick},
      {"SensorGeometryBox", &E::SensorGeometryBoxClick},
      {"IrisOnOffBox", &E::IrisOnOffBoxClick},
      {"GainBar", &E::GainBarMouseUp},
      {"DNRadioGroup", &E::DNRadioGroupClick},
      {"DnTrig1Slider", &E::DnTrig1SliderMouseUp},
      {"DnTrig2Slider", &E::DnTrig2SliderMouseUp},
      {"LensSelect", &E::LensSelectSelect},
      {"RenameCameraPanel", &E::RenameCameraPanelClick},
      {"PanelRenameOk", &E::PanelRenameOkClick},
      {"PanelrenameCancel", &E::PanelrenameCancelClick},
      {"ArchTimeUnitBox", &E::ArchTimeUnitBoxSelect},
      {"ArchFreqBox", &E::ArchFreqBoxSelect},
      {"BtnApply", &E::BtnApplyClick},
      {"BoxTimeAfterMotionDetect", &E::BoxTimeAfterMotionDetectSelect},
      {"BoxFpsAfterMotionDetect", &E::BoxFpsAfterMotionDetectSelect},
  };
  const auto found = actions.find(control);
  return found == actions.end() ? nullptr : found->second;
}

// Camera 0 expands to every key of CameraEntries; with no cameras listed the result is empty and
// loops over it do nothing. The list is a copy, so later changes to CameraEntries do not disturb
// such a loop.
std::vector<int> CameraSettingsEditor::TargetCameras() const {
  if (CurrentCamera != 0) return {CurrentCamera};
  std::vector<int> cameras;
  for (const auto& [camera, entry] : CameraEntries) cameras.push_back(camera);
  return cameras;
}

void CameraSettingsEditor::EnabledBoxClick() { SendProperty(cmENABLED, controls_["EnabledBox"].checked ? 1 : 0); }

void CameraSettingsEditor::AutoExpositionCheckBoxClick() {
  SendProperty(cmAUTO_EXPOSITION, controls_["AutoExpositionCheckBox"].checked ? 1 : 0);
}

// The box says "don't update": checked keeps the sensor window as it is.
void CameraSettingsEditor::SensorGeometryBoxClick() {
  SendProperty(cmWRITE_SENSOR_GEOMETRY, controls_["SensorGeometryBox"].checked ? 0 : 1);
}

void CameraSettingsEditor::IrisOnOffBoxClick() {
  SendProperty(cmIRIS_ENABLED, controls_["IrisOnOffBox"].checked ? 1 : 0);
}

void CameraSettingsEditor::GainBarMouseUp() { SendProperty(cmIRIS_GAIN, controls_["GainBar"].position); }

// The item index is sent as the mode, so the order of the group's items must follow the property's
// values.
void CameraSettingsEditor::DNRadioGroupClick() { SendProperty(cmDAY_NIGHT_MODE, controls_["DNRadioGroup"].itemIndex); }

void CameraSettingsEditor::DnTrig1SliderMouseUp() {
  SendProperty(cmDAY_NIGHT_TRIGGER_NIGHT, controls_["DnTrig1Slider"].position);
}

void CameraSettingsEditor::DnTrig2SliderMouseUp() {
  SendProperty(cmDAY_NIGHT_TRIGGER_DAY, controls_["DnTrig2Slider"].position);
}

void CameraSettingsEditor::LensSelectSelect() {
  const ControlState& box = controls_["LensSelect"];
  // Covers both no selection, -1, and an index past the end, either of which would read outside
  // the items.
  if (box.itemIndex < 0 || box.itemIndex >= static_cast<int>(box.items.size())) return;
  // A text the catalogue did not give stands for lens 0, and is remembered as such.
  const int lens = LensNumbers[ToUtf8(box.items[box.itemIndex])];
  SendProperty(cmLENS, lens);
}

// Empties the name field so that an earlier entry does not come back, then shows the name panel in
// place of the rename button.
void CameraSettingsEditor::RenameCameraPanelClick() {
  controls_.SetText("EditRenameCamera", {});
  controls_.Update("RenameCameraPanel", [](ControlState& s) { s.visible = false; });
  controls_.Update("PanelNewCameraName", [](ControlState& s) { s.visible = true; });
}

void CameraSettingsEditor::PanelRenameOkClick() {
  view_.FlashPanel("PanelRenameOk");
  // The name goes out as typed, changed or not, and waits for no showing; the base form stores it.
  if (MayChange("renaming")) {
    Event event("kdm_set_camera_property", "cam", std::to_string(CurrentCamera), 5);
    event.Set("property", std::to_string(static_cast<int>(cmNAME)))
        .Set("value", WideToHexText(controls_["EditRenameCamera"].text.c_str()));
    PostEvent(event);
  }
  // Runs even when MayChange refuses, so the name panel closes either way.
  controls_.Update("PanelNewCameraName", [](ControlState& s) { s.visible = false; });
  controls_.Update("RenameCameraPanel", [](ControlState& s) { s.visible = true; });
}

// Posts nothing. The typed text stays in the hidden field until RenameCameraPanelClick clears it.
void CameraSettingsEditor::PanelrenameCancelClick() {
  view_.FlashPanel("PanelrenameCancel");
  controls_.Update("PanelNewCameraName", [](ControlState& s) { s.visible = false; });
  controls_.Update("RenameCameraPanel", [](ControlState& s) { s.visible = true; });
}

}  // namespace kd
