// The editor in the operator's language.
#include <algorithm>
#include <string>

#include "client/forms/camera/camera_settings_editor.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

// Captions translated from the English text each control had when it was first translated.
constexpr const char* kCaptionControls[] = {
    // Group boxes and radio groups.
    "BoxQuality", "ImageSizeBox", "Panel2", "PanelSpeed", "Illumination", "Lighting", "SaveRegime", "BoxMisc",
    "LensPanel", "GroupBoxArch", "BoxSingleCapture", "TntGroupBox1", "TntGroupBox2", "DNRadioGroup", "DnNightGroupBox",
    "LightingFix",
    // Check boxes.
    "BoxRoll", "EnabledBox", "IrisOnOffBox", "CheckBoxSingleCaptureEnable", "CheckBoxSCAllowTimeStamp",
    "AutoExpositionCheckBox", "CheckBoxQuadmode", "SensorGeometryBox",
    // Panels and buttons.
    "ResetPanel", "ResetAllPanel", "TntButton2", "ButtonScCalibrate", "ButtonScCheckCalibration", "Button1",
    "TntButton1", "BtnApply",
    // Labels.
    "ScResultOfCalibration", "QualityFullLabel", "Label2", "BrightnessLabel", "SharpnessLabel", "SaturationLabel",
    "BlueLabel", "RedLabel", "GainLabel", "QualityHalfLabel", "QualityZoomLabel", "Label12", "SelectSizeLabel",
    "QualityFullValue", "QualityHalfValue", "QualityZoomValue", "BrightnessValue", "SharpnessValue", "SaturationValue",
    "RedValue", "BlueValue", "SpeedValue", "IrisGainValue", "WidthEditLabel", "HeightEditLabel", "TimeoutLabel",
    "RepeatLabel", "TimeLabel", "AfterMotionLabel", "TntLabel13", "TntLabel14", "DnTrig1Label", "DnTrig2Label",
    "IrisStatusLabel"};

// Captions translated as they stand: the translation service finds the English text of an earlier translation.
constexpr const char* kShownCaptionControls[] = {"FrequencyLabel", "TimeUnitLabel", "RenameCameraPanel",
                                                 "LeftEditLabel", "TopEditLabel"};

// Lists whose items are translated by item index from the English items first seen.
constexpr const char* kItemControls[] = {"Illumination", "Lighting",        "SaveRegime",  "LightingFix",
                                         "DNRadioGroup", "ArchTimeUnitBox", "TntComboBox1"};

constexpr const char* kAdjustmentBars[] = {"Brightness", "Sharpness", "Saturation", "Red", "Blue", "GainBar"};

bool IsNumber(const std::u16string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
}

}  // namespace

CameraSettingsEditor::~CameraSettingsEditor() {
  if (Translator == nullptr) return;
  Translator->Forget(KdLanguage::KeyOf(this));
  for (const std::string& name : controls_.Names()) Translator->Forget(KdLanguage::KeyOf(&controls_[name]));
}

void CameraSettingsEditor::Localize() {
  if (Translator == nullptr) return;
  KdLanguage& language = *Translator;
  const auto key = [this](std::string_view control) { return KdLanguage::KeyOf(&controls_[control]); };

  view_.SetTitle(language.Translate(KdLanguage::KeyOf(this), u"Camera Settings"));
  for (const char* control : kCaptionControls)
    controls_.SetCaption(control, language.Translate(key(control), controls_[control].caption));
  for (const char* control : kShownCaptionControls)
    controls_.SetCaption(control, language.Translate(controls_[control].caption));

  const auto hint = [&](const char* control, const std::u16string& text) {
    controls_.Update(control, [&](ControlState& s) { s.hint = text; });
  };
  hint("QualityFull", language.Translate(u"Affects quality of full resolution images"));
  hint("QualityHalf", language.Translate(u"Affects quality of decimated images"));
  hint("QualityZoom", language.Translate(u"Affects quality of zoom images"));
  const std::u16string effect = language.Translate(u"Settings will take effect in a few seconds");
  for (const char* control : kAdjustmentBars) hint(control, effect);

  controls_.SetCaption("MinFreeSpaceLabel", language.Translate(u"Minimum free disk space"));
  controls_.SetCaption("DayAtLabel", language.Translate(u"If DAY") + u":");

  for (const char* control : kItemControls) {
    controls_.Update(control, [&](ControlState& s) {
      for (int i = 0; i < static_cast<int>(s.items.size()); ++i)
        s.items[i] = language.Translate(key(control), i, s.items[i]);
    });
  }
  // The camera list's first entry was made in the language of the time the first camera came.
  controls_.Update("SelectCamera", [&](ControlState& s) {
    if (!s.items.empty()) s.items.front() = language.Translate(u"All Cameras");
  });
  // The frequencies change with the time unit, so an item's first text says nothing about it later: only the
  // words among them are translated, each from the text it shows.
  controls_.Update("ArchFreqBox", [&](ControlState& s) {
    for (std::u16string& item : s.items)
      if (!IsNumber(item)) item = language.Translate(item);
    if (!IsNumber(s.text)) s.text = language.Translate(s.text);
  });

  // Controls with a font of their own keep it; the others take the language's.
  const std::string family = FontFamilyOf(language.GetLang());
  for (const auto& [name, design] : DesignControls()) {
    if (design.font.empty()) controls_.Update(name, [&](ControlState& s) { s.font = family; });
  }
  controls_.Update("Label2", [](ControlState& s) { s.fontColor = -1; });
}

}  // namespace kd
