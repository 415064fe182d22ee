/*
 * Edits the settings of one camera, or of the listed cameras together when CurrentCamera is 0.
 * Control states live in controls_, which passes them to the view: events and selections change
 * CurrentCamera, and ShowNow reads its settings into the controls. In the other direction the
 * operator's input updates the state first and then reaches SendProperty, which posts events and
 * changes no setting itself. A sent property is marked off in PropertyEnabled and its control
 * disabled until an update event arrives and a new showing follows. ControlsReady is false during
 * a showing, so filling the controls sends nothing.
 */
#include "client/forms/camera/camera_settings_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "client/core/camera_caption.h"
#include "client/core/kd_event_queue.h"
#include "client/core/types/numeric_helpers.h"
#include "client/core/window_helpers.h"
#include "client/forms/camera/settings_action.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "localisation/kd_language.h"
#include "settings/camera_types/camera_model.h"
#include "settings/lens_setup.h"

namespace kd {
namespace {

constexpr signed char kEditorPriority = 5;
constexpr CAMERA_PROPERTY kDnSwitchPresent{48};
constexpr int kEditorGrey = 0x808080;
constexpr int kEditorWhite = 0xFFFFFF;
constexpr int kGreen = 0x008000;

// Digits and a minus sign are ASCII, so copying char by char gives correct UTF-16.
std::u16string EditorDecimal(long long value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

// The sliders and radio groups that send their position or item index as one property.
const std::map<std::string, CAMERA_PROPERTY, std::less<>>& SliderProperties() {
  // std::less<> lets find and contains take a string_view without building a string. A slider
  // missing from this table, such as GainBar, is handled by RunAction on mouse up.
  static const std::map<std::string, CAMERA_PROPERTY, std::less<>> sliders = {{"Brightness", cmBRIGHTNESS},
                                                                              {"Sharpness", cmSHARPNESS},
                                                                              {"Saturation", cmSATURATION},
                                                                              {"Blue", cmBLUE},
                                                                              {"Red", cmRED},
                                                                              {"Speed", cmSPEED},
                                                                              {"QualityFull", cmQUALITY_FULL},
                                                                              {"QualityHalf", cmQUALITY_HALF},
                                                                              {"QualityZoom", cmQUALITY_ZOOM}};
  return sliders;
}

const std::map<std::string, CAMERA_PROPERTY, std::less<>>& RadioGroupProperties() {
  // The chosen index goes out unchanged as the property's value. DNRadioGroup is absent, so its
  // click goes to RunAction.
  static const std::map<std::string, CAMERA_PROPERTY, std::less<>> groups = {{"Illumination", cmILLUMINATION},
                                                                             {"Lighting", cmLIGHTING},
                                                                             {"LightingFix", cmLIGHTFIX},
                                                                             {"SaveRegime", cmSAVE_MODE}};
  return groups;
}

struct EditorIrisStatusLook {
  const char16_t* text;
  int colour;  // TColor
};
// Indexed by the status number, so the order is fixed: status 5 gives TOO DARK. A TColor holds
// blue in the high byte and red in the low one, which makes 0x0000FF red and 0xFF0000 blue.
constexpr EditorIrisStatusLook kEditorIrisStatuses[] = {
    {u"NOT PRESENT", 0x000000}, {u"MANUAL", 0xF0CAA6},     {u"DISABLED", 0x808080},
    {u"IDLE", 0x808080},        {u"EVALUATING", 0x808000}, {u"TOO DARK", 0x0000FF},
    {u"CLOSING", 0x800080},     {u"CLOSED", 0x000080},     {u"OPENING", 0xFF0000},
};

// The class library's general real-to-text form: 20 for 20.0, 51.4 for 51.4.
std::u16string EditorGeneralText(double value) {
  std::ostringstream text;
  // Fifteen significant digits, so that a decimal such as 51.4 comes back without binary residue
  // and larger values are not cut at the stream's default of six.
  text.precision(15);
  text << value;
  return ToWideChar(text.str());
}

}  // namespace

// Sets up in a fixed order: the controls, the tables, the change handlers and last FormCreate,
// which fires the track bar changes and so needs the handlers in place. The event processor gets
// the address of Handlers_, which therefore has to outlive it.
CameraSettingsEditor::CameraSettingsEditor(View& view, const Services& services)
    : Setup(services.settings),
      Lenses(services.lenses),
      Translator(services.language),
      view_(view),
      admin_(services.admin),
      controls_([this](std::string_view name, const ControlState& state) { view_.ApplyControl(name, state); }),
      Handlers_{
          {"kdm_camera_rotate", &CameraSettingsEditor::OnCameraRotate},
          {"kdm_camera_reset_all", &CameraSettingsEditor::OnCameraResetAll},
          {"kdm_camera_accessible", &CameraSettingsEditor::OnCameraAccessible},
          {"kdm_camera_property_updated", &CameraSettingsEditor::OnCameraPropertyUpdated},
          {"show_change", &CameraSettingsEditor::OnShowChange},
          {"kdm_iris_status", &CameraSettingsEditor::OnIrisStatus},
          {"kdm_calibration_checked", &CameraSettingsEditor::OnCalibrationChecked},
      },
      EventProcessor(this, &Handlers_) {
  for (auto& [name, state] : DesignControls()) controls_.Add(std::move(name), std::move(state));
  BuildTables();
  for (const auto& [control, property] : SliderProperties()) {
    if (control == "Speed") {
      controls_.SetOnChange(control, [this] {
        controls_.Update("Speed", [](ControlState& s) { s.hint = EditorDecimal(s.position * 5) + u"%"; });
      });
    } else if (control == "Saturation") {
      controls_.SetOnChange(control, [this] {
        static const char16_t* const kPercent[] = {u"0%", u"25%", u"37%", u"50%", u"75%", u"100%", u"125%"};
        const int position = controls_["Saturation"].position;
        // The table has seven entries for positions 1 to 7; the check keeps another position from
        // reading outside it.
        if (position < 1 || position > 7) return;
        controls_.Update("SaturationValue", [&](ControlState& s) { s.caption = kPercent[position - 1]; });
      });
    } else {
      const std::string name = control;
      controls_.SetOnChange(control, [this, name] {
        controls_.Update(name, [](ControlState& s) { s.hint = EditorDecimal(s.position); });
      });
    }
  }
  controls_.SetOnChange("DnTrig1Slider", [this] { DnTrig1SliderChange(); });
  controls_.SetOnChange("DnTrig2Slider", [this] { DnTrig2SliderChange(); });
  FormCreate();
}

void CameraSettingsEditor::BuildTables() {
  // Maps a property to the control that is enabled or disabled with it. Two properties may share
  // one: Panel1 stands for both cmSAVE_INTERVAL and cmSAVE_ENABLED. OnCameraPropertyUpdated
  // ignores a property that has no row here.
  const std::pair<CAMERA_PROPERTY, const char*> rows[] = {
      {cmENABLED, "EnabledBox"},
      {cmSAVE_INTERVAL, "Panel1"},
      {cmSAVE_MODE, "SaveRegime"},
      {cmBRIGHTNESS, "Brightness"},
      {cmAUTO_EXPOSITION, "AutoExpositionCheckBox"},
      {cmSHARPNESS, "Sharpness"},
      {cmSATURATION, "Saturation"},
      {cmBLUE, "Blue"},
      {cmRED, "Red"},
      {cmSPEED, "Speed"},
      {cmILLUMINATION, "Illumination"},
      {cmLIGHTING, "Lighting"},
      {cmLIGHTFIX, "LightingFix"},
      {cmQUALITY_FULL, "QualityFull"},
      {cmQUALITY_HALF, "QualityHalf"},
      {cmQUALITY_ZOOM, "QualityZoom"},
      {cmIMAGE_WIDTH_SIZE, "WidthEdit"},
      {cmIMAGE_HEIGHT_SIZE, "HeightEdit"},
      {cmWRITE_SENSOR_GEOMETRY, "SensorGeometryBox"},
      {cmLOW_LIGHT, "TntGroupBox2"},
      {cmROLL, "BoxRoll"},
      {cmIRIS_ENABLED, "IrisOnOffBox"},
      {cmIRIS_GAIN, "GainBar"},
      {cmLENS, "LensSelect"},
      {cmDAY_NIGHT_MODE, "DNRadioGroup"},
      {cmDAY_NIGHT_TRIGGER_NIGHT, "DnTrig1Slider"},
      {cmDAY_NIGHT_TRIGGER_DAY, "DnTrig2Slider"},
      {cmSAVE_ENABLED, "Panel1"},
      {cmAFTER_MD_TIME_CONTINUE, "BoxTimeAfterMotionDetect"},
      {cmAFTER_MD_STEP, "BoxFpsAfterMotionDetect"},
      {CAMERA_PROPERTY{64}, "ComboBox1"},
      {CAMERA_PROPERTY{65}, "ComboBox2"},
      {CAMERA_PROPERTY{66}, "TntComboBox2"},
      {CAMERA_PROPERTY{67}, "CheckBoxSingleCaptureEnable"},
      {CAMERA_PROPERTY{68}, "CheckBoxSCAllowTimeStamp"},
  };
  for (const auto& [property, control] : rows) PropertyControls.insert_or_assign(property, control);

  // Pictures per unit, highest first. FrequencyItemOfInterval searches downwards and needs that
  // order, and ApplyFrequencyItem uses the position as list index.
  ArchFrequencies[kSecond] = {20, 15, 10, 5, 4, 3, 2, 1};
  ArchFrequencies[kMinute] = {30, 25, 15, 10, 5, 4, 3, 2, 1};
  ArchFrequencies[kHour] = ArchFrequencies[kMinute];
  ArchFrequencies[kDay] = {12, 6, 5, 4, 3, 2, 1};
  ArchUnitMilliseconds[kSecond] = 1000;
  ArchUnitMilliseconds[kMinute] = ArchUnitMilliseconds[kSecond] * 60;
  ArchUnitMilliseconds[kHour] = ArchUnitMilliseconds[kMinute] * 60;
  ArchUnitMilliseconds[kDay] = ArchUnitMilliseconds[kHour] * 24;

  // FillImageSizes starts at fixed positions in this table: 0, 2, 6 or 7. A row inserted above one
  // of them shifts the list offered to a model.
  const std::tuple<int, int, const char16_t*> presets[] = {
      {2592, 1944, u"(5MP)"},   {2560, 1600, u""},        {2048, 1536, u"(3MP)"},
      {2040, 1528, u"(3MP/1)"}, {1920, 1200, u"(WUXGA)"}, {1920, 1080, u"(HDTV 1080p)"},
      {1600, 1200, u"(2MP)"},   {1280, 1024, u"(1.3MP)"}, {1280, 720, u"(HDTV 720p)"},
      {1024, 768, u"(XGA)"},    {800, 600, u"(SVGA)"},    {704, 576, u"(PAL)"},
      {704, 480, u"(NTSC)"},    {640, 480, u"(VGA)"},     {352, 288, u"(CIF)"},
      {352, 240, u"(SIF)"},     {320, 240, u""},
  };
  // The label begins with a blank to part it from the size, so a preset without a name has a label
  // of one blank.
  for (const auto& [width, height, name] : presets) ImageSizes.push_back({width, height, u" " + std::u16string(name)});
}

void CameraSettingsEditor::FormCreate() {
  view_.SetTitle(u"Camera Settings");
  controls_.Update("Label13", [](ControlState& s) { s.caption.clear(); });
  controls_.Update("ArchWarningLabel", [](ControlState& s) { s.caption.clear(); });
  controls_.FireTrackBarChanges();
  controls_.Update("ComboBox1", [](ControlState& s) {
    for (int ms = 100; ms <= 1000; ms += 100) s.items.push_back(EditorDecimal(ms));
    s.items.push_back(u"2000");
    s.items.push_back(u"3000");
  });
  controls_.Update("ComboBox2", [](ControlState& s) {
    for (int n = 1; n <= 5; ++n) s.items.push_back(EditorDecimal(n));
  });
  FillLensList();
}

std::u16string CameraSettingsEditor::Tr(const std::u16string& text) {
  return Translator != nullptr ? Translator->Translate(text) : text;
}

bool CameraSettingsEditor::MayChange(std::string_view action) {
  // Without an admin_ function the change is allowed. A refusal is reported here, so callers just
  // return.
  if (!admin_ || admin_()) return true;
  PostPrintMessage("[FCameraSetting] " + std::string(action) + " refused: the operator is no administrator");
  return false;
}

// Runs the body through RunSettingsAction with a report function that puts the action's name
// before the reason. With ProcessEvent's suffix a report reads [FCameraSetting] kdm_iris_status
// refused: and then the reason.
template <class Body>
void CameraSettingsEditor::Act(std::string_view action, Body&& body, std::string_view suffix) {
  const auto report = [&](std::string_view why) {
    PostPrintMessage("[FCameraSetting] " + std::string(action) + std::string(suffix) + ": " + std::string(why));
  };
  RunSettingsAction(body, report);
}
// The handlers of other files pass their bodies as std::function.
template void CameraSettingsEditor::Act(std::string_view, std::function<void()>&&, std::string_view);

// --- Events --------------------------------------------------------------------------------------------------

void CameraSettingsEditor::ProcessEvent(Event& event) {
  const auto handler = EventProcessor.FindHandler(event);
  if (handler == nullptr) return;
  Act(
      event.GetName(), [&] { (this->*handler)(event); }, " refused");
}

// Reads a camera number and accepts 1 up to the count from the settings, throwing EConvertError
// otherwise. The 0 that stands for all cameras is refused, so handlers that call this act on a
// single camera.
int CameraSettingsEditor::CameraParameter(const Event& event, const char* key) const {
  const int camera = StrToTruncatedInt(event.Get(key));
  if (camera < 1 || camera > Setup->GetCameraCount())
    throw EConvertError("camera " + std::to_string(camera) + " out of range");
  return camera;
}

void CameraSettingsEditor::OnCameraRotate(Event& event) {
  const int camera = CameraParameter(event, "cam");
  PreviousCamera = CurrentCamera;
  CurrentCamera = camera;
  // Showing comes first: it loads this camera's own roll into BoxRoll. Toggling before it would
  // flip the tick of the camera shown earlier, and the wrong angle would go out.
  ShowNow();
  controls_.Update("BoxRoll", [](ControlState& s) { s.checked = !s.checked; });
  BoxRollClick();
}

void CameraSettingsEditor::OnCameraResetAll(Event&) { ResetAll(); }

void CameraSettingsEditor::OnCameraAccessible(Event& event) {
  const int camera = CameraParameter(event, "cam");
  // The kind is read at the camera's first event and kept for later ones.
  if (!CameraKinds.contains(camera)) CameraKinds[camera] = Setup->GetCamera(camera);
  UpdatePropertyEnabled(camera);
  if (!CameraEntries.contains(camera)) {
    // A provisional number; the loop below renumbers the entries. Item 0 is All Cameras, so
    // cameras get 1 and up, and a new one may move those after it.
    CameraEntries[camera] = 0;
    std::vector<std::u16string> items{Tr(u"All Cameras")};
    for (auto& [listed, entry] : CameraEntries) {
      items.push_back(GetCameraCaption(*Setup, listed));
      entry = static_cast<int>(items.size()) - 1;
    }
    controls_.Update("SelectCamera", [&](ControlState& s) {
      s.items = std::move(items);
      s.itemIndex = -1;
    });
    // The new list has no selection, so the current camera is selected again; this also shows it.
    SelectCameraEntry(CurrentCamera);
  }
  if (visible_ && camera == CurrentCamera && !pending_) {
    // ShowNow clears pending_, so several events before the scheduled showing ask for it once.
    pending_ = true;
    view_.ScheduleShowing();
  }
}

void CameraSettingsEditor::UpdatePropertyEnabled(int camera) {
  // Overwrites the marks of properties still waiting for an answer, so an accessible camera offers
  // again whatever it supports.
  for (const auto& [property, control] : PropertyControls)
    PropertyEnabled[camera][property] = Setup->IsSupported(property, camera);
}

void CameraSettingsEditor::OnCameraPropertyUpdated(Event& event) {
  const int camera = CameraParameter(event, "cam");
  const auto property = static_cast<CAMERA_PROPERTY>(StrToTruncatedInt(event.Get("property")) & 0xFF);
  if (!PropertyControls.contains(property)) return;
  // Undoes the mark SendToCameraChecked set when the property was sent; the showing then enables
  // the control and displays the stored value.
  PropertyEnabled[camera][property] = true;
  if (camera == CurrentCamera && !pending_) {
    pending_ = true;
    view_.ScheduleShowing();
  }
}

void CameraSettingsEditor::OnShowChange(Event& event) {
  const std::string& regime = event.Get("regime");
  if (regime != "single" && regime != "part_to_whole") return;
  // A big_cam of 0 selects All Cameras, and a camera not yet known is ignored by SelectCameraEntry
  // instead of raising an error.
  SelectCameraEntry(StrToTruncatedInt(event.Get("big_cam")));
}

void CameraSettingsEditor::OnIrisStatus(Event& event) {
  const int camera = CameraParameter(event, "cam");
  const auto status = static_cast<std::uint8_t>(StrToTruncatedInt(event.Get("status")) & 0xFF);
  // A status is kept for the selected camera only, and then just while its iris is enabled.
  if (camera != CurrentCamera) return;
  if (StrToTruncatedInt(Setup->GetCameraProperty(camera, cmIRIS_ENABLED)) == 0) return;
  IrisStates[camera] = status;
  ShowIrisStatus(status);
}

void CameraSettingsEditor::OnCalibrationChecked(Event& event) {
  const int camera = CameraParameter(event, "cam");
  const double value = StrToFloat(event.Get("val"));
  // The negated form also refuses NaN, for which both comparisons are false. The limits keep the
  // conversion to 32 unsigned bits defined: -0.5 truncates to 0, and 4294967295.9 to 4294967295.
  if (!(value > -1.0 && value < 4294967296.0)) throw EConvertError("calibration value out of range");
  // Kept whichever camera is selected, so EnableCalibration can show it at a later selection.
  CalibrationResults[camera] = static_cast<std::uint32_t>(value);
  if (camera == CurrentCamera) {
    controls_.Update("ScResultOfCalibration",
                     [&](ControlState& s) { s.caption = EditorDecimal(CalibrationResults[camera]); });
  }
}

// --- The camera box ------------------------------------------------------------------------------------------

void CameraSettingsEditor::SelectCameraEntry(int camera) {
  int index = 0;
  if (camera != 0) {
    if (!CameraKinds.contains(camera)) return;
    index = CameraEntries[camera];
  }
  controls_.Update("SelectCamera",
                   [&](ControlState& s) { s.itemIndex = index < static_cast<int>(s.items.size()) ? index : -1; });
  // Passes on the stored index, which is -1 when the entry lies beyond the list, as with a list
  // still empty.
  SelectCameraSelect(controls_["SelectCamera"].itemIndex);
}

void CameraSettingsEditor::SelectCameraSelect(int index) {
  controls_.Update("SelectCamera", [&](ControlState& s) { s.itemIndex = index; });
  PreviousCamera = CurrentCamera;
  CurrentCamera = CameraOfEntry(index);
  ShowNow();
}

// Camera entries start at 1, so index 0, All Cameras, and -1 match nothing and give 0.
int CameraSettingsEditor::CameraOfEntry(int index) const {
  for (const auto& [camera, entry] : CameraEntries)
    if (entry == index) return camera;
  return 0;
}

void CameraSettingsEditor::SetCameraName(int camera, const std::u16string& name) {
  const auto found = CameraEntries.find(camera);
  if (found == CameraEntries.end()) return;
  controls_.Update("SelectCamera", [&](ControlState& s) {
    if (found->second >= 0 && found->second < static_cast<int>(s.items.size())) s.items[found->second] = name;
  });
}

// --- Showing -------------------------------------------------------------------------------------------------

void CameraSettingsEditor::FormShow() {
  visible_ = true;
  PostEvent(Event("kdm_form_camera_setting_change_visible", "visible", "1", kEditorPriority));
  Act("showing", [this] { ShowNow(); });
}

void CameraSettingsEditor::FormHide() {
  // From here SendProperty sends nothing, and an accessible camera no longer schedules a showing.
  visible_ = false;
  PostEvent(Event("kdm_form_camera_setting_change_visible", "visible", "0", kEditorPriority));
}

void CameraSettingsEditor::ShowCamera() { ShowNow(); }

void CameraSettingsEditor::ShowPendingCamera() {
  if (!pending_) return;
  Act("showing", [this] { ShowNow(); });
}

// Runs one row's fill and contains its failure, so that a missing or malformed property does not
// stop the rows after it. With kDisable the control is disabled; with kSkip it keeps the state
// ApplyCapabilities gave it. Exceptions of other types pass through to the caller.
template <class Fill>
void CameraSettingsEditor::ShowRow(int camera, CAMERA_PROPERTY property, std::string_view control, RowRule rule,
                                   Fill&& fill) {
  try {
    fill();
    return;
  } catch (const EKDSetupException&) {
  } catch (const EConvertError& e) {
    // A hand-edited value the row cannot show: as a setting the camera lacks, once a showing.
    if (reported_.insert({camera, property}).second) {
      PostPrintMessage("[FCameraSetting] camera " + std::to_string(camera) + " property " +
                       std::to_string(static_cast<int>(property)) + ": " + e.Message());
    }
  }
  if (rule == RowRule::kDisable) controls_.SetEnabled(control, false);
}

// Loads the selected camera into the controls. Capabilities come first because they set ranges,
// lists and the enabled state; the rows then fill in values and may disable a control whose value
// cannot be read.
void CameraSettingsEditor::ShowNow() {
  pending_ = false;
  const int c = CurrentCamera;
  view_.CameraShown(c);
  // For all cameras there is no one value to show, so the controls keep what they had.
  if (c == 0) return;
  // Blocks SendProperty while the controls are filled. Without it ShowArchive, which passes
  // through Off in FillArchFrequencies, would switch recording off on the camera being shown. It
  // turns true again at the end, so a showing broken off by an exception leaves sending blocked
  // until one completes.
  ControlsReady = false;
  reported_.clear();
  ApplyCapabilities(c);
  const auto number = [&](CAMERA_PROPERTY p) { return StrToTruncatedInt(Setup->GetCameraProperty(c, p)); };
  const auto integer = [&](CAMERA_PROPERTY p) { return StrToInt(Setup->GetCameraProperty(c, p)); };
  const auto check = [&](const char* control, CAMERA_PROPERTY p) {
    ShowRow(c, p, control, RowRule::kDisable, [&] {
      const bool checked = integer(p) != 0;
      controls_.SetChecked(control, checked);
    });
  };
  const auto position = [&](const char* control, CAMERA_PROPERTY p, RowRule rule) {
    ShowRow(c, p, control, rule, [&] { controls_.SetPosition(control, number(p)); });
  };
  const auto item = [&](const char* control, CAMERA_PROPERTY p, RowRule rule) {
    ShowRow(c, p, control, rule, [&] {
      const int index = number(p);
      // A value outside the list shows as no choice instead of an invalid index.
      const bool listed = index >= 0 && index < static_cast<int>(controls_[control].items.size());
      controls_.SetItemIndex(control, listed ? index : -1);
    });
  };
  const auto text = [&](const char* control, CAMERA_PROPERTY p, auto&& make) {
    ShowRow(c, p, control, RowRule::kDisable, [&] { controls_.SetText(control, make()); });
  };

  check("EnabledBox", cmENABLED);
  position("Brightness", cmBRIGHTNESS, RowRule::kDisable);
  position("Sharpness", cmSHARPNESS, RowRule::kDisable);
  position("Saturation", cmSATURATION, RowRule::kDisable);
  position("Blue", cmBLUE, RowRule::kDisable);
  position("Red", cmRED, RowRule::kDisable);
  position("Speed", cmSPEED, RowRule::kDisable);
  ShowArchive(c);
  item("Illumination", cmILLUMINATION, RowRule::kDisable);
  item("Lighting", cmLIGHTING, RowRule::kDisable);
  item("LightingFix", cmLIGHTFIX, RowRule::kDisable);
  item("SaveRegime", cmSAVE_MODE, RowRule::kDisable);
  ShowLowLight(c);
  // This row is no camera property; cmNONE merely labels it in a report. No row of
  // PropertyControls enables the edit, so it is enabled here, as an earlier failure may have
  // disabled it.
  ShowRow(c, cmNONE, "EdMinFreeSpace", RowRule::kDisable, [&] {
    const std::u16string free_space = ToWideChar(Setup->GetStorage(stFREE_SPACE_DISK));
    controls_.SetEnabled("EdMinFreeSpace", true);
    controls_.SetText("EdMinFreeSpace", free_space);
  });
  check("BoxRoll", cmROLL);
  check("AutoExpositionCheckBox", cmAUTO_EXPOSITION);
  for (const auto& [control, p] : {std::pair{"QualityFull", cmQUALITY_FULL}, std::pair{"QualityHalf", cmQUALITY_HALF},
                                   std::pair{"QualityZoom", cmQUALITY_ZOOM}}) {
    ShowRow(c, p, control, RowRule::kDisable, [&] {
      // The range is set before the position, which belongs to this model's range and not to that
      // of the camera shown before.
      const auto [min, max] = Setup->GetPropertyRange(p, CameraKinds[c]);
      controls_.SetRange(control, min, max);
      controls_.SetPosition(control, number(p));
    });
  }
  // Two numbers share a property: the low 16 bits hold the edge, the high 16 bits the size.
  // 125829128 is 1920 * 65536 + 8, so LeftEdit gets 8 and WidthEdit 1920. The cast to unsigned
  // keeps the shift from spreading a sign bit.
  const auto low_half = [&](CAMERA_PROPERTY p) {
    return EditorDecimal(static_cast<std::uint32_t>(integer(p)) & 0xFFFF);
  };
  const auto high_half = [&](CAMERA_PROPERTY p) { return EditorDecimal(static_cast<std::uint32_t>(integer(p)) >> 16); };
  text("LeftEdit", cmIMAGE_WIDTH_SIZE, [&] { return low_half(cmIMAGE_WIDTH_SIZE); });
  text("TopEdit", cmIMAGE_HEIGHT_SIZE, [&] { return low_half(cmIMAGE_HEIGHT_SIZE); });
  text("WidthEdit", cmIMAGE_WIDTH_SIZE, [&] { return high_half(cmIMAGE_WIDTH_SIZE); });
  text("HeightEdit", cmIMAGE_HEIGHT_SIZE, [&] { return high_half(cmIMAGE_HEIGHT_SIZE); });
  controls_.SetText("BoxImageSize", controls_["WidthEdit"].text + u"x" + controls_["HeightEdit"].text);
  ShowRow(c, cmWRITE_SENSOR_GEOMETRY, "SensorGeometryBox", RowRule::kDisable, [&] {
    const bool checked = number(cmWRITE_SENSOR_GEOMETRY) == 0;
    controls_.SetChecked("SensorGeometryBox", checked);
  });
  check("IrisOnOffBox", cmIRIS_ENABLED);
  position("GainBar", cmIRIS_GAIN, RowRule::kDisable);
  item("DNRadioGroup", cmDAY_NIGHT_MODE, RowRule::kSkip);
  position("DnTrig1Slider", cmDAY_NIGHT_TRIGGER_NIGHT, RowRule::kSkip);
  position("DnTrig2Slider", cmDAY_NIGHT_TRIGGER_DAY, RowRule::kSkip);
  for (const auto& [control, p] :
       {std::pair{"ComboBox1", CAMERA_PROPERTY{64}}, std::pair{"ComboBox2", CAMERA_PROPERTY{65}}}) {
    ShowRow(c, p, control, RowRule::kDisable, [&] {
      controls_.SetText(control, ToWideChar(Setup->GetCameraProperty(c, p)));
      controls_.SetEnabled(control, true);
    });
  }
  ShowRow(c, cmAFTER_MD_TIME_CONTINUE, "BoxTimeAfterMotionDetect", RowRule::kSkip, [&] {
    const int ms = number(cmAFTER_MD_TIME_CONTINUE);
    controls_.SetText("BoxTimeAfterMotionDetect", EditorDecimal(static_cast<long long>(ms * 0.001 + 0.5)));
  });
  ShowRow(c, cmAFTER_MD_STEP, "BoxFpsAfterMotionDetect", RowRule::kSkip, [&] {
    const int step = number(cmAFTER_MD_STEP);
    // No step between frames is as fast as the camera goes.
    const long long fps = step > 0 ? static_cast<long long>(1000.0 / step + 0.5) : 0;
    // The step is in milliseconds: 200 gives 5, 66 gives 15, and 60 gives 17, which is above 15
    // and so reads max.
    controls_.SetText("BoxFpsAfterMotionDetect", step <= 0 || fps > 15 ? Tr(u"max") : EditorDecimal(fps));
  });
  ShowLens(c);
  ShowIris(c);
  SetDayNightRanges(c);
  for (const auto& [control, p] : {std::pair{"CheckBoxSingleCaptureEnable", CAMERA_PROPERTY{67}},
                                   std::pair{"CheckBoxSCAllowTimeStamp", CAMERA_PROPERTY{68}}}) {
    ShowRow(c, p, control, RowRule::kDisable, [&] {
      const bool checked = integer(p) != 0;
      controls_.SetChecked(control, checked);
      controls_.SetEnabled(control, true);
    });
    EnableCalibration(controls_[control].enabled);
  }
  ControlsReady = true;
}

void CameraSettingsEditor::ApplyCapabilities(int camera) {
  const KDSetup::Camera& kind = CameraKinds[camera];
  const auto brightness = Setup->GetPropertyRange(cmBRIGHTNESS, kind);
  controls_.SetRange("Brightness", brightness.first, brightness.second);
  SetDayNightRanges(camera);
  // The two groups are switched whole; the loop below then settles the single controls inside
  // them, so it has to run afterwards.
  controls_.EnableControls("LensPanel", Setup->IsSupported(cmIRIS_ENABLED, kind), true);
  controls_.EnableControls("DNPanel", StrToInt(Setup->GetCameraProperty(camera, kDnSwitchPresent)) != 0, true);
  for (const auto& [property, control] : PropertyControls) {
    // Needs both: the mark is false while a sent value awaits its answer, and the model may lack
    // the property.
    const bool enabled = PropertyEnabled[camera][property] && Setup->IsSupported(property, camera);
    controls_.SetEnabled(control, enabled);
  }

  const KDSetup::Camera current = Setup->GetCamera(camera);
  const std::pair<int, std::uint32_t> size_kind{static_cast<int>(current.model), current.version};
  // Refilling drops the choice in the size list, so it happens just when model or version differs
  // from the last fill.
  if (size_list_kind_ != size_kind) {
    size_list_kind_ = size_kind;
    FillImageSizes(current);
  }

  const auto red = Setup->GetPropertyRange(cmRED, kind);
  controls_.SetRange("Red", red.first, red.second);
  const auto blue = Setup->GetPropertyRange(cmBLUE, kind);
  controls_.SetRange("Blue", blue.first, blue.second);
}

void CameraSettingsEditor::FillImageSizes(const KDSetup::Camera& current) {
  // Position in ImageSizes of the largest preset offered: 0 is 2592x1944, 2 is 2048x1536, 6 is
  // 1600x1200 and 7 is 1280x1024.
  int first = 6;
  switch (static_cast<int>(current.model)) {
    case 7:
      first = 0;
      break;
    case 5:
    case 6:
      first = 2;
      break;
    case 2:
      first = 7;
      break;
    default:
      break;
  }
  ImageSizeEntries.clear();
  std::vector<std::u16string> items;
  for (int i = first; i < static_cast<int>(ImageSizes.size()); ++i) {
    const ImageSizePreset& preset = ImageSizes[i];
    if (preset.width == 2040 && !(static_cast<int>(current.model) == 5 && current.version >= 61708)) continue;
    // Because presets can be skipped, the list position is not the table position. For model 6 the
    // list starts at preset 2 and skips 3, so item 1 leads to preset 4.
    ImageSizeEntries[static_cast<int>(items.size())] = i;
    // The name is looked up without its leading blank: the language file's reader trims its sections.
    const std::size_t name = std::min(preset.label.find_first_not_of(u' '), preset.label.size());
    // For a label of one blank the search finds nothing and min limits the result to 1, where
    // substr yields an empty name; without the limit substr would throw.
    items.push_back(EditorDecimal(preset.width) + u"x" + EditorDecimal(preset.height) + preset.label.substr(0, name) +
                    Tr(preset.label.substr(name)));
  }
  controls_.SetItems("BoxImageSize", std::move(items), -1);
}

void CameraSettingsEditor::SetDayNightRanges(int camera) {
  try {
    const KDSetup::Camera& kind = CameraKinds[camera];
    const int frequency = static_cast<int>(kind.model) == 6 ? 1 : 8;
    controls_.Update("DnTrig1Slider", [&](ControlState& s) { s.frequency = frequency; });
    const auto night = Setup->GetPropertyRange(cmDAY_NIGHT_TRIGGER_NIGHT, kind);
    controls_.SetRange("DnTrig1Slider", night.first, night.second);
    const auto day = Setup->GetPropertyRange(cmDAY_NIGHT_TRIGGER_DAY, kind);
    controls_.SetRange("DnTrig2Slider", day.first, day.second);
  } catch (const EKDSetupException&) {
  }
}

void CameraSettingsEditor::ShowLowLight(int c) {
  int mode = 0;
  try {
    mode = StrToTruncatedInt(Setup->GetCameraProperty(c, cmLOW_LIGHT));
    const bool listed = mode >= 0 && mode < static_cast<int>(controls_["TntComboBox1"].items.size());
    controls_.SetItemIndex("TntComboBox1", listed ? mode : -1);
    controls_.SetEnabled("TntComboBox1", true);
  } catch (const EKDSetupException&) {
    // Without a low light property the box is disabled and the exposure row is left as it was.
    controls_.SetEnabled("TntComboBox1", false);
    return;
  } catch (const EConvertError&) {
    // The bare throw hands the EConvertError being handled to ShowRow, which reports it once and
    // disables the box. It works only inside this catch block.
    ShowRow(c, cmLOW_LIGHT, "TntComboBox1", RowRule::kDisable, [&] { throw; });
    return;
  }
  ShowRow(c, CAMERA_PROPERTY{66}, "TntComboBox2", RowRule::kDisable, [&] {
    const int exposures = StrToTruncatedInt(Setup->GetCameraProperty(c, CAMERA_PROPERTY{66}));
    // Matches the entries 1 to 10 and then tens: 7 gives index 6, 20 gives 2 + 9 - 1 = 10, and 80
    // gives 16, the last of the seventeen.
    const int index = (exposures <= 10 ? exposures : exposures / 10 + 9) - 1;
    const bool enabled = StrToTruncatedInt(Setup->GetCameraProperty(c, cmLOW_LIGHT)) == 0;
    const bool listed = index >= 0 && index < static_cast<int>(controls_["TntComboBox2"].items.size());
    controls_.SetItemIndex("TntComboBox2", listed ? index : -1);
    controls_.SetEnabled("TntComboBox2", enabled);
  });
  controls_.SetEnabled("TntLabel14", controls_["TntComboBox2"].enabled);
}

void CameraSettingsEditor::ShowLens(int c) {
  if (LensNumbers.empty()) return;
  ShowRow(c, cmLENS, "LensSelect", RowRule::kDisable, [&] {
    for (const auto& [text, number] : LensNumbers) {
      const bool chosen = StrToTruncatedInt(Setup->GetCameraProperty(c, cmLENS)) == number;
      if (!chosen) {
        controls_.SetItemIndex("LensSelect", -1);
        continue;
      }
      const std::vector<std::u16string>& items = controls_["LensSelect"].items;
      // Looked up by text, as the list keeps the order of GetLenses while LensNumbers is keyed by
      // text.
      const auto found = std::find(items.begin(), items.end(), ToWideChar(text));
      controls_.SetItemIndex("LensSelect", found == items.end() ? -1 : static_cast<int>(found - items.begin()));
      return;
    }
  });
}

void CameraSettingsEditor::ShowIris(int c) {
  if (Setup->IsSupported(cmIRIS_STATUS, CameraKinds[c])) {
    if (StrToInt(Setup->GetCameraProperty(c, cmIRIS_ENABLED)) != 0) {
      controls_.SetEnabled("IrisStatusLabel", true);
      ShowIrisStatus(IrisStates[c]);
      return;
    }
    controls_.Update("IrisStatusPanel", [&](ControlState& s) {
      s.caption = Tr(u"DISABLED");
      s.color = kEditorGrey;
    });
    controls_.EnableControls("TntPanel3", false, true);
    return;
  }
  controls_.Update("IrisStatusPanel", [&](ControlState& s) {
    s.caption = Tr(u"NOT PRESENT");
    s.color = kEditorGrey;
  });
  controls_.EnableControls("TntPanel3", true, true);
}

void CameraSettingsEditor::ShowIrisStatus(std::uint8_t status) {
  // A status number above 8 is ignored and the panel keeps its look.
  if (status >= std::size(kEditorIrisStatuses)) return;
  const EditorIrisStatusLook& look = kEditorIrisStatuses[status];
  controls_.Update("IrisStatusPanel", [&](ControlState& s) {
    s.caption = Tr(look.text);
    s.color = look.colour;
    s.fontColor = kEditorWhite;
  });
  // Status 2 is DISABLED, the one that switches the panel's group off.
  controls_.EnableControls("TntPanel3", status != 2, true);
}

void CameraSettingsEditor::EnableCalibration(bool enabled) {
  for (const char* control : {"ButtonScCalibrate", "ButtonScCheckCalibration", "ScResultOfCalibration"})
    controls_.SetEnabled(control, enabled);
  // Stays empty when calibration is off or no result has arrived for the camera, so another
  // camera's number is not left on screen.
  std::u16string result;
  if (const auto found = CalibrationResults.find(CurrentCamera); enabled && found != CalibrationResults.end())
    result = EditorDecimal(found->second);
  controls_.SetCaption("ScResultOfCalibration", std::move(result));
}

void CameraSettingsEditor::FillLensList() {
  LensNumbers.clear();
  std::vector<std::u16string> items;
  if (Lenses != nullptr) {
    for (const std::int32_t number : Lenses->GetLenses()) {
      try {
        // Both texts are read before either table changes, so a lens that throws is missing from
        // both and the others are still listed.
        const std::string text = Lenses->GetProducer(number) + " " + Lenses->GetModel(number);
        LensNumbers[text] = number;
        items.push_back(ToWideChar(text));
      } catch (const EConvertError& e) {
        PostPrintMessage("[FCameraSetting] lens " + std::to_string(number) + ": " + e.Message());
      } catch (const EAAException& e) {
        PostPrintMessage("[FCameraSetting] lens " + std::to_string(number) + ": " + e.Message());
      }
    }
  }
  controls_.SetItems("LensSelect", std::move(items), -1);
}

void CameraSettingsEditor::DnTrig1SliderChange() {
  const int model = static_cast<int>(CameraKinds[CurrentCamera].model);
  controls_.Update("DnTrig1Slider", [&](ControlState& s) {
    s.frequency = model == 6 ? 1 : 8;
    if (model == 6) return;
    s.hint = Tr(u"switch to night mode when gain reaches") + u" " + EditorDecimal(s.position);
    s.showHint = true;
  });
  const int p = controls_["DnTrig1Slider"].position;
  // Half stops in tenths, which prints without floating point: position 3 gives 15 and the text
  // 1.5 F-Stop. Models other than 6 show the position itself as the gain.
  const int a = static_cast<int>(p * 0.5 * 10);
  controls_.Update("DnTrig1Val", [&](ControlState& s) {
    s.caption = model == 6 ? EditorDecimal(a / 10) + u"." + EditorDecimal(a % 10) + u" F-Stop" : EditorDecimal(p);
  });
}

void CameraSettingsEditor::DnTrig2SliderChange() {
  const int model = static_cast<int>(CameraKinds[CurrentCamera].model);
  const int p = controls_["DnTrig2Slider"].position;
  std::u16string caption;
  if (model == 6) {
    const int a = static_cast<int>(p * 0.5 * 10);
    caption = EditorDecimal(a / 10) + u"." + EditorDecimal(a % 10) + u" F-Stop";
  } else {
    // Each step halves the margin above 1: position 0 gives 2.00, 1 gives 1.50 and 2 gives 1.25.
    const float ratio = 1.0f + 1.0f / std::pow(2.0f, static_cast<float>(p));
    char text[32];
    std::snprintf(text, sizeof text, "%4.2f", ratio);
    caption = ToWideChar(text);
  }
  controls_.SetCaption("DnTrig2Val", caption);
  controls_.Update("DnTrig2Slider", [&](ControlState& s) {
    s.showHint = model != 6;
    if (model != 6) s.hint = caption + u" " + Tr(u"times the brightness before switching to night mode");
  });
}

// --- The archive page's showing ------------------------------------------------------------------------------

CameraSettingsEditor::ARCH_TIME_UNIT CameraSettingsEditor::CalculateArchTimeUnit(long interval) const {
  // Picks the first unit at least as long as the interval, so the map must run from the shortest:
  // 1000 ms gives kSecond, 1001 gives kMinute, and 0, the fastest rate, gives kSecond.
  for (const auto& [unit, milliseconds] : ArchUnitMilliseconds)
    if (milliseconds >= interval) return unit;
  throw EConvertError("archive interval of " + std::to_string(interval) + " ms is longer than a day");
}

// Pictures per chosen unit: 12000 ms in minutes is 5. The interval must not be 0, which
// FrequencyItemOfInterval and ShowArchiveState check first, and the unit box has to be set
// already.
double CameraSettingsEditor::FrequencyOfInterval(long interval) const {
  const auto unit = static_cast<ARCH_TIME_UNIT>(controls_["ArchTimeUnitBox"].itemIndex);
  return static_cast<double>(ArchUnitMilliseconds.at(unit)) / static_cast<double>(interval);
}

// Rebuilds the frequency list for the chosen unit and sets it to Off. ApplyFrequencyItem then
// treats Off as chosen, so outside a showing this switches recording off.
void CameraSettingsEditor::FillArchFrequencies() {
  const auto unit = static_cast<ARCH_TIME_UNIT>(controls_["ArchTimeUnitBox"].itemIndex);
  std::vector<std::u16string> items;
  if (unit == kSecond) items.push_back(Tr(u"Max"));
  for (const int frequency : ArchFrequencies.at(unit)) items.push_back(EditorDecimal(frequency));
  items.push_back(Tr(u"Off"));
  const int last = static_cast<int>(items.size()) - 1;
  controls_.SetItems("ArchFreqBox", std::move(items), -1);
  controls_.SetText("ArchFreqBox", Tr(u"Off"));
  ApplyFrequencyItem(last);
}

void CameraSettingsEditor::ApplyFrequencyItem(int item) {
  if (item == static_cast<int>(controls_["ArchFreqBox"].items.size()) - 1) {
    SendProperty(cmSAVE_ENABLED, 0);
    return;
  }
  const auto unit = static_cast<ARCH_TIME_UNIT>(controls_["ArchTimeUnitBox"].itemIndex);
  if (unit == kSecond && item == 0) {
    SendProperty(cmSAVE_INTERVAL, 0);
    return;
  }
  const std::vector<int>& list = ArchFrequencies.at(unit);
  // In seconds Max takes item 0, so item 1 is list position 0. A negative item turns into a huge
  // index and is dropped by the check below.
  const std::size_t index = static_cast<std::size_t>(unit == kSecond ? item - 1 : item);
  if (index >= list.size()) return;
  // Item 1 in seconds stands for 20 pictures, so 1000 / 20 sends an interval of 50 ms.
  SendProperty(cmSAVE_INTERVAL, static_cast<std::int32_t>(ArchUnitMilliseconds.at(unit) / list[index] + 0.5));
}

int CameraSettingsEditor::FrequencyItemOfInterval(long interval, bool recording) const {
  if (!recording) return static_cast<int>(controls_["ArchFreqBox"].items.size()) - 1;
  // Interval 0 means the fastest rate. CalculateArchTimeUnit gives it kSecond, whose item 0 is
  // Max.
  if (interval == 0) return 0;
  const auto unit = static_cast<ARCH_TIME_UNIT>(controls_["ArchTimeUnitBox"].itemIndex);
  const std::vector<int>& list = ArchFrequencies.at(unit);
  const long long e = static_cast<long long>(FrequencyOfInterval(interval) + 0.5);
  // Finds the first entry not above e, then steps back if the one before is nearer. In seconds 80
  // ms gives 12.5, rounded to 13; the search stops at 10, but 15 is 2 away and 10 is 3, so 15 is
  // taken. On a tie the lower frequency stays.
  std::size_t i = 0;
  while (i < list.size() && list[i] > e) ++i;
  if (i == list.size()) i = list.size() - 1;
  if (i > 0 && e - list[i] > list[i - 1] - e) --i;
  return static_cast<int>(i) + (unit == kSecond ? 1 : 0);
}

void CameraSettingsEditor::ShowArchiveState(int camera) {
  const bool recording = StrToInt(Setup->GetCameraProperty(camera, cmSAVE_ENABLED)) != 0;
  const long interval = StrToTruncatedInt(Setup->GetCameraProperty(camera, cmSAVE_INTERVAL));
  const bool four_sensors = IsFourSensorModel(Setup->GetCamera(camera).model);
  const long limit = four_sensors ? 499 : 100;
  std::u16string note;
  // The note appears for a recording camera with an interval up to 100 ms, or 499 ms for a
  // four-sensor model; interval 0 gets none.
  if (interval != 0 && interval <= limit && recording)
    note = Tr(four_sensors ? u"depending on the number of enabled channels" : u"if available");
  controls_.Update("ArchWarningLabel", [&](ControlState& s) {
    s.fontColor = kGreen;
    s.caption = note;
  });
  const ControlState& box = controls_["ArchFreqBox"];
  std::u16string text;
  if (recording && interval != 0) {
    text = EditorGeneralText(RoundToStep(FrequencyOfInterval(interval), 1, 1));
  } else if (!box.items.empty()) {
    text = recording ? box.items.front() : box.items.back();
  }
  controls_.SetText("ArchFreqBox", text);
}

void CameraSettingsEditor::ShowArchive(int c) {
  // Whatever unit an earlier "Apply" met, the day times can be applied again.
  controls_.SetEnabled("BtnApply", true);
  try {
    const long interval = StrToTruncatedInt(Setup->GetCameraProperty(c, cmSAVE_INTERVAL));
    // The order matters: the unit decides the list, the list has to exist before an item is
    // chosen, and ShowArchiveState writes its text last, over the Off that FillArchFrequencies
    // left.
    ArchTimeUnitIndex = CalculateArchTimeUnit(interval);
    controls_.SetItemIndex("ArchTimeUnitBox", ArchTimeUnitIndex);
    FillArchFrequencies();
    const bool recording = StrToTruncatedInt(Setup->GetCameraProperty(c, cmSAVE_ENABLED)) != 0;
    const int item = FrequencyItemOfInterval(interval, recording);
    controls_.SetItemIndex("ArchFreqBox", item);
    ShowArchiveState(c);
    controls_.SetText("EdDayAt", ToWideChar(Setup->GetCameraProperty(c, cmSAVE_TIMES)));
  } catch (const EKDSetupException&) {
  } catch (const EConvertError&) {
    ShowRow(c, cmSAVE_INTERVAL, "Panel1", RowRule::kSkip, [&] { throw; });
  }
}

// --- Sending -------------------------------------------------------------------------------------------------

void CameraSettingsEditor::SendProperty(CAMERA_PROPERTY property, std::int32_t value) {
  SendProperty(property, std::to_string(value));
}

void CameraSettingsEditor::SendProperty(CAMERA_PROPERTY property, const std::string& value) {
  // Sends nothing for a hidden window or during a showing, when control changes come from the
  // settings and not from the operator.
  if (!visible_ || !ControlsReady) return;
  if (!MayChange("sending a setting")) return;
  if (CurrentCamera != 0) {
    SendToCameraChecked(property, CurrentCamera, value);
    return;
  }
  // The permission was asked once above, so a refusal with all cameras gives one message.
  for (const auto& [camera, entry] : CameraEntries) SendToCameraChecked(property, camera, value);
}

void CameraSettingsEditor::SendToCamera(CAMERA_PROPERTY property, int camera, const std::string& value) {
  if (MayChange("sending a setting")) SendToCameraChecked(property, camera, value);
}

void CameraSettingsEditor::SendToCameraChecked(CAMERA_PROPERTY property, int camera, const std::string& value) {
  if (!Setup->IsSupported(property, camera)) return;
  bool send = Setup->GetCameraProperty(camera, property) != value;
  // Choosing a frequency sends the interval alone. With recording off it has to go out even when
  // the number is the same, or the choice would have no effect.
  if (!send && property == cmSAVE_INTERVAL)
    send = StrToTruncatedInt(Setup->GetCameraProperty(camera, cmSAVE_ENABLED)) == 0;
  if (!send) return;
  Event event("kdm_set_camera_property", "cam", std::to_string(camera), kEditorPriority);
  event.Set("property", std::to_string(static_cast<int>(property)))
      .Set("value", value)
      .Set("version", std::to_string(CameraKinds[camera].version));
  PostEvent(event);
  // With All Cameras selected no control waits: the values go to several cameras and the editor
  // shows none of them.
  if (controls_["SelectCamera"].itemIndex == 0) return;
  PropertyEnabled[camera][property] = false;
  if (const auto found = PropertyControls.find(property); found != PropertyControls.end())
    controls_.SetEnabled(found->second, false);
}

void CameraSettingsEditor::ResetCamera(int camera) {
  // PropertyEnabled is not changed, so the next showing of the camera enables these controls again
  // as it allows.
  for (const auto& [property, control] : PropertyControls) controls_.SetEnabled(control, false);
  PostEvent(Event("kdm_set_deflt_camera_properties", "cam", std::to_string(camera), kEditorPriority));
}

void CameraSettingsEditor::Reset() {
  if (!MayChange("reset")) return;
  if (CurrentCamera != 0) {
    ResetCamera(CurrentCamera);
    return;
  }
  // No loader serves camera 0: every listed camera is reset, and as with any change to all of them no
  // control waits for an answer.
  for (const auto& [camera, entry] : CameraEntries)
    PostEvent(Event("kdm_set_deflt_camera_properties", "cam", std::to_string(camera), kEditorPriority));
}

void CameraSettingsEditor::ResetAll() {
  if (!MayChange("reset all")) return;
  // The loop makes each camera current in turn; the selection is put back afterwards without a new
  // showing.
  const int remembered = CurrentCamera;
  for (const auto& [camera, kind] : CameraKinds) {
    PreviousCamera = CurrentCamera;
    CurrentCamera = camera;
    ResetCamera(camera);
  }
  PreviousCamera = CurrentCamera;
  CurrentCamera = remembered;
}

// --- The operator's input ------------------------------------------------------------------------------------

void CameraSettingsEditor::TrackBarChanged(std::string_view control, int position) {
  // Stores the position without sending. The value goes out on mouse up or key up, so a drag does
  // not post an event for each step.
  controls_.SetPosition(control, position);
}

void CameraSettingsEditor::TrackBarMouseUp(std::string_view control) {
  const auto found = SliderProperties().find(control);
  // GainBar and the day and night sliders are not in the table; RunAction runs their own action if
  // there is one.
  if (found == SliderProperties().end()) {
    RunAction(control);
    return;
  }
  Act(std::string(control), [&] { SendProperty(found->second, controls_[control].position); });
}

void CameraSettingsEditor::TrackBarKeyUp(std::string_view control) {
  if (SliderProperties().contains(control)) TrackBarMouseUp(control);
}

void CameraSettingsEditor::RadioGroupClick(std::string_view control, int index) {
  // Stored before the action runs, because an action receives no argument and has to read the
  // control's state.
  controls_.Update(control, [&](ControlState& s) { s.itemIndex = index; });
  const auto found = RadioGroupProperties().find(control);
  if (found == RadioGroupProperties().end()) {
    RunAction(control);
    return;
  }
  Act(std::string(control), [&] { SendProperty(found->second, index); });
}

void CameraSettingsEditor::CheckBoxClick(std::string_view control, bool checked) {
  controls_.Update(control, [&](ControlState& s) { s.checked = checked; });
  if (control == "BoxRoll") Act("BoxRoll", [this] { BoxRollClick(); });
  RunAction(control);
}

void CameraSettingsEditor::ItemSelected(std::string_view control, int index) {
  if (control == "SelectCamera") {
    Act("SelectCamera", [&] { SelectCameraSelect(index); });
    return;
  }
  controls_.Update(control, [&](ControlState& s) {
    s.itemIndex = index;
    // An editable box shows the chosen entry's text.
    if (s.kind == ControlKind::kComboBox && index >= 0 && index < static_cast<int>(s.items.size()))
      s.text = s.items[index];
  });
  RunAction(control);
}

void CameraSettingsEditor::ButtonClick(std::string_view control) { RunAction(control); }

void CameraSettingsEditor::KeyDown(std::string_view control, int key) {
  if (control == "ArchFreqBox") Act("ArchFreqBox", [&] { ArchFreqBoxKeyDown(key); });
}

void CameraSettingsEditor::ControlExit(std::string_view control) {
  if (control == "GroupBoxArch") Act("GroupBoxArch", [this] { GroupBoxArchExit(); });
}

// Returns whether the control has an action, not whether it succeeded; failures go through Act.
bool CameraSettingsEditor::RunAction(std::string_view control) {
  const Action action = FindAction(control);
  if (action == nullptr) return false;
  Act(std::string(control), [&] { (this->*action)(); });
  return true;
}

void CameraSettingsEditor::TextEdited(std::string_view control, const std::u16string& text) {
  controls_.SetText(control, text);
}

// Sends 180 or 0; ShowNow ticks the box for any value but 0.
void CameraSettingsEditor::BoxRollClick() { SendProperty(cmROLL, controls_["BoxRoll"].checked ? 180 : 0); }

void CameraSettingsEditor::ResetPanelClick() {
  view_.FlashPanel("ResetPanel");
  Reset();
}

void CameraSettingsEditor::ResetAllPanelClick() {
  view_.FlashPanel("ResetAllPanel");
  ResetAll();
}

void CameraSettingsEditor::OnMouseEnter(std::string_view panel) {
  if (panel != "ResetPanel" && panel != "ResetAllPanel") return;
  controls_.Update(panel, [](ControlState& s) { s.bevelOuter = Bevel::kRaised; });
}

void CameraSettingsEditor::OnMouseLeave(std::string_view panel) {
  if (panel != "ResetPanel" && panel != "ResetAllPanel") return;
  controls_.Update(panel, [](ControlState& s) { s.bevelOuter = Bevel::kNone; });
}

}  // namespace kd
