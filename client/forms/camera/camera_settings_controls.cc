// The editor's controls in the window's group order, with the states of the form's design.
#include <initializer_list>

#include "client/forms/camera/camera_settings_editor.h"

namespace kd {
namespace {

constexpr int kListColour = 5329233;

using K = ControlKind;

ControlState Make(K kind, std::string parent, int row, std::u16string caption = {}) {
  ControlState state;
  state.kind = kind;
  state.parent = std::move(parent);
  state.row = row;
  state.caption = std::move(caption);
  if (kind == K::kList || kind == K::kComboBox || kind == K::kEdit) state.color = kListColour;
  if (kind == K::kButtonPanel) state.bevelOuter = Bevel::kNone;
  return state;
}

ControlState Bar(std::string parent, int row, int min, int max, int position, int frequency, std::u16string hint) {
  ControlState state = Make(K::kTrackBar, std::move(parent), row);
  state.min = min;
  state.max = max;
  state.position = position;
  state.frequency = frequency;
  state.hint = std::move(hint);
  state.showHint = !state.hint.empty();
  return state;
}

ControlState Items(K kind, std::string parent, int row, std::u16string caption,
                   std::initializer_list<const char16_t*> items, int index) {
  ControlState state = Make(kind, std::move(parent), row, std::move(caption));
  for (const char16_t* item : items) state.items.emplace_back(item);
  state.itemIndex = index;
  return state;
}

ControlState Edit(std::string parent, int row, std::u16string text) {
  ControlState state = Make(K::kEdit, std::move(parent), row);
  state.text = std::move(text);
  return state;
}

ControlState Hidden(ControlState state) {
  state.visible = false;
  return state;
}

}  // namespace

void CameraSettingsEditor::BuildControls() {
  ControlStates& c = controls_;
  const std::u16string effect = u"Settings will take effect in a few seconds";
  // 1. The camera row.
  c.Add("Panel4", Make(K::kPanel, "", 0));
  c.Add("Label2", Make(K::kLabel, "Panel4", 0, u"Camera"));
  c.Add("SelectCamera", Items(K::kList, "Panel4", 0, {}, {}, -1));
  c.Add("TntButton2", Make(K::kButton, "Panel4", 0, u"Refresh"));
  // 2. Quality.
  c.Add("BoxQuality", Make(K::kGroupBox, "", 1, u"Quality"));
  const struct {
    const char* caption_name;
    const char16_t* caption;
    const char* bar;
    const char16_t* hint;
    const char* value;
  } qualities[] = {
      {"QualityFullLabel", u"Full View", "QualityFull", u"Affects quality of full resolution images",
       "QualityFullValue"},
      {"QualityHalfLabel", u"Multi View", "QualityHalf", u"Affects quality of decimated images", "QualityHalfValue"},
      {"QualityZoomLabel", u"Zoom View", "QualityZoom", u"Affects quality of zoom images", "QualityZoomValue"},
  };
  int row = 0;
  for (const auto& quality : qualities) {
    c.Add(quality.caption_name, Make(K::kLabel, "BoxQuality", row, quality.caption));
    c.Add(quality.bar, Bar("BoxQuality", row, 1, 5, 1, 1, quality.hint));
    c.Add(quality.value, Make(K::kLabel, "BoxQuality", row++, u"Higher"));
  }
  // 3. Adjustment.
  c.Add("Panel2", Make(K::kGroupBox, "", 2, u"Adjustment"));
  const struct {
    const char* caption_name;
    const char16_t* caption;
    const char* bar;
    int min, max, position, frequency;
    const char* value;
    const char16_t* value_caption;
  } adjustments[] = {
      {"BrightnessLabel", u"Brightness", "Brightness", -50, 50, 5, 10, "BrightnessValue", u"Brighter"},
      {"SharpnessLabel", u"Sharpness", "Sharpness", 0, 4, 1, 1, "SharpnessValue", u"Sharper"},
      {"SaturationLabel", u"Saturation", "Saturation", 1, 7, 6, 1, "SaturationValue", u"More"},
      {"RedLabel", u"Red", "Red", -10, 10, 0, 1, "RedValue", u"More"},
      {"BlueLabel", u"Blue", "Blue", -10, 10, 0, 1, "BlueValue", u"More"},
  };
  row = 0;
  for (const auto& a : adjustments) {
    c.Add(a.caption_name, Make(K::kLabel, "Panel2", row, a.caption));
    c.Add(a.bar, Bar("Panel2", row, a.min, a.max, a.position, a.frequency, effect));
    c.Add(a.value, Make(K::kLabel, "Panel2", row++, a.value_caption));
  }
  // 4. Size of picture.
  c.Add("ImageSizeBox", Make(K::kGroupBox, "", 3, u"Size of picture"));
  c.Add("Label13", Make(K::kLabel, "ImageSizeBox", 0, u"Label13"));
  const char* edges[][2] = {{"LeftEdit", "Left"}, {"TopEdit", "Top"}, {"WidthEdit", "Width"}, {"HeightEdit", "Height"}};
  for (const auto& [edit, caption] : edges) {
    const std::string text(caption);
    c.Add(std::string(edit) + "Label", Make(K::kLabel, "ImageSizeBox", 1, std::u16string(text.begin(), text.end())));
    c.Add(edit, Edit("ImageSizeBox", 1, u"0"));
  }
  c.Add("Button1", Make(K::kButton, "ImageSizeBox", 1, u"Apply"));
  c.Add("BoxRoll", Make(K::kCheckBox, "ImageSizeBox", 2, u"Rotate 180"));
  c.Add("SelectSizeLabel", Make(K::kLabel, "ImageSizeBox", 2, u"Select size"));
  c.Add("BoxImageSize", Items(K::kComboBox, "ImageSizeBox", 2, {}, {}, -1));
  c.Add("SensorGeometryBox", Hidden(Make(K::kCheckBox, "ImageSizeBox", 3, u"Don`t update sensor window")));
  c.Add("TntButton1", Hidden(Make(K::kButton, "ImageSizeBox", 3, u"Centering")));
  // 5. Frame rate.
  c.Add("PanelSpeed", Make(K::kGroupBox, "", 4, u"Frame Rate"));
  c.Add("Speed", Bar("PanelSpeed", 0, 1, 20, 20, 0, {}));
  c.Add("SpeedValue", Make(K::kLabel, "PanelSpeed", 0, u"Higher"));
  // 6. The misc row: lighting, low light and single capture.
  c.Add("PanelMisc", Make(K::kPanel, "", 5));
  c.Add("Illumination",
        Items(K::kRadioGroup, "PanelMisc", 0, u"Illumination", {u"Automatic", u"Indoor", u"Outdoor", u"Mix"}, 0));
  c.Add("Lighting", Items(K::kRadioGroup, "PanelMisc", 0, u"Lighting", {u"50Hz", u"60Hz"}, 0));
  c.Add("LightingFix", Items(K::kRadioGroup, "PanelMisc", 0, u"Correction", {u"NO", u"YES"}, 0));
  c.Add("TntGroupBox2", Make(K::kGroupBox, "PanelMisc", 0, u"Low Light Mode"));
  c.Add("TntLabel13", Make(K::kLabel, "TntGroupBox2", 0, u"Mode"));
  c.Add("TntComboBox1", Items(K::kList, "TntGroupBox2", 0, {},
                              {u"High speed", u"Speed", u"Balanced", u"Quality", u"Nightwell (TM)"}, -1));
  c.Add("TntLabel14", Make(K::kLabel, "TntGroupBox2", 1, u"Short exposures"));
  c.Add("TntComboBox2", Items(K::kList, "TntGroupBox2", 1, {},
                              {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"20", u"30", u"40", u"50",
                               u"60", u"70", u"80"},
                              -1));
  c.Add("AutoExpositionCheckBox", Make(K::kCheckBox, "TntGroupBox2", 2, u"Auto exposure On/Off"));
  c.Add("BoxSingleCapture", Make(K::kGroupBox, "PanelMisc", 1, u"Single Capture"));
  c.Add("CheckBoxSingleCaptureEnable", Make(K::kCheckBox, "BoxSingleCapture", 0, u"On/Off"));
  c.Add("ButtonScCalibrate", Make(K::kButton, "BoxSingleCapture", 0, u"Calibrate Flash"));
  c.Add("ButtonScCheckCalibration", Make(K::kButton, "BoxSingleCapture", 0, u"Check Calibration"));
  c.Add("ScResultOfCalibration", Make(K::kLabel, "BoxSingleCapture", 0, u"unknown"));
  c.Add("CheckBoxSCAllowTimeStamp", Make(K::kCheckBox, "BoxSingleCapture", 1, u"Add timestamp to photos"));
  c.Add("BtnTestTrigger", Hidden(Make(K::kButton, "BoxSingleCapture", 1, u"Test Trigger")));
  // 7. Archive.
  c.Add("GroupBoxArch", Make(K::kGroupBox, "", 6, u"Archive"));
  ControlState warning = Make(K::kLabel, "GroupBoxArch", 0, u"ArchWarningLabel");
  warning.color = 0x00FFFF;  // yellow
  warning.font = "MS Serif";
  c.Add("ArchWarningLabel", warning);
  ControlState quadmode = Hidden(Make(K::kCheckBox, "GroupBoxArch", 0, u"Quadmode"));
  quadmode.enabled = false;
  c.Add("CheckBoxQuadmode", quadmode);
  c.Add("SaveRegime",
        Items(K::kRadioGroup, "GroupBoxArch", 1, u"Filter",
              {u"Save all frames and DISABLE motion", u"Save all frames and ENABLE motion", u"Save motion frames only"},
              0));
  c.Add("Panel1", Make(K::kPanel, "GroupBoxArch", 2));
  c.Add("Label3", Make(K::kLabel, "Panel1", 0));
  c.Add("FrequencyLabel", Make(K::kLabel, "Panel1", 0, u"Frequency"));
  c.Add("ArchFreqBox", Items(K::kComboBox, "Panel1", 0, {},
                             {u"max", u"15", u"10", u"5", u"4", u"3", u"2", u"1", u"less than 1", u"disabled"}, -1));
  c.Add("TimeUnitLabel", Make(K::kLabel, "Panel1", 0, u"Time unit"));
  c.Add("ArchTimeUnitBox", Items(K::kList, "Panel1", 0, {}, {u"Second", u"Minute", u"Hour", u"Day"}, 0));
  c.Add("DayAtLabel", Make(K::kLabel, "Panel1", 1, u"If DAY:"));
  c.Add("EdDayAt", Edit("Panel1", 1, u"14:00;"));
  c.Add("BtnApply", Make(K::kButton, "Panel1", 1, u"Apply"));
  c.Add("Panel5", Make(K::kPanel, "GroupBoxArch", 3));
  c.Add("AfterMotionLabel", Make(K::kLabel, "Panel5", 0, u"Continue after motion detected"));
  c.Add("TimeLabel", Make(K::kLabel, "Panel5", 1, u"time, sec"));
  c.Add("BoxTimeAfterMotionDetect",
        Items(K::kComboBox, "Panel5", 1, {}, {u"0", u"1", u"2", u"3", u"5", u"10", u"15", u"30"}, -1));
  c.Add("FpsLabel", Make(K::kLabel, "Panel5", 1, u"fps"));
  c.Add("BoxFpsAfterMotionDetect",
        Items(K::kComboBox, "Panel5", 1, {}, {u"max", u"15", u"10", u"5", u"3", u"2", u"1"}, -1));
  c.Add("MinFreeSpaceLabel", Make(K::kLabel, "GroupBoxArch", 4, u"Mininum free disk space"));
  c.Add("EdMinFreeSpace", Edit("GroupBoxArch", 4, u"10"));
  c.Add("GbLabel", Make(K::kLabel, "GroupBoxArch", 4, u"GB"));
  c.Add("Button2", Make(K::kButton, "GroupBoxArch", 4, u"OK"));
  // 8. Network protocol, hidden.
  c.Add("TntGroupBox1", Hidden(Make(K::kGroupBox, "", 7, u"Network protocol")));
  c.Add("TimeoutLabel", Make(K::kLabel, "TntGroupBox1", 0, u"Timeout, ms"));
  c.Add("ComboBox1", Items(K::kComboBox, "TntGroupBox1", 0, {}, {}, -1));
  c.Add("RepeatLabel", Make(K::kLabel, "TntGroupBox1", 0, u"Repeat"));
  c.Add("ComboBox2", Items(K::kComboBox, "TntGroupBox1", 0, {}, {}, -1));
  // 9. Auto iris.
  c.Add("LensPanel", Make(K::kGroupBox, "", 8, u"Auto Iris"));
  c.Add("IrisOnOffBox", Make(K::kCheckBox, "LensPanel", 0, u"Enabled"));
  c.Add("Label12", Hidden(Make(K::kLabel, "LensPanel", 1, u"Lens")));
  c.Add("LensSelect", Hidden(Items(K::kList, "LensPanel", 1, {}, {}, -1)));
  c.Add("GainLabel", Make(K::kLabel, "LensPanel", 2, u"Gain"));
  c.Add("GainBar", Bar("LensPanel", 2, 8, 255, 8, 15, u"Settings may take 2 minutes to take effect"));
  c.Add("IrisGainValue", Make(K::kLabel, "LensPanel", 2, u"Higher"));
  c.Add("TntPanel3", Make(K::kPanel, "LensPanel", 3));
  c.Add("IrisStatusLabel", Make(K::kLabel, "TntPanel3", 0, u"Status"));
  ControlState status = Make(K::kStatusPanel, "TntPanel3", 0);
  status.font = "Arial Unicode MS";
  c.Add("IrisStatusPanel", status);
  // 10. Day and night.
  c.Add("DNPanel", Make(K::kPanel, "", 9));
  c.Add("DNRadioGroup", Items(K::kRadioGroup, "DNPanel", 0, u"Day / Night", {u"Automatic", u"Day", u"Night"}, 0));
  c.Add("DnNightGroupBox", Make(K::kGroupBox, "DNPanel", 0, u"Threshold"));
  c.Add("DnTrig1Label", Make(K::kLabel, "DnNightGroupBox", 0, u"Switch At:"));
  c.Add("DnTrig1Slider", Bar("DnNightGroupBox", 0, 0, 10, 0, 1, {}));
  c.Add("DnTrig1Val", Make(K::kLabel, "DnNightGroupBox", 0));
  c.Add("DnTrig2Label", Make(K::kLabel, "DnNightGroupBox", 1, u"Toggle Guard:"));
  c.Add("DnTrig2Slider", Bar("DnNightGroupBox", 1, 0, 10, 0, 1, {}));
  c.Add("DnTrig2Val", Make(K::kLabel, "DnNightGroupBox", 1));
  // 11. The bottom row.
  c.Add("Panel3", Make(K::kPanel, "", 10));
  c.Add("ResetPanel", Make(K::kButtonPanel, "Panel3", 0, u"Reset"));
  c.Add("ResetAllPanel", Make(K::kButtonPanel, "Panel3", 0, u"Reset All"));
  // 12. Misc: outside the window's client area, so never on screen.
  c.Add("BoxMisc", Hidden(Make(K::kGroupBox, "", 11, u"Misc")));
  c.Add("EnabledBox", Make(K::kCheckBox, "BoxMisc", 0, u"Enabled"));
  c.Add("PanelRenameCamera", Make(K::kPanel, "BoxMisc", 1));
  c.Add("RenameCameraPanel", Make(K::kButtonPanel, "PanelRenameCamera", 0, u"Rename camera"));
  c.Add("PanelNewCameraName", Hidden(Make(K::kPanel, "PanelRenameCamera", 1, u"New name of camera")));
  c.Add("EditRenameCamera", Edit("PanelNewCameraName", 0, {}));
  c.Add("PanelRenameOk", Make(K::kButtonPanel, "PanelNewCameraName", 0, u"Ok"));
  c.Add("PanelrenameCancel", Make(K::kButtonPanel, "PanelNewCameraName", 0, u"Cancel"));
}

}  // namespace kd
