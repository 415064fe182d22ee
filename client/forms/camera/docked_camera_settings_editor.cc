/*
 * Adds the docked window's own controls to the base editor, shows one group of panels at a time
 * and moves the minimum free disk space between its edit row and the stored settings. Selecting a
 * camera, showing and hiding run the base's step and then tell the chooser, if there is one. A
 * reset looks up CurrentGroup in a table of property numbers and sends the default of each, for
 * the camera in CurrentCamera. The flag message_shown_ keeps an input error from being overwritten
 * by a translation until the timer clears it.
 */
#include "client/forms/camera/docked_camera_settings_editor.h"

#include <algorithm>

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "client/forms/camera/settings_chooser.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

constexpr int kMinFreeDiskGb = 10;
constexpr int kInputColour = 5329233;
constexpr char16_t kFreeSpaceCaption[] = u"Minimum free disk space";
// The editor's own caption of the same row.
constexpr char kEditorFreeSpaceLabel[] = "MinFreeSpaceLabel";

// The captions the docked window translates, with their English texts.
constexpr std::pair<const char*, const char16_t*> kOwnCaptions[] = {
    {"TntLabel11", u"MIN"}, {"TntLabel12", u"MAX"}, {"TntShiftLabel1", u"Low"}, {"TntShiftLabel2", u"High"}};

// The properties a group's reset restores, in sending order.
const std::map<DockedCameraSettingsEditor::MG, std::vector<int>>& GroupDefaults() {
  // Built on the first call and kept, so references to it stay good. kMisc and kNetwork have no
  // entry, and ResetGroup does nothing for them.
  static const std::map<DockedCameraSettingsEditor::MG, std::vector<int>> defaults = {
      {DockedCameraSettingsEditor::kQuality, {22, 23, 24, 12, 14, 15, 16, 17, 25, 26, 27, 31, 18}},
      {DockedCameraSettingsEditor::kExposure, {19, 20, 28, 13}},
      {DockedCameraSettingsEditor::kArchive, {10, 11}},
      {DockedCameraSettingsEditor::kIris, {37, 39}},
      {DockedCameraSettingsEditor::kDayNight, {49, 50, 51}},
  };
  return defaults;
}

// Fields not named here keep the defaults of ControlState, such as enabled, visible and a range of
// 0 to 10.
ControlState Control(ControlKind kind, std::string parent, int row, std::u16string caption = {}) {
  ControlState state;
  state.kind = kind;
  state.parent = std::move(parent);
  state.row = row;
  state.caption = std::move(caption);
  return state;
}

std::u16string DockedDecimal(int value) { return ToWideChar(std::to_string(value)); }

}  // namespace

// The outer parents BoxQuality, PanelSpeed and GroupBoxArch are not in this list; they must have
// been added before it is.
std::vector<std::pair<std::string, ControlState>> DockedCameraSettingsEditor::DockedControls() {
  using K = ControlKind;
  std::vector<std::pair<std::string, ControlState>> controls;
  ControlState low_high = Control(K::kPanel, "BoxQuality", 3);
  // ShowGroup leaves this panel hidden, because GroupPanels does not list it.
  low_high.visible = false;
  controls.emplace_back("TntPanel15", low_high);
  controls.emplace_back("TntShiftLabel1", Control(K::kLabel, "TntPanel15", 0, u"Low"));
  controls.emplace_back("TntShiftLabel2", Control(K::kLabel, "TntPanel15", 0, u"High"));
  controls.emplace_back("TntPanel17", Control(K::kPanel, "PanelSpeed", 1));
  controls.emplace_back("TntLabel11", Control(K::kLabel, "TntPanel17", 0, u"MIN"));
  controls.emplace_back("TntLabel12", Control(K::kLabel, "TntPanel17", 0, u"MAX"));
  controls.emplace_back("Panel10", Control(K::kPanel, "GroupBoxArch", 5));
  // Localize replaces this caption during construction.
  controls.emplace_back("lbMinFreeDisk", Control(K::kLabel, "Panel10", 0, u"Mininum free disk space"));
  ControlState edit = Control(K::kEdit, "Panel10", 0);
  // Stands until FormShow puts the stored value in.
  edit.text = u"10";
  edit.color = kInputColour;
  controls.emplace_back("EdMinFreeDisk", edit);
  controls.emplace_back("Label15", Control(K::kLabel, "Panel10", 0, u"GB"));
  controls.emplace_back("ButtonOK", Control(K::kButton, "Panel10", 0, u"OK"));
  return controls;
}

DockedCameraSettingsEditor::DockedCameraSettingsEditor(View& view, const Services& services)
    : CameraSettingsEditor(view, services),
      GroupPanels{{kQuality, {"BoxQuality", "Panel2", "ImageSizeBox", "PanelSpeed"}},
                  {kExposure, {"PanelMisc"}},
                  {kArchive, {"GroupBoxArch"}},
                  {kMisc, {"BoxMisc"}},
                  {kIris, {"LensPanel"}},
                  {kDayNight, {"DNPanel"}},
                  {kNetwork, {"TntGroupBox1"}}},
      view_(view),
      admin_(services.admin) {
  ControlStates& controls = MutableControls();
  // The list belongs to this loop, so names and records can be moved out of it. The base
  // constructor has run by now and its panels can serve as parents.
  for (auto& [name, state] : DockedControls()) controls.Add(std::move(name), std::move(state));
  // The reset strip stays hidden: the chooser's "Reset All" takes its place. Its captions are the docked
  // form's own, set before anything is translated so that they are the texts the translation starts from.
  controls.Update("Panel3", [](ControlState& s) { s.visible = false; });
  controls.SetCaption("ResetPanel", u"To default");
  controls.SetEnabled("ResetPanel", false);
  controls.SetCaption("ResetAllPanel", u"To default all");
  // The form's design hints of the day-time controls.
  controls.Update("DayAtLabel", [](ControlState& s) {
    s.hint = u"If Time unit is \"day\", use these times - ignore the frequency setting";
    s.showHint = true;
  });
  controls.Update("EdDayAt", [](ControlState& s) {
    s.hint = u"Format: HH:MM;HH:MM;...";
    s.showHint = true;
  });
  // The editor's FormCreate ran in the base construction; the docked window's own part follows.
  SetLabelShift({}, 4);
  Localize();
}

void DockedCameraSettingsEditor::TellChooser(const std::function<void(SettingsChooser&)>& tell) {
  // There are two cases of no chooser: no finder set yet, as during construction, and a finder
  // that returns null. Both drop the message.
  if (!chooser_) return;
  if (SettingsChooser* chooser = chooser_()) tell(*chooser);
}

void DockedCameraSettingsEditor::Localize() {
  CameraSettingsEditor::Localize();
  const auto tr = [this](const std::u16string& text) {
    return Translator != nullptr ? Translator->Translate(text) : text;
  };
  ControlStates& controls = MutableControls();
  // Translation starts from the English text in the table and not from the caption shown, so a
  // second change of language does not translate a translation.
  for (const auto& [control, caption] : kOwnCaptions) controls.SetCaption(control, tr(caption));
  // While an input error stands in this label it is left alone; ClearFreeDiskMessage writes the
  // translated caption afterwards.
  if (!message_shown_) controls.SetCaption("lbMinFreeDisk", tr(kFreeSpaceCaption));
  // Asked first because SetCaption throws for a name that was not added.
  if (controls.Has(kEditorFreeSpaceLabel)) controls.SetCaption(kEditorFreeSpaceLabel, tr(kFreeSpaceCaption));
}

void DockedCameraSettingsEditor::ShowGroup(MG group) {
  // Set even for a group without panels, such as kNoGroup; then the loops below hide all listed
  // panels and show none.
  CurrentGroup = group;
  ControlStates& controls = MutableControls();
  // Hidden first, so the group's panel comes straight below the camera row.
  for (const auto& [panel_group, panels] : GroupPanels) {
    // The wanted group is skipped, so panels that are already visible are not hidden and shown
    // again.
    if (panel_group == group) continue;
    for (const std::string& panel : panels) controls.Update(panel, [](ControlState& s) { s.visible = false; });
  }
  if (const auto found = GroupPanels.find(group); found != GroupPanels.end()) {
    for (const std::string& panel : found->second) controls.Update(panel, [](ControlState& s) { s.visible = true; });
  }
}

bool DockedCameraSettingsEditor::Readable(int camera, CAMERA_PROPERTY property) {
  // "All Cameras" (0) has no properties of its own; asking the settings would make it a camera of no kind.
  if (camera < 1 || camera > Setup->GetCameraCount()) return false;
  try {
    // The value is not used: the question is whether reading it throws. Exceptions of other types
    // pass through to the caller.
    Setup->GetCameraProperty(camera, property);
    return true;
  } catch (const EKDException&) {
    return false;
  }
}

void DockedCameraSettingsEditor::SelectCameraEntry(int camera) {
  CameraSettingsEditor::SelectCameraEntry(camera);
  // One property stands for each group here. For "All Cameras" both come out false, which disables
  // both entries of the chooser.
  const bool iris = Readable(camera, cmIRIS_ENABLED);
  const bool day_night = Readable(camera, cmDAY_NIGHT_MODE);
  TellChooser([&](SettingsChooser& chooser) {
    chooser.SetGroupEnabled(kIris, iris);
    chooser.SetGroupEnabled(kDayNight, day_night);
  });
}

void DockedCameraSettingsEditor::FormShow() {
  ControlStates& controls = MutableControls();
  controls.SetEnabled("EdMinFreeDisk", true);
  // Replaces a number that was typed earlier but not confirmed with OK.
  controls.SetText("EdMinFreeDisk", ToWideChar(Setup->GetStorage(stFREE_SPACE_DISK)));
  CameraSettingsEditor::FormShow();
  TellChooser([](SettingsChooser& chooser) { chooser.SetResetAllEnabled(true); });
}

void DockedCameraSettingsEditor::FormHide() {
  CameraSettingsEditor::FormHide();
  TellChooser([](SettingsChooser& chooser) { chooser.SetResetAllEnabled(false); });
}

void DockedCameraSettingsEditor::ButtonOKClick(bool by_button) {
  ControlStates& controls = MutableControls();
  // Read first, so that the path for a typing error below can put it back.
  const std::string stored = Setup->GetStorage(stFREE_SPACE_DISK);
  // This path shows the stored value and returns before standalone_refresh_, so a call from the
  // standalone editor does not lead back to it.
  if (!by_button) {
    controls.SetText("EdMinFreeDisk", ToWideChar(stored));
    return;
  }
  // With the row disabled, itself or through a parent, nothing is stored, but the standalone
  // editor is still refreshed at the end.
  if (controls.IsEnabled("EdMinFreeDisk")) {
    // Without an admin_ function no check is made. A refusal leaves the typed text in the row.
    if (admin_ && !admin_()) {
      PostPrintMessage("[FCameraSetting2] minimum free disk space refused: the operator is no administrator");
      return;
    }
    int gigabytes = 0;
    try {
      gigabytes = StrToInt(ToUtf8(controls["EdMinFreeDisk"].text));
    } catch (const EConvertError& e) {
      // An operator's typing error: the row says why for a second and shows what is stored.
      message_shown_ = true;
      // The flag is already set at this point, so a change of language cannot replace the message
      // while it shows.
      controls.SetCaption("lbMinFreeDisk", ToWideChar(e.Message()));
      controls.SetText("EdMinFreeDisk", ToWideChar(stored));
      if (start_message_timer_) start_message_timer_();
      return;
    }
    // Smaller numbers are raised to the minimum: 3 becomes 10 and -5 becomes 10, while 250 stays.
    gigabytes = std::max(gigabytes, kMinFreeDiskGb);
    const std::string text = std::to_string(gigabytes);
    Setup->PutStorage(stFREE_SPACE_DISK, text, true);
    // Both storage keys get the same number, already raised to the minimum.
    Setup->PutStorage(stTRIGGER, text, true);
    // Written back so that both rows show what was stored: typing 3 leaves 10 in them.
    controls.SetText("EdMinFreeDisk", DockedDecimal(gigabytes));
    controls.SetText("EdMinFreeSpace", DockedDecimal(gigabytes));
  }
  if (standalone_refresh_) standalone_refresh_();
}

void DockedCameraSettingsEditor::ClearFreeDiskMessage() {
  // From here on Localize may write the caption again.
  message_shown_ = false;
  const std::u16string caption =
      Translator != nullptr ? Translator->Translate(kFreeSpaceCaption) : std::u16string(kFreeSpaceCaption);
  MutableControls().SetCaption("lbMinFreeDisk", caption);
}

void DockedCameraSettingsEditor::ResetGroup() {
  const auto found = GroupDefaults().find(CurrentGroup);
  if (found == GroupDefaults().end()) return;
  // The camera is not passed along, which is why ResetAllPanelClick changes CurrentCamera around
  // this call.
  for (int property : found->second) SendDefault(static_cast<CAMERA_PROPERTY>(property));
}

void DockedCameraSettingsEditor::ResetPanelClick() {
  view_.FlashPanel("ResetPanel");
  ResetGroup();
}

void DockedCameraSettingsEditor::ResetAllPanelClick() {
  view_.FlashPanel("ResetAllPanel");
  // The loop borrows CurrentCamera, and the operator's choice is put back after it.
  const int remembered = CurrentCamera;
  for (const auto& [camera, kind] : CameraKinds) {
    if (camera == 0) continue;  // "All Cameras" is no camera of its own
    // PreviousCamera follows one step behind. With camera 2 selected and cameras 1 and 2 visited
    // in that order, the pair of previous and current goes 2 and 1, then 1 and 2, and ends at 2
    // and 2.
    PreviousCamera = CurrentCamera;
    CurrentCamera = camera;
    ResetGroup();
  }
  PreviousCamera = CurrentCamera;
  CurrentCamera = remembered;
}

void DockedCameraSettingsEditor::SetLabelShift(std::string_view control, int shift) {
  ControlStates& controls = MutableControls();
  for (const std::string& name : controls.Names()) {
    if (controls[name].kind != ControlKind::kLabel) continue;
    // An empty name counts as inside at once, so the climb through the parents is skipped and each
    // label takes the shift.
    bool inside = control.empty();
    // Climbs from the label's parent to the window and stops at a match. For "BoxQuality",
    // TntShiftLabel1 matches at the second step, by way of TntPanel15. The label's own name is not
    // compared.
    for (std::string parent = controls[name].parent; !inside && !parent.empty(); parent = controls[parent].parent)
      inside = parent == control;
    if (inside) controls.Update(name, [shift](ControlState& s) { s.shift = shift; });
  }
}

}  // namespace kd
