/*
 * Turns clicks on named entries into showing or hiding one of three windows, or into a reset
 * request, and keeps the entry highlighted that Select was last given. EntryClick is the hub: two
 * tables map a name to a group of the camera editor or a page number, while the motion window and
 * "Reset All" have handlers of their own. The look of each entry changes through controls_, whose
 * callback passes states on to the view; names, rows and untranslated captions come from kDesign.
 * The windows are looked up through links_ at the time of use, so until SetLinks is called a click
 * finds none to open.
 */
#include "client/forms/camera/settings_chooser.h"

#include <map>

#include "client/core/kd_event_queue.h"
#include "foundation/event.h"
#include "localisation/kd_language.h"

namespace kd {
namespace {

using MG = DockedCameraSettingsEditor::MG;

constexpr signed char kChooserPriority = 5;
// The font colour of an entry that is switched off. Its three bytes are equal, so it is the same
// grey whether red or blue comes first.
constexpr int kGrey = 0x808080;  // clGray
constexpr char kEntries[] = "TntPanel1";
constexpr char16_t kResetAll[] = u"Reset All";

// The name is the key under which the entry is known to controls_, the lookup tables and
// EntryClick, so a renamed entry has to change in all of them.
struct Entry {
  const char* name;
  const char16_t* caption;
};
// Top to bottom.
constexpr Entry kDesign[] = {
    {"TntPanel7", u"Exposure"},        {"TntPanel6", u"Image Quality"}, {"TntPanel10", u"Auto Iris"},
    {"TntPanel14", u"Day / Night"},    {"TntPanel15", u"Archive"},      {"TntPanel8", u"Motion Detection"},
    {"TntPanel18", u"Save to"},        {"TntPanel19", u"Advanced"},     {"TntPanel16", u"Authentication"},
    {"TntPanel17", u"Remote Viewing"}, {"TntPanel2", kResetAll},
};
// The translation order: "Reset All" first, then the others.
constexpr const char* kLocalizeOrder[] = {"TntPanel2",  "TntPanel7",  "TntPanel6",  "TntPanel8",
                                          "TntPanel10", "TntPanel14", "TntPanel15", "TntPanel16",
                                          "TntPanel18", "TntPanel17", "TntPanel19"};

// The less<> comparator lets EntryClick search with a string_view without building a string first.
// An entry that is missing here is looked for in GeneralEntries next.
const std::map<std::string, MG, std::less<>>& CameraEntries() {
  static const std::map<std::string, MG, std::less<>> entries = {{"TntPanel7", MG::kExposure},
                                                                 {"TntPanel6", MG::kQuality},
                                                                 {"TntPanel10", MG::kIris},
                                                                 {"TntPanel14", MG::kDayNight},
                                                                 {"TntPanel15", MG::kArchive}};
  return entries;
}

// The numbers are handed to GeneralPage::ShowPage as they are, so they must follow that page's own
// numbering, not the order of the rows: TntPanel18 is row 6 but page 2.
const std::map<std::string, int, std::less<>>& GeneralEntries() {
  static const std::map<std::string, int, std::less<>> entries = {
      {"TntPanel16", 0}, {"TntPanel17", 1}, {"TntPanel18", 2}, {"TntPanel19", 3}};
  return entries;
}

// Compares the text, not the pointers, and gives an empty caption for a name that kDesign lacks.
std::u16string CaptionOf(std::string_view entry) {
  for (const Entry& design : kDesign)
    if (entry == design.name) return design.caption;
  return {};
}

}  // namespace

// The panel goes first because every entry names it as its parent. Rows count up from 0 in the
// order of kDesign, so TntPanel7 gets row 0 and TntPanel2 row 10.
std::vector<std::pair<std::string, ControlState>> SettingsChooser::DesignControls() {
  std::vector<std::pair<std::string, ControlState>> controls;
  ControlState panel;
  panel.kind = ControlKind::kPanel;
  panel.bevelOuter = Bevel::kNone;
  controls.emplace_back(kEntries, panel);
  int row = 0;
  for (const Entry& design : kDesign) {
    ControlState entry;
    entry.kind = ControlKind::kButtonPanel;
    entry.parent = kEntries;
    entry.row = row++;
    entry.caption = design.caption;
    entry.bevelOuter = Bevel::kNone;
    controls.emplace_back(design.name, entry);
  }
  return controls;
}

// The entries must be added before Localize and the updates can address them. "Reset All" starts
// grey and disabled, and stays so until SetResetAllEnabled(true) or SetEntryEnabled turns it on.
SettingsChooser::SettingsChooser(View& view, const Services& services)
    : Setup(services.settings),
      Translator(services.language),
      view_(view),
      admin_(services.admin),
      controls_([this](std::string_view name, const ControlState& state) { view_.ApplyControl(name, state); }) {
  for (auto& [name, state] : DesignControls()) controls_.Add(std::move(name), std::move(state));
  Localize();
  controls_.Update("TntPanel2", [](ControlState& s) { s.fontColor = kGrey; });
  controls_.EnableControls("TntPanel2", false, true);
}

// Translates from the captions in kDesign rather than those on display, so a repeated call never
// translates an already translated text. Without a translator the design captions are used.
void SettingsChooser::Localize() {
  for (const char* entry : kLocalizeOrder) {
    const std::u16string caption = CaptionOf(entry);
    controls_.SetCaption(entry, Translator != nullptr ? Translator->Translate(caption) : caption);
  }
}

void SettingsChooser::ApplyFontColor(int color) {
  controls_.Update(kEntries, [color](ControlState& s) { s.fontColor = color; });
  for (const Entry& design : kDesign) controls_.Update(design.name, [color](ControlState& s) { s.fontColor = color; });
}

// Moves the highlight and shows or hides no window. An empty name only clears the old highlight.
// Selected is assigned last, because until then it still names the entry whose bevels and bold
// caption must be undone.
void SettingsChooser::Select(const std::string& entry) {
  if (entry == Selected) return;
  if (!entry.empty()) {
    controls_.Update(entry, [](ControlState& s) {
      s.bevelInner = Bevel::kLowered;
      s.bevelOuter = Bevel::kLowered;
      s.bold = true;
    });
  }
  if (!Selected.empty()) {
    controls_.Update(Selected, [](ControlState& s) {
      s.bevelInner = Bevel::kNone;
      s.bevelOuter = Bevel::kNone;
      s.bold = false;
    });
  }
  Selected = entry;
}

// A lowered outer bevel marks the highlighted entry, so hovering leaves it alone; any other entry
// is raised until OnMouseLeave flattens it again.
void SettingsChooser::OnMouseEnter(std::string_view entry) {
  controls_.Update(entry, [](ControlState& s) {
    if (s.bevelOuter != Bevel::kLowered) s.bevelOuter = Bevel::kRaised;
  });
}

void SettingsChooser::OnMouseLeave(std::string_view entry) {
  controls_.Update(entry, [](ControlState& s) {
    if (s.bevelOuter != Bevel::kLowered) s.bevelOuter = Bevel::kNone;
  });
}

// An enabled entry takes the colour TntPanel1 has at this moment, so a colour set by
// ApplyFontColor while the entry was grey is picked up here.
void SettingsChooser::SetEntryEnabled(std::string_view entry, bool enabled) {
  const int parent_colour = controls_[kEntries].fontColor;
  controls_.Update(entry, [&](ControlState& s) { s.fontColor = enabled ? parent_colour : kGrey; });
  if (!enabled) Unselect();
  controls_.EnableControls(entry, enabled, true);
}

// Only these two groups can be switched; a call for another group changes nothing.
void SettingsChooser::SetGroupEnabled(MG group, bool enabled) {
  if (group == MG::kIris) SetEntryEnabled("TntPanel10", enabled);
  if (group == MG::kDayNight) SetEntryEnabled("TntPanel14", enabled);
}

void SettingsChooser::SetResetAllEnabled(bool enabled) {
  controls_.EnableControls("TntPanel2", enabled, true);
  const int parent_colour = controls_[kEntries].fontColor;
  controls_.Update("TntPanel2", [&](ControlState& s) { s.fontColor = enabled ? parent_colour : kGrey; });
  if (!enabled) Unselect();
}

// Calling an empty std::function would throw, so a link that was not set is answered with null,
// the same as a window that does not exist.
DockedCameraSettingsEditor* SettingsChooser::CameraEditor() const {
  return links_.cameraEditor ? links_.cameraEditor() : nullptr;
}

SettingsChooser::GeneralPage* SettingsChooser::Page() const {
  return links_.generalPage ? links_.generalPage() : nullptr;
}

SettingsChooser::MotionWindow* SettingsChooser::Motion() const {
  return links_.motionWindow ? links_.motionWindow() : nullptr;
}

void SettingsChooser::HideCameraEditor() {
  if (DockedCameraSettingsEditor* editor = CameraEditor(); editor != nullptr && editor->Visible()) editor->Hide();
}

void SettingsChooser::HideGeneralPage() {
  if (GeneralPage* page = Page(); page != nullptr && page->IsVisible()) page->Hide();
}

// Takes the name of an entry as given in kDesign. For the two docked pages the group or page is
// chosen before the window is shown, so it does not appear with the previous content first.
void SettingsChooser::EntryClick(std::string_view entry) {
  // A disabled entry takes no click, as a disabled control does not.
  if (!controls_.Has(entry) || !controls_.IsEnabled(entry)) return;
  view_.FlashPanel(entry);
  const std::string name(entry);
  if (const auto camera = CameraEntries().find(entry); camera != CameraEntries().end()) {
    if (DockedCameraSettingsEditor* editor = CameraEditor()) editor->ShowGroup(camera->second);
    ShowCameraPage(name);
  } else if (const auto general = GeneralEntries().find(entry); general != GeneralEntries().end()) {
    if (GeneralPage* page = Page()) page->ShowPage(general->second);
    ShowGeneralPage(name);
  } else if (entry == "TntPanel8") {
    MotionClick();
  } else if (entry == "TntPanel2") {
    ResetAllClick();
  }
}

void SettingsChooser::ShowCameraPage(const std::string& entry) {
  HideGeneralPage();
  DockedCameraSettingsEditor* editor = CameraEditor();
  if (editor == nullptr || editor->GetCameraCount() == 0) return;
  if (IsSelected(entry)) {
    editor->Hide();
    return;
  }
  editor->Show();
  Select(entry);
}

void SettingsChooser::ShowGeneralPage(const std::string& entry) {
  HideCameraEditor();
  GeneralPage* page = Page();
  if (page == nullptr) return;
  if (IsSelected(entry)) {
    page->Hide();
    return;
  }
  page->Show();
  Select(entry);
}

// Both docked pages are put away even when the motion window is then closed or cannot open.
// Whether a click opens or closes goes by the window's own visibility, not by Selected as with the
// docked pages.
void SettingsChooser::MotionClick() {
  HideCameraEditor();
  HideGeneralPage();
  MotionWindow* motion = Motion();
  if (motion == nullptr) return;
  if (motion->IsVisible()) {
    motion->Hide();
    Unselect();
    return;
  }
  if (motion->GetCameraCount() == 0) return;
  // Camera numbers start at 1, so a window still at 0 is given the first camera; the count checked
  // above ensures that there is one.
  if (motion->GetCamera() == 0) motion->SetCamera(1);
  const ScreenInfo::Size screen = links_.screen != nullptr ? links_.screen->PrimaryScreen() : ScreenInfo::Size{};
  const ScreenInfo::Size window = motion->Size();
  motion->ShowAt((screen.width + window.width) / 2, (screen.height + window.height) / 2);
  Select("TntPanel8");
}

// Nothing is reset here: the request is only posted as an event, and a refusal is posted as a
// print message instead.
void SettingsChooser::ResetAllClick() {
  if (admin_ && !admin_()) {
    PostPrintMessage("[FormSelectSettings] Reset All refused: the operator is no administrator");
    return;
  }
  PostEvent(Event("kdm_camera_reset_all", "cam", "0", kChooserPriority));
}

}  // namespace kd
