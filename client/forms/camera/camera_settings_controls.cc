// The editor's controls in the window's group order, with the states of the form's design.
#include <initializer_list>

#include "client/forms/camera/camera_settings_editor.h"

namespace kd {
namespace {

// Colour that MakeState gives lists, combo boxes and edits; other kinds keep ControlState's
// default.
constexpr int kListColour = 5329233;

using K = ControlKind;

// Builds the part common to the controls; fields not set here keep ControlState's defaults. An
// empty parent marks one of the window's groups, whose row then numbers the groups from 0 to 11.
// Controls that name the same parent and row share that row, as Label2 and SelectCamera do.
ControlState MakeState(K kind, std::string parent, int row, std::u16string caption = {}) {
  ControlState state;
  state.kind = kind;
  state.parent = std::move(parent);
  state.row = row;
  state.caption = std::move(caption);
  if (kind == K::kList || kind == K::kComboBox || kind == K::kEdit) state.color = kListColour;
  // Flat at rest; OnMouseEnter raises ResetPanel and ResetAllPanel and OnMouseLeave returns them
  // to this bevel.
  if (kind == K::kButtonPanel) state.bevelOuter = Bevel::kNone;
  return state;
}

ControlState Bar(std::string parent, int row, int min, int max, int position, int frequency, std::u16string hint) {
  ControlState state = MakeState(K::kTrackBar, std::move(parent), row);
  state.min = min;
  state.max = max;
  state.position = position;
  state.frequency = frequency;
  state.hint = std::move(hint);
  // Asks state.hint, because the parameter has been moved from. A slider given no hint starts with
  // hints off; the day and night sliders can switch theirs on in their own change handlers.
  state.showHint = !state.hint.empty();
  return state;
}

// An index of -1 means that nothing is chosen. The text of a combo box is not set here, so it
// stays at its default until a showing or a choice writes it.
ControlState Items(K kind, std::string parent, int row, std::u16string caption,
                   std::initializer_list<const char16_t*> items, int index) {
  ControlState state = MakeState(kind, std::move(parent), row, std::move(caption));
  for (const char16_t* item : items) state.items.emplace_back(item);
  state.itemIndex = index;
  return state;
}

ControlState Edit(std::string parent, int row, std::u16string text) {
  ControlState state = MakeState(K::kEdit, std::move(parent), row);
  state.text = std::move(text);
  return state;
}

// Wraps a finished state and hides that one control. The children of a hidden group are not
// marked: TimeoutLabel is left as MakeState built it though its parent TntGroupBox1 is hidden.
ControlState Hidden(ControlState state) {
  state.visible = false;
  return state;
}

}  // namespace

// Returns the controls in the order in which the constructor adds them, a parent before its
// children. The names are the keys by which the rest of the editor finds its controls, in
// PropertyControls, SliderProperties and the showing code, so a name changed here has to change
// there as well.
std::vector<std::pair<std::string, ControlState>> CameraSettingsEditor::DesignControls() {
  std::vector<std::pair<std::string, ControlState>> controls;
  const auto add = [&](std::string name, ControlState state) {
    controls.emplace_back(std::move(name), std::move(state));
  };
  // Hint of the five adjustment sliders. The change handler of Brightness, Sharpness, Red and Blue
  // replaces it with the position; Saturation's leaves it and writes a percentage into the value
  // label.
  const std::u16string effect = u"Settings will take effect in a few seconds";
  // 1. The camera row.
  add("Panel4", MakeState(K::kPanel, "", 0));
  add("Label2", MakeState(K::kLabel, "Panel4", 0, u"Camera"));
  add("SelectCamera", Items(K::kList, "Panel4", 0, {}, {}, -1));
  add("TntButton2", MakeState(K::kButton, "Panel4", 0, u"Refresh"));
  // 2. Quality.
  add("BoxQuality", MakeState(K::kGroupBox, "", 1, u"Quality"));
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
    add(quality.caption_name, MakeState(K::kLabel, "BoxQuality", row, quality.caption));
    // The range 1 to 5 holds until a camera is shown; ShowNow then puts in the range of its model.
    add(quality.bar, Bar("BoxQuality", row, 1, 5, 1, 1, quality.hint));
    // The row advances on the last of the three calls, so that caption, bar and value share it:
    // QualityFull's are on row 0, QualityHalf's on row 1.
    add(quality.value, MakeState(K::kLabel, "BoxQuality", row++, u"Higher"));
  }
  // 3. Adjustment.
  add("Panel2", MakeState(K::kGroupBox, "", 2, u"Adjustment"));
  // Brightness, Red and Blue get their range from the camera's model in ApplyCapabilities, while
  // Sharpness and Saturation are not given one there. Saturation's 1 to 7 matches the seven
  // percentages of its change handler; its start at 6 reads 100%.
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
    add(a.caption_name, MakeState(K::kLabel, "Panel2", row, a.caption));
    add(a.bar, Bar("Panel2", row, a.min, a.max, a.position, a.frequency, effect));
    add(a.value, MakeState(K::kLabel, "Panel2", row++, a.value_caption));
  }
  // 4. Size of picture.
  add("ImageSizeBox", MakeState(K::kGroupBox, "", 3, u"Size of picture"));
  add("Label13", MakeState(K::kLabel, "ImageSizeBox", 0, u"Label13"));
  const char* edges[][2] = {{"LeftEdit", "Left"}, {"TopEdit", "Top"}, {"WidthEdit", "Width"}, {"HeightEdit", "Height"}};
  for (const auto& [edit, caption] : edges) {
    const std::string text(caption);
    // Widening char by char is right because the four captions are ASCII. LeftEdit's label gets
    // the name LeftEditLabel.
    add(std::string(edit) + "Label", MakeState(K::kLabel, "ImageSizeBox", 1, std::u16string(text.begin(), text.end())));
    add(edit, Edit("ImageSizeBox", 1, u"0"));
  }
  add("Button1", MakeState(K::kButton, "ImageSizeBox", 1, u"Apply"));
  add("BoxRoll", MakeState(K::kCheckBox, "ImageSizeBox", 2, u"Rotate 180"));
  add("SelectSizeLabel", MakeState(K::kLabel, "ImageSizeBox", 3, u"Select size"));
  // FillImageSizes supplies the entries, as they depend on the camera's model and version.
  add("BoxImageSize", Items(K::kComboBox, "ImageSizeBox", 3, {}, {}, -1));
  // The caption is a negation, so ShowNow ticks the box when cmWRITE_SENSOR_GEOMETRY is 0.
  add("SensorGeometryBox", Hidden(MakeState(K::kCheckBox, "ImageSizeBox", 4, u"Don`t update sensor window")));
  add("TntButton1", Hidden(MakeState(K::kButton, "ImageSizeBox", 4, u"Centering")));
  // 5. Frame rate.
  add("PanelSpeed", MakeState(K::kGroupBox, "", 4, u"Frame Rate"));
  // Twenty positions of 5% each: the change handler turns position 20 into the hint 100%.
  add("Speed", Bar("PanelSpeed", 0, 1, 20, 20, 0, {}));
  add("SpeedValue", MakeState(K::kLabel, "PanelSpeed", 0, u"Higher"));
  // 6. The misc row: lighting, low light and single capture.
  add("PanelMisc", MakeState(K::kPanel, "", 5));
  add("Illumination",
      Items(K::kRadioGroup, "PanelMisc", 0, u"Illumination", {u"Automatic", u"Indoor", u"Outdoor", u"Mix"}, 0));
  // In this group, Illumination, LightingFix and SaveRegime the index is the value sent and shown,
  // so entries cannot be reordered without changing what a stored number means.
  add("Lighting", Items(K::kRadioGroup, "PanelMisc", 0, u"Lighting", {u"50Hz", u"60Hz"}, 0));
  add("LightingFix", Items(K::kRadioGroup, "PanelMisc", 0, u"Correction", {u"NO", u"YES"}, 0));
  add("TntGroupBox2", MakeState(K::kGroupBox, "PanelMisc", 0, u"Low Light Mode"));
  add("TntLabel13", MakeState(K::kLabel, "TntGroupBox2", 0, u"Mode"));
  add("TntComboBox1", Items(K::kList, "TntGroupBox2", 0, {},
                            {u"High speed", u"Speed", u"Balanced", u"Quality", u"Nightwell (TM)"}, -1));
  add("TntLabel14", MakeState(K::kLabel, "TntGroupBox2", 1, u"Short exposures"));
  // ShowLowLight computes the index from the number, which relies on this layout: ones up to 10,
  // then tens up to 80.
  add("TntComboBox2", Items(K::kList, "TntGroupBox2", 1, {},
                            {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"20", u"30", u"40", u"50",
                             u"60", u"70", u"80"},
                            -1));
  add("AutoExpositionCheckBox", MakeState(K::kCheckBox, "TntGroupBox2", 2, u"Auto exposure On/Off"));
  add("BoxSingleCapture", MakeState(K::kGroupBox, "PanelMisc", 1, u"Single Capture"));
  add("CheckBoxSingleCaptureEnable", MakeState(K::kCheckBox, "BoxSingleCapture", 0, u"On/Off"));
  add("ButtonScCalibrate", MakeState(K::kButton, "BoxSingleCapture", 1, u"Calibrate Flash"));
  add("ButtonScCheckCalibration", MakeState(K::kButton, "BoxSingleCapture", 1, u"Check Calibration"));
  // EnableCalibration replaces this caption at a showing, with the camera's result or with
  // nothing.
  add("ScResultOfCalibration", MakeState(K::kLabel, "BoxSingleCapture", 1, u"unknown"));
  add("CheckBoxSCAllowTimeStamp", MakeState(K::kCheckBox, "BoxSingleCapture", 2, u"Add timestamp to photos"));
  add("BtnTestTrigger", Hidden(MakeState(K::kButton, "BoxSingleCapture", 2, u"Test Trigger")));
  // 7. Archive.
  add("GroupBoxArch", MakeState(K::kGroupBox, "", 6, u"Archive"));
  // Built apart, since MakeState takes no colour or font. FormCreate clears the caption;
  // ShowArchiveState writes it.
  ControlState warning = MakeState(K::kLabel, "GroupBoxArch", 0, u"ArchWarningLabel");
  warning.color = 0x00FFFF;  // yellow
  warning.font = "MS Serif";
  add("ArchWarningLabel", warning);
  ControlState quadmode = Hidden(MakeState(K::kCheckBox, "GroupBoxArch", 0, u"Quadmode"));
  quadmode.enabled = false;
  add("CheckBoxQuadmode", quadmode);
  add("SaveRegime",
      Items(K::kRadioGroup, "GroupBoxArch", 1, u"Filter",
            {u"Save all frames and DISABLE motion", u"Save all frames and ENABLE motion", u"Save motion frames only"},
            0));
  add("Panel1", MakeState(K::kPanel, "GroupBoxArch", 2));
  add("Label3", MakeState(K::kLabel, "Panel1", 0));
  add("FrequencyLabel", MakeState(K::kLabel, "Panel1", 0, u"Frequency"));
  // FillArchFrequencies replaces these entries with the list of the chosen time unit.
  add("ArchFreqBox", Items(K::kComboBox, "Panel1", 0, {},
                           {u"max", u"15", u"10", u"5", u"4", u"3", u"2", u"1", u"less than 1", u"disabled"}, -1));
  add("TimeUnitLabel", MakeState(K::kLabel, "Panel1", 0, u"Time unit"));
  // The index is cast to ARCH_TIME_UNIT, so the order has to be that of the enumeration. Starting
  // at 0 rather than -1 gives the lookups by unit a valid key.
  add("ArchTimeUnitBox", Items(K::kList, "Panel1", 0, {}, {u"Second", u"Minute", u"Hour", u"Day"}, 0));
  add("DayAtLabel", MakeState(K::kLabel, "Panel1", 1, u"If DAY:"));
  add("EdDayAt", Edit("Panel1", 1, u"14:00;"));
  add("BtnApply", MakeState(K::kButton, "Panel1", 1, u"Apply"));
  add("Panel5", MakeState(K::kPanel, "GroupBoxArch", 3));
  add("AfterMotionLabel", MakeState(K::kLabel, "Panel5", 0, u"Continue after motion detected"));
  add("TimeLabel", MakeState(K::kLabel, "Panel5", 1, u"time, sec"));
  add("BoxTimeAfterMotionDetect",
      Items(K::kComboBox, "Panel5", 1, {}, {u"0", u"1", u"2", u"3", u"5", u"10", u"15", u"30"}, -1));
  add("FpsLabel", MakeState(K::kLabel, "Panel5", 1, u"fps"));
  add("BoxFpsAfterMotionDetect",
      Items(K::kComboBox, "Panel5", 1, {}, {u"max", u"15", u"10", u"5", u"3", u"2", u"1"}, -1));
  add("MinFreeSpaceLabel", MakeState(K::kLabel, "GroupBoxArch", 4, u"Mininum free disk space"));
  add("EdMinFreeSpace", Edit("GroupBoxArch", 4, u"10"));
  add("GbLabel", MakeState(K::kLabel, "GroupBoxArch", 4, u"GB"));
  add("Button2", MakeState(K::kButton, "GroupBoxArch", 4, u"OK"));
  // 8. Network protocol, hidden.
  add("TntGroupBox1", Hidden(MakeState(K::kGroupBox, "", 7, u"Network protocol")));
  add("TimeoutLabel", MakeState(K::kLabel, "TntGroupBox1", 0, u"Timeout, ms"));
  // FormCreate adds the entries of this box and of ComboBox2.
  add("ComboBox1", Items(K::kComboBox, "TntGroupBox1", 0, {}, {}, -1));
  add("RepeatLabel", MakeState(K::kLabel, "TntGroupBox1", 0, u"Repeat"));
  add("ComboBox2", Items(K::kComboBox, "TntGroupBox1", 0, {}, {}, -1));
  // 9. Auto iris.
  add("LensPanel", MakeState(K::kGroupBox, "", 8, u"Auto Iris"));
  add("IrisOnOffBox", MakeState(K::kCheckBox, "LensPanel", 0, u"Enabled"));
  add("Label12", Hidden(MakeState(K::kLabel, "LensPanel", 1, u"Lens")));
  add("LensSelect", Hidden(Items(K::kList, "LensPanel", 1, {}, {}, -1)));
  add("GainLabel", MakeState(K::kLabel, "LensPanel", 2, u"Gain"));
  add("GainBar", Bar("LensPanel", 2, 8, 255, 8, 15, u"Settings may take 2 minutes to take effect"));
  add("IrisGainValue", MakeState(K::kLabel, "LensPanel", 2, u"Higher"));
  add("TntPanel3", MakeState(K::kPanel, "LensPanel", 3));
  add("IrisStatusLabel", MakeState(K::kLabel, "TntPanel3", 0, u"Status"));
  // Caption and colours come from ShowIris and ShowIrisStatus; just the font is fixed here.
  ControlState status = MakeState(K::kStatusPanel, "TntPanel3", 0);
  status.font = "Arial Unicode MS";
  add("IrisStatusPanel", status);
  // 10. Day and night.
  add("DNPanel", MakeState(K::kPanel, "", 9));
  add("DNRadioGroup", Items(K::kRadioGroup, "DNPanel", 0, u"Day / Night", {u"Automatic", u"Day", u"Night"}, 0));
  add("DnNightGroupBox", MakeState(K::kGroupBox, "DNPanel", 0, u"Threshold"));
  add("DnTrig1Label", MakeState(K::kLabel, "DnNightGroupBox", 0, u"Switch At:"));
  // The range and, for this slider, the tick spacing come from SetDayNightRanges; the label
  // DnTrig1Val is written by the change handler.
  add("DnTrig1Slider", Bar("DnNightGroupBox", 0, 0, 10, 0, 1, {}));
  add("DnTrig1Val", MakeState(K::kLabel, "DnNightGroupBox", 0));
  add("DnTrig2Label", MakeState(K::kLabel, "DnNightGroupBox", 1, u"Toggle Guard:"));
  add("DnTrig2Slider", Bar("DnNightGroupBox", 1, 0, 10, 0, 1, {}));
  add("DnTrig2Val", MakeState(K::kLabel, "DnNightGroupBox", 1));
  // 11. The bottom row.
  add("Panel3", MakeState(K::kPanel, "", 10));
  // ResetPanel and ResetAllPanel are panels used as buttons: a click flashes them through the view
  // before the reset.
  add("ResetPanel", MakeState(K::kButtonPanel, "Panel3", 0, u"Reset"));
  add("ResetAllPanel", MakeState(K::kButtonPanel, "Panel3", 0, u"Reset All"));
  // 12. Misc: outside the window's client area, so never on screen.
  add("BoxMisc", Hidden(MakeState(K::kGroupBox, "", 11, u"Misc")));
  add("EnabledBox", MakeState(K::kCheckBox, "BoxMisc", 0, u"Enabled"));
  add("PanelRenameCamera", MakeState(K::kPanel, "BoxMisc", 1));
  add("RenameCameraPanel", MakeState(K::kButtonPanel, "PanelRenameCamera", 0, u"Rename camera"));
  add("PanelNewCameraName", Hidden(MakeState(K::kPanel, "PanelRenameCamera", 1, u"New name of camera")));
  add("EditRenameCamera", Edit("PanelNewCameraName", 0, {}));
  add("PanelRenameOk", MakeState(K::kButtonPanel, "PanelNewCameraName", 0, u"Ok"));
  add("PanelrenameCancel", MakeState(K::kButtonPanel, "PanelNewCameraName", 0, u"Cancel"));
  return controls;
}

}  // namespace kd
