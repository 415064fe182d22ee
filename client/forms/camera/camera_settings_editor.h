#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/form_processors.h"
#include "client/forms/camera/control_states.h"
#include "foundation/event.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

class KdLanguage;
class LensSetup;

// One image-size preset: its size and a label, a blank followed by its name.
struct ImageSizePreset {
  int width = 0;
  int height = 0;
  std::u16string label;
};

// The camera settings editor "Camera Settings" without its widgets: every control's state (ControlStates, under
// the window's control names), the camera it shows, what each camera can do, the send path of a changed
// setting and the events of the camera loaders. It never talks to a camera and never writes a camera setting:
// values come from the settings, changes leave as kdm_set_camera_property, the loaders' answers come back as
// events. The members below carry the window's own names. GUI thread only.
class CameraSettingsEditor {
 public:
  // The window's widgets. Its setters never call back; the editor runs the handlers its own changes fire.
  class View {
   public:
    virtual ~View() = default;
    virtual void ApplyControl(std::string_view control, const ControlState& state) = 0;  // mirror one record
    virtual void SetVisible(bool visible) = 0;                                           // show or hide the window
    virtual void SetTitle(const std::u16string& title) = 0;
    virtual void FlashPanel(std::string_view panel) = 0;  // click feedback on that panel
    virtual void ScheduleShowing() = 0;                   // ShowPendingCamera once the current tick is over
    // ClearMessage(label) in a second; a new message on the same label starts the second again.
    virtual void StartMessageTimer(std::string_view label) = 0;
    // The camera a showing is for (0: every camera), before its rows are filled.
    virtual void CameraShown(int /*camera*/) {}
  };

  struct Services {
    KDSetup* settings = nullptr;
    LensSetup* lenses = nullptr;
    KdLanguage* language = nullptr;
    AdminCheck admin{};  // empty: everybody may
  };

  enum ARCH_TIME_UNIT { kSecond = 0, kMinute = 1, kHour = 2, kDay = 3 };

  // The window's controls in its group order, parents first, as the form's design has them.
  static std::vector<std::pair<std::string, ControlState>> DesignControls();

  // Builds every control, then runs FormCreate.
  CameraSettingsEditor(View& view, const Services& services);
  virtual ~CameraSettingsEditor();
  CameraSettingsEditor(const CameraSettingsEditor&) = delete;
  CameraSettingsEditor& operator=(const CameraSettingsEditor&) = delete;

  // The event entry: one of the seven handlers by name. A malformed event or a settings error ends its
  // handler with one print message; nothing leaves here but a fault of the editor itself.
  void ProcessEvent(Event& event);
  void Localize();

  // Entry points of the other windows.
  virtual void SelectCameraEntry(int camera);
  int GetCameraCount() const { return static_cast<int>(controls_["SelectCamera"].items.size()); }
  int CameraOfEntry(int index) const;
  void SetCameraName(int camera, const std::u16string& name);

  // Showing.
  void ShowCamera();
  void ShowPendingCamera();
  void ApplyCapabilities(int camera);
  void SetDayNightRanges(int camera);
  // The size presets offered to a camera of that kind.
  void FillImageSizes(const KDSetup::Camera& kind);
  void FillLensList();
  void ShowIrisStatus(std::uint8_t status);
  void EnableCalibration(bool enabled);
  // The archive page's share of a showing.
  ARCH_TIME_UNIT CalculateArchTimeUnit(long interval) const;
  double FrequencyOfInterval(long interval) const;
  void FillArchFrequencies();
  void ApplyFrequencyItem(int item);
  int FrequencyItemOfInterval(long interval, bool recording) const;
  void ShowArchiveState(int camera);

  // Sending.
  void SendProperty(CAMERA_PROPERTY property, const std::string& value);
  void SendProperty(CAMERA_PROPERTY property, std::int32_t value);
  void SendDefault(CAMERA_PROPERTY property) { SendProperty(property, std::string("default")); }
  void SendToCamera(CAMERA_PROPERTY property, int camera, const std::string& value);
  void Reset();
  void ResetAll();

  // The window's and its controls' handlers; the operator's input arrives as plain values, already in the
  // control's record where the widget changed it itself.
  void FormCreate();
  virtual void FormShow();
  virtual void FormHide();
  void SelectCameraSelect(int index);
  void TrackBarChanged(std::string_view control, int position);  // the operator moved it
  void TrackBarMouseUp(std::string_view control);
  void TrackBarKeyUp(std::string_view control);
  void RadioGroupClick(std::string_view control, int index);
  void CheckBoxClick(std::string_view control, bool checked);
  // A list entry the operator chose; the camera box's runs SelectCameraSelect.
  void ItemSelected(std::string_view control, int index);
  void TextEdited(std::string_view control, const std::u16string& text);
  void BoxRollClick();
  void ResetPanelClick();
  void ResetAllPanelClick();
  void OnMouseEnter(std::string_view panel);
  void OnMouseLeave(std::string_view panel);
  // A button or a panel used as one.
  void ButtonClick(std::string_view control);
  // A key going down in a control, as the class library's key code (13 Return).
  void KeyDown(std::string_view control, int key);
  // The focus left the control for another of the window.
  void ControlExit(std::string_view control);

  // Iris, lens, day/night, the check boxes and renaming. The gain and the day/night thresholds send on a
  // mouse release only.
  void EnabledBoxClick();
  void AutoExpositionCheckBoxClick();
  void SensorGeometryBoxClick();
  void IrisOnOffBoxClick();
  void GainBarMouseUp();
  void DNRadioGroupClick();
  void DnTrig1SliderMouseUp();
  void DnTrig2SliderMouseUp();
  void LensSelectSelect();
  void RenameCameraPanelClick();
  void PanelRenameOkClick();
  void PanelrenameCancelClick();
  // The archive page. ArchFreqBoxKeyDown acts on the key code 13 (Return) only.
  void ArchTimeUnitBoxSelect();
  void ArchFreqBoxSelect();
  void ArchFreqBoxKeyDown(int key);
  void GroupBoxArchExit();
  void BtnApplyClick();
  void ApplyDayTimes();
  static bool IsValidDayTimes(std::string_view text);
  void BoxTimeAfterMotionDetectSelect();
  void BoxFpsAfterMotionDetectSelect();

  const ControlStates& Controls() const { return controls_; }
  bool Visible() const { return visible_; }

  // The image window and its size presets, the sensor window, low light, the network repeat settings, single
  // capture, the refresh actions and the minimum free disk space. Key codes are virtual key codes.
  void Button1Click();
  void WindowEditKeyDown(int key);  // LeftEdit, TopEdit, WidthEdit, HeightEdit: Return applies the window
  void BoxImageSizeSelect(int entry);
  void TntButton1Click();
  void CenterImageWindow(int camera, int width, int height);
  void TntButton2Click();
  void Panel4DblClick() { TntButton2Click(); }
  void ComboBox1Select(int index);
  void ComboBox2Select(int index);
  void TntComboBox1Select(int index);
  void TntComboBox2Select(int index);
  void CheckBoxSingleCaptureEnableClick(bool checked);
  void CheckBoxSCAllowTimeStampClick(bool checked);
  void ButtonScCalibrateClick();
  void ButtonScCheckCalibrationClick();
  void BtnTestTriggerClick();
  // `by_operator` false: the docked editor asks for the stored value, nothing is stored.
  void Button2Click(bool by_operator);
  // Empties a message label once its second is over.
  void ClearMessage(std::string_view label);
  // The docked editor's OK handler called without a sender; empty while there is no docked editor.
  std::function<void()> DockedEditorOk;

  // The window's members, under their names.
  KDSetup* const Setup;
  LensSetup* const Lenses;
  KdLanguage* const Translator;
  int CurrentCamera = 0;
  int PreviousCamera = 0;
  int ArchTimeUnitIndex = 0;
  std::map<CAMERA_PROPERTY, std::string> PropertyControls;
  std::map<int, std::map<CAMERA_PROPERTY, bool>> PropertyEnabled;
  std::map<int, KDSetup::Camera> CameraKinds;
  bool ControlsReady = false;
  std::map<std::string, int> LensNumbers;
  std::map<int, std::uint8_t> IrisStates;
  std::map<int, int> CameraEntries;
  std::map<ARCH_TIME_UNIT, std::vector<int>> ArchFrequencies;
  std::map<ARCH_TIME_UNIT, long> ArchUnitMilliseconds;
  std::vector<ImageSizePreset> ImageSizes;
  std::map<int, int> ImageSizeEntries;
  std::map<int, std::uint32_t> CalibrationResults;

 protected:
  ControlStates& MutableControls() { return controls_; }

 private:
  using Handlers = KdEventProcessorForm<CameraSettingsEditor>::Table;
  enum class RowRule { kDisable, kSkip };

  void OnCameraRotate(Event& event);
  void OnCameraResetAll(Event& event);
  void OnCameraAccessible(Event& event);
  void OnCameraPropertyUpdated(Event& event);
  void OnShowChange(Event& event);
  void OnIrisStatus(Event& event);
  void OnCalibrationChecked(Event& event);
  void UpdatePropertyEnabled(int camera);

  void BuildTables();
  void ShowNow();
  template <class Fill>
  void ShowRow(int camera, CAMERA_PROPERTY property, std::string_view control, RowRule rule, Fill&& fill);
  void ShowArchive(int camera);
  void ShowLowLight(int camera);
  void ShowLens(int camera);
  void ShowIris(int camera);
  void DnTrig1SliderChange();
  void DnTrig2SliderChange();
  void SendToCameraChecked(CAMERA_PROPERTY property, int camera, const std::string& value);
  void ResetCamera(int camera);
  bool MayChange(std::string_view action);
  // Runs an operator's action or an event's handler; a settings or conversion error ends it with one print
  // message naming the action and the suffix.
  template <class Body>
  void Act(std::string_view action, Body&& body, std::string_view suffix = {});
  int CameraParameter(const Event& event, const char* key) const;
  std::u16string Tr(const std::u16string& text);
  // The handler of an operator's click, choice or release on that control; null for a control without one.
  using Action = void (CameraSettingsEditor::*)();
  static Action FindAction(std::string_view control);
  // Runs the control's handler as an action; false when it has none.
  bool RunAction(std::string_view control);
  // The cameras a change of the editor's own reaches: the current one, or every listed one under "All Cameras".
  std::vector<int> TargetCameras() const;
  // The image window's share.
  void ShowMessage(std::string_view label, const std::u16string& text);
  std::int32_t WindowField(std::string_view control);
  bool CenterWindowOf(int camera, int width, int height);
  void PostCommand(const char* name, std::string_view action);

  View& view_;
  AdminCheck admin_;
  ControlStates controls_;
  Handlers Handlers_;
  KdEventProcessorForm<CameraSettingsEditor> EventProcessor;
  bool visible_ = false;
  bool pending_ = false;  // a showing asked for by a loader's report, made once the tick is over
  std::set<std::pair<int, CAMERA_PROPERTY>> reported_;           // bad stored values printed in this showing
  std::optional<std::pair<int, std::uint32_t>> size_list_kind_;  // model and firmware the size list is for
};

}  // namespace kd
