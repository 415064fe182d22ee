// The commands of the tool bar and of ToolBar3's menus: window colours, panels and bars, the archive tool
// window, About and Exit.

#include <string>

#include "client/core/kd_event_queue.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// The class library's button-face system colour, read as a signed 32-bit value.
constexpr const char* kButtonFace = "-2147483633";

// Stores the colour and announces it; the base form gives it to every window.
void StoreColour(KDSetup& settings, MENU_PROPERTY key, const char* event, const std::string& colour) {
  settings.PutMenu(key, colour, true);
  PostEvent(Event(event, "color", colour, Event::kDefaultPriority));
}

void TogglePanel(PanelFormRole* form) {
  if (form == nullptr) return;
  if (form->IsFormVisible()) {
    form->CloseForm();
  } else {
    form->ShowForm();
  }
}

}  // namespace

void TGImgFrm::Background1Click() {
  if (!colourAsker_ || !CommandAllowed("colour")) return;
  if (const std::optional<std::int32_t> colour = colourAsker_()) {
    StoreColour(*settings_, mpCOLOR, "kdm_color_updated", std::to_string(*colour));
  }
}

void TGImgFrm::Font1Click() {
  if (!colourAsker_ || !CommandAllowed("colour")) return;
  if (const std::optional<std::int32_t> colour = colourAsker_()) {
    StoreColour(*settings_, mpFONT_COLOR, "kdm_color_font_updated", std::to_string(*colour));
  }
}

void TGImgFrm::Reset1Click() {
  if (!CommandAllowed("colour")) return;
  StoreColour(*settings_, mpCOLOR, "kdm_color_updated", kButtonFace);
  StoreColour(*settings_, mpFONT_COLOR, "kdm_color_font_updated", "0");
}

void TGImgFrm::Items1Click() {
  if (CommandAllowed("settings")) TogglePanel(peers_.treeWindow);
}

void TGImgFrm::Settings3Click() {
  if (CommandAllowed("settings")) TogglePanel(peers_.settingsChooser);
}

void TGImgFrm::SyncItemsMenuCheck() {
  if (peers_.treeWindow != nullptr) view_.CheckMenuItem("Items1", peers_.treeWindow->IsFormVisible());
}

void TGImgFrm::SyncSettingsMenuCheck() {
  if (peers_.settingsChooser != nullptr) view_.CheckMenuItem("Settings3", peers_.settingsChooser->IsFormVisible());
}

void TGImgFrm::ToolButton1Click() {
  if (CommandAllowed("settings")) view_.CheckMenuItem("Items1", view_.ToggleToolWindow(1));
}

void TGImgFrm::ToolButton2Click() {
  if (CommandAllowed("settings")) view_.CheckMenuItem("Settings3", view_.ToggleToolWindow(2));
}

// The archive tool window's show and hide switch playback on and off.
void TGImgFrm::ToolButton14Click() {
  if (CommandAllowed("archive")) view_.ToggleToolWindow(3);
}

void TGImgFrm::Setbar1Click(bool checked) {
  view_.ShowToolBar4(checked);
  Relayout();
}

void TGImgFrm::Close1Click() {
  if (CommandAllowed("Exit")) FatalExit(0);
}

}  // namespace kd
