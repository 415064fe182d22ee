#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/form_processors.h"
#include "client/forms/camera/control_states.h"
#include "client/forms/camera/slider_converters.h"
#include "foundation/event.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

class KdLanguage;
class LensSetup;

// The iris window "Iris Settings" without its widgets: for one camera at a time its auto-iris settings as six
// slider rows (a track bar holding the stored raw value, an edit box showing it in the operator's units) and
// two switches, the camera's lens out of the lens catalogue, the lens editing and the camera's iris status.
// Every control's state lives in ControlStates under the window's control names. Values come from the
// settings; a change leaves as kdm_set_camera_property and its row stays greyed until the loader confirms it.
// The members below carry the window's own names. GUI thread only.
class IrisSettingsPage {
 public:
  // The window's widgets. Its setters never call back; the page runs the handlers its own changes fire.
  class View {
   public:
    virtual ~View() = default;
    virtual void ApplyControl(std::string_view control, const ControlState& state) = 0;  // as the editor's view
    virtual void SetVisible(bool visible) = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    virtual void FlashPanel(std::string_view panel) = 0;
    virtual void SetFocus(std::string_view control) = 0;  // give a track bar or edit box the input focus
    virtual void StartMessageTimer() = 0;                 // 1000 ms, then IrisSettingsPage::ClearError
    virtual void ErrorBox(const std::u16string& text, const std::u16string& caption) = 0;  // message box 1
    virtual bool AskYesNo(const std::u16string& text, const std::u16string& caption) = 0;  // message box 2
  };

  struct Services {
    KDSetup* settings = nullptr;
    LensSetup* lenses = nullptr;
    KdLanguage* language = nullptr;
    // Rebuilds the camera settings editor's lens list; empty while there is no editor.
    std::function<void()> fillEditorLensList;
    // Sending a setting and editing the lens catalogue need it; empty: everybody may.
    AdminCheck admin{};
  };

  // The controls bound to one iris property, by name; an empty name is a control the row lacks. The
  // converter belongs to the page.
  struct Control {
    Control() = default;
    explicit Control(std::string combo_box) : ComboBox(std::move(combo_box)) {}
    Control(std::string panel, std::string bar, std::string edit, std::string label, std::string check_box,
            const ConvValue* converter)
        : Panel(std::move(panel)),
          Bar(std::move(bar)),
          Edit(std::move(edit)),
          Label(std::move(label)),
          CheckBox(std::move(check_box)),
          Converter(converter) {}

    // Panel, track bar, edit box, label and check box in that order; never the combo box.
    void SetEnabled(ControlStates& controls, bool enabled) const;

    std::string Panel;
    std::string Bar;
    std::string Edit;
    std::string Label;
    std::string CheckBox;
    const ConvValue* Converter = nullptr;
    std::string ComboBox;
  };

  // The window's controls, parents first, as the form's design has them.
  static std::vector<std::pair<std::string, ControlState>> DesignControls();

  // Builds every control, then runs FormCreate.
  IrisSettingsPage(View& view, Services services);
  IrisSettingsPage(const IrisSettingsPage&) = delete;
  IrisSettingsPage& operator=(const IrisSettingsPage&) = delete;

  // The event entry: one of the four handlers by name. A malformed event or a settings error ends its
  // handler with one print message; nothing leaves here but a fault of the page itself.
  void ProcessEvent(Event& event);
  void Localize();

  // Entry points of the other windows.
  int GetCameraCount() const { return static_cast<int>(controls_["CameraSelect"].items.size()); }
  void SetCamera(int camera);

  void FillLensList();
  // The lens whose caption equals `caption`, both trimmed of blanks and compared without regard to case.
  bool FindLens(const std::string& caption, int& number) const;
  void FillPropertyReady(int camera);
  void LoadCamera();
  void EnableRows(int camera);
  void SendProperty(CAMERA_PROPERTY property, int value);
  void ShowIrisStatus(std::uint8_t status);
  void CheckEdit();
  void CommitBar();
  void CommitEdit();
  // The message stays until ClearError, which the view's timer calls a second later.
  void ShowError(const std::u16string& text);
  void ClearError();
  // The focus memory: the slider property and the track bar or edit box that last got the focus.
  void RememberFocus(CAMERA_PROPERTY property, std::string_view control);

  // The window's and its controls' handlers.
  void FormCreate();
  void FormShow();
  void FormHide();
  // The focus moved into a slider row's panel from outside it.
  void PanelEnter(std::string_view panel);
  // A track bar or edit box got the focus.
  void ControlEnter(std::string_view control);
  void TrackBarChanged(std::string_view control, int position);  // the operator moved it
  void TrackBarRelease(std::string_view control);                // a key or mouse button released on it
  void TextEdited(std::string_view control, const std::u16string& text);
  void EditKeyUp(std::string_view control, int key);
  void EditExit(std::string_view control);
  void CheckBoxClick(std::string_view control, bool checked);
  void CameraSelectSelect(int index);
  void LensSelectSelect(int index);
  void SavePanelClick();
  void SaveAsPanelClick();
  void OkPanelClick();
  void CancelPanelClick();
  void ProducerModelPanelExit();
  void RemovePanelClick();
  void ExitPanelClick();

  const ControlStates& Controls() const { return controls_; }
  bool Visible() const { return visible_; }

  // The window's members, under their names.
  KDSetup* const Setup;
  LensSetup* const Lenses;
  KdLanguage* const Translator;
  int CurrentCamera = 0;
  std::map<CAMERA_PROPERTY, Control> PropertyControls;
  CAMERA_PROPERTY ActiveProperty = cmNONE;
  std::map<int, std::map<CAMERA_PROPERTY, bool>> PropertyReady;
  std::map<CAMERA_PROPERTY, std::u16string> EditTexts;
  bool Loaded = false;
  bool FirstShow = true;
  std::map<int, KDSetup::Camera> Cameras;
  std::map<std::string, int> LensNumbers;
  std::map<int, std::uint8_t> IrisStatus;
  CAMERA_PROPERTY FocusProperty = cmNONE;
  std::string FocusControl;

 private:
  using Handlers = KdEventProcessorForm<IrisSettingsPage>::Table;

  void OnCameraAccessible(Event& event);
  void OnCameraPropertyUpdated(Event& event);
  void OnShowChange(Event& event);
  void OnIrisStatus(Event& event);

  // The row of the active property when it is a slider row; null otherwise.
  const Control* ActiveSlider() const;
  // The active row's edit box shows its track bar's value.
  void EditFollowsBar();
  // Control::SetEnabled of the property's row, unless the row is already so.
  void EnableRow(CAMERA_PROPERTY property, bool enabled);
  // A slider row as LoadCamera reaches it: its controls found in the states once.
  struct SliderRow {
    CAMERA_PROPERTY property;
    const Control* row;
    ControlStates::Key bar;
    ControlStates::Key edit;
    // The edit box's text for the value loaded last, kept since the same value loads again and again.
    int shownValue;
    std::u16string shownText;
  };
  void LoadRow(int camera, SliderRow& slider);
  void LoadSwitch(int camera, CAMERA_PROPERTY property, ControlStates::Key check_box);
  void LoadLens(int camera);
  // The stored value as a number; a failed read is printed and answers false.
  bool ReadStored(int camera, CAMERA_PROPERTY property, int& value);
  static void ReportRead(int camera, CAMERA_PROPERTY property, const std::string& why);
  int SelectedLens() const;
  void StoreLensValues(int lens);
  void CloseLensEditor();
  // Runs an operator's action or an event's handler; a settings, catalogue or conversion error ends it with
  // one print message naming the action and the suffix.
  template <class Body>
  void Act(std::string_view action, Body&& body, std::string_view suffix = {});
  // Runs a lens action; the catalogue's error is shown in the message line.
  template <class Body>
  void LensAct(Body&& body);
  // Refused with one print message while the operator has no administrator rights.
  bool MayChange(std::string_view action);
  int CameraParameter(const Event& event) const;
  std::u16string Tr(const std::u16string& text);

  View& view_;
  std::function<void()> fill_editor_lens_list_;
  AdminCheck admin_;
  std::vector<std::unique_ptr<ConvValue>> converters_;
  ControlStates controls_;
  Handlers Handlers_;
  KdEventProcessorForm<IrisSettingsPage> EventProcessor;
  bool visible_ = false;
  std::map<CAMERA_PROPERTY, bool> rows_enabled_;  // what EnableRow last applied to each row
  // The controls a load sets, found once: a load runs several times for one lens choice.
  std::vector<SliderRow> slider_rows_;  // in PropertyControls' order
  ControlStates::Key iris_box_;
  ControlStates::Key repos_box_;
  ControlStates::Key lens_select_;
  ControlStates::Key status_label_;
  ControlStates::Key status_panel_;
};

}  // namespace kd
