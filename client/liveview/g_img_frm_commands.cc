// The pop-up menu's ordinary commands, the timed warning, the operator commands' part of the window's
// creation and tick, and the translation of the window's texts.

#include <unistd.h>

#include <string>

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/web_interface_address.h"
#include "client/users/hash.h"
#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// Counted in calls of CommandsTick, not in time.
constexpr int kStatisticsEveryTicks = 32;

// The number is the index into languageItems_ and is also cast to Language::LANG in
// LocalizeLanguageItems, so it has to agree with that enum.
struct LanguageRow {
  int number;
  const char16_t* caption;
};
// The language items in menu order, with the captions they are built with.
constexpr LanguageRow kLanguageRows[] = {
    {0, u"Auto"},
    {1, u"Arabic"},
    {2, u"Chinese Simplified"},
    {3, u"Chinese Traditional"},
    {4, u"Dutch (Netherlands)"},
    {5, u"English"},
    {6, u"Finnish"},
    {7, u"German"},
    {8, u"Italian"},
    {9, u"Japanese"},
    {10, u"Korean"},
    {11, u"Polish"},
    {12, u"Русский"},
    {13, u"Spanish"},
};
// The languages whose items are named in their own language, in the order they are treated.
constexpr int kOwnNameLanguages[] = {12, 9, 6, 1, 2, 3, 13, 8, 10, 11, 7};

}  // namespace

// The language items must hold their built-in captions before LocalizeLanguageItems runs at the
// end, because it translates the text it finds in them.
void TGImgFrm::CreateCommands() {
  joystick_ = std::make_unique<GJoyUsage>();
  periodEnd_ = NowMs();
  // Labels start at 1 while the panel's index starts at 0, so index 0 selects the entry "1".
  for (int camera = 1; camera <= settings_->GetCameraCount(); ++camera) {
    registerPanel_.cameras.push_back(ToWideChar(std::to_string(camera)));
  }
  registerPanel_.cameraIndex = 0;
  // Both captions of an item start equal, but each is translated separately later under a key of
  // its own.
  for (const LanguageRow& row : kLanguageRows) languageItems_[row.number] = {row.caption, row.caption};
  settings_->Put("test", "developer", Hash().Digest("qevo"), false);
  developerPanel_.password.clear();
  StartDeveloperLogIn(false);
  LocalizeLanguageItems();
}

// One reading of the clock serves both deadlines, so they are judged against the same moment
// within a tick.
void TGImgFrm::CommandsTick() {
  const std::int64_t now = NowMs();
  // Zero means that no request is waiting. Clearing the deadline makes this branch run once per
  // request rather than on every later tick.
  if (registerDeadline_ != 0 && now >= registerDeadline_) {
    // No loader answered: the request is lost, and the panel must not stay locked.
    registerDeadline_ = 0;
    registerPanel_.status = {u"error", kColourRed};
    registerPanel_.setGetEnabled = true;
    view_.RegisterPanelChanged();
  }
  // Neither the step nor its deadline is changed here. As long as the called method leaves both as
  // they are, the next tick calls it again.
  if (developerStep_ != DeveloperStep::kNone && now >= developerDeadline_) {
    if (developerStep_ == DeveloperStep::kCheck) {
      TryDeveloperPassword();
    } else {
      AfterDeveloperWait();
    }
  }
  // Speeds still held keep the polling going even when no joystick is reported present.
  if (joystickSpeeds_ || joystick_->IsPresent()) PollJoystick();
  // The count drops before it is tested: set to 32, it reaches 0 on the 32nd following tick, which
  // refreshes and starts again.
  if (--statisticsCountdown_ <= 0) {
    statisticsCountdown_ = kStatisticsEveryTicks;
    RefreshStatistics();
  }
}

// --- Menu commands ----------------------------------------------------------------------------------------------

void TGImgFrm::ShowVideoWarning(const std::string& text, int seconds, const std::u16string& suffix) {
  view_.ShowVideoWarning(text, suffix, seconds);
}

// A null form ends the call before CommandAllowed is asked.
void TGImgFrm::ShowToolForm(ToolFormRole* form) {
  if (form != nullptr && CommandAllowed("settings")) form->ShowFormAt(currentPos_.x, currentPos_.y);
}

void TGImgFrm::ShowCameraForm(CameraFormRole* form, int camera) {
  if (form == nullptr || !CommandAllowed("settings")) return;
  // The count comes from the form, not from the settings. The camera is chosen before the form is
  // shown, so that it opens on the right one.
  if (form->GetCameraCount() != 0) {
    form->SetCamera(camera);
    form->ShowFormAt(currentPos_.x, currentPos_.y);
  } else {
    ShowVideoWarning("No Available Cameras", 3);
  }
}

void TGImgFrm::Exit1Click() {
  if (!CommandAllowed("Exit")) return;
  registerPanel_.visible = false;
  view_.RegisterPanelChanged();
  // Exit passes 0 and Restart1Click passes 1 to the same call; the code is what tells the two
  // endings apart.
  FatalExit(0);
}

void TGImgFrm::Restart1Click() {
  if (DeveloperAllowed("Restart")) FatalExit(1);
}

void TGImgFrm::About1Click() {
  if (peers_.version != nullptr) peers_.version->ShowForm();
}

void TGImgFrm::Camera1Click() { ShowCameraForm(peers_.cameraSettings, CameraUnderPointer()); }

void TGImgFrm::Common1Click() { ShowToolForm(peers_.generalSettings); }

void TGImgFrm::MotionClick() {
  if (!CommandAllowed("settings")) return;
  if (settings_->GetCameraCount() == 0) {
    ShowVideoWarning("No Cameras", 3);
    return;
  }
  // Having no cameras in the settings gives a warning, but a missing or empty motion form ends the
  // command silently.
  if (peers_.motion == nullptr || peers_.motion->GetCameraCount() == 0) return;
  peers_.motion->SetCamera(CameraUnderPointer());
  // ShowToolForm asks for the "settings" permission again, so the form appears only if both
  // answers are yes.
  ShowToolForm(peers_.motion);
}

// The window is not touched here; the posted event is all this command does.
void TGImgFrm::HideClick() { PostEvent(Event("kdm_to_tray", Event::kDefaultPriority)); }

void TGImgFrm::LogOff1Click() {
  registerPanel_.visible = false;
  view_.RegisterPanelChanged();
  PostEvent(Event("kdm_logoff", Event::kDefaultPriority));
}

void TGImgFrm::Dump1Click() {
  if (CommandAllowed("Dump")) settings_->Save();
}

void TGImgFrm::Viewlog1Click() {
  // The file name is joined on without a separator, so this relies on the folder string ending in
  // one.
  if (root_ != nullptr && DeveloperAllowed("View log")) view_.OpenLocalFile(GetDataFolder(*root_) + "kdlog.dat");
}

void TGImgFrm::ViewMotionLog1Click() {
  if (root_ != nullptr && DeveloperAllowed("View Motion Log")) {
    view_.OpenLocalFile(GetDataFolder(*root_) + "MotionLog.dat");
  }
}

void TGImgFrm::Run1Click() {
  if (!DeveloperAllowed("Run")) return;
  // The second argument tells whether the process runs with root's effective rights. An empty
  // result means there is nothing to open, which is logged instead.
  const std::string address = WebInterfaceAddress(*settings_, ::geteuid() == 0);
  if (address.empty()) {
    PostPrintMessage("[GImageForm] no web interface to open: the servers are off or have no usable port");
    return;
  }
  view_.OpenUrl(address);
}

void TGImgFrm::Remove1Click() {
  if (root_ != nullptr && DeveloperAllowed("Remove")) RemoveClassIdKey(*root_);
}

// Each of the two commands asks again under its own name. The outcome of the removal is not looked
// at, so the run is attempted even if nothing was removed.
void TGImgFrm::Removeandrun1Click() {
  if (!DeveloperAllowed("Remove and run")) return;
  Remove1Click();
  Run1Click();
}

// --- Languages ------------------------------------------------------------------------------------------------

void TGImgFrm::LanguageItemClick(int language) {
  if (!CommandAllowed("language")) return;
  // The item's number is stored as text, so item 12 becomes "12". The window's texts are not
  // changed here; the event announces the choice.
  settings_->PutMenu(mpLANGUAGE, std::to_string(language), true);
  PostEvent(Event("kdm_lang_updated", Event::kDefaultPriority));
}

// The translator is switched to each language in turn, so that an item is translated into the
// language it names. Items 0, 4 and 5 are not in the list and keep their captions here.
void TGImgFrm::LocalizeLanguageItems() {
  if (language_ == nullptr) return;
  const Language::LANG previous = language_->GetLang();
  for (int number : kOwnNameLanguages) {
    language_->SetLang(static_cast<Language::LANG>(number));
    LanguageItemPair& items = languageItems_[number];
    items.langMenu = language_->Translate(KdLanguage::KeyOf(&items.langMenu), items.langMenu);
    items.languageMenu = language_->Translate(KdLanguage::KeyOf(&items.languageMenu), items.languageMenu);
  }
  // The translator is shared, so without this step later translations would come out in German,
  // the last language in the list.
  language_->SetLang(previous);
  view_.LanguageItemsChanged();
}

// Without a translator, English is taken as current and the captions translated by control stay as
// they are.
void TGImgFrm::Localize() {
  const int current = language_ != nullptr ? language_->GetLang() : Language::lgENGLISH;
  MainWindowTexts texts;
  texts.fontFamily = FontFamilyOf(current);
  texts.toolWindowTitles[0] = Tr(u"Cameras");
  texts.toolWindowTitles[1] = Tr(u"Settings");
  texts.toolWindowTitles[2] = Tr(u"Archive");
  texts.hints["ToolButton1"] = Tr(u"Toggle camera-tree window");
  texts.hints["ToolButton2"] = Tr(u"Toggle camera-setting window");
  texts.hints["ToolButton3"] = Tr(u"Maximized display");
  texts.hints["ToolButton14"] = Tr(u"View Archive");
  texts.hints["ToolButton13"] = Tr(u"Take a snapshot and save in \"photo\" folder");
  // The layouts named by more than their grid: the caption shows where the bar has no pictures.
  texts.hints["ToolButton11"] = Tr(u"2+2x4mini");
  texts.hints["ToolButton12"] = Tr(u"1+5mini");
  texts.hints["ToolButton10"] = Tr(u"1+12mini");
  texts.hints["ToolButton20"] = Tr(u"2x2 quad");
  // A number outside 1 to 13 checks item 0, "Auto": 7 stays 7, while 14 becomes 0.
  texts.checkedLanguage = current >= 1 && current <= 13 ? current : 0;
  if (language_ != nullptr) {
    // Captions translated by control, each from the first caption the translator saw for it.
    const auto by_control = [&](std::u16string& caption) {
      // The caption is overwritten by its own translation, so a second run passes in already
      // translated text. The key, taken from the string's address, identifies the control, which
      // is why the caption must come by reference and not as a copy.
      caption = language_->Translate(KdLanguage::KeyOf(&caption), caption);
    };
    for (std::u16string* caption :
         {&registerPanel_.cameraCaption, &registerPanel_.numberCaption, &registerPanel_.valueCaption,
          &registerPanel_.registerCaption, &developerPanel_.passwordCaption, &developerPanel_.confirmCaption,
          &developerPanel_.logInCaption, &developerPanel_.exitCaption, &developerPanel_.changeCaption}) {
      by_control(*caption);
    }
  }
  // These four start from fixed English words on each run, so they need no key and are set even
  // without a translator.
  registerPanel_.setCaption = Tr(u"Set");
  registerPanel_.exitCaption = Tr(u"Exit");
  registerPanel_.getCaption = Tr(u"Get");
  registerPanel_.resetCaption = Tr(u"Reset");
  view_.RegisterPanelChanged();
  view_.DeveloperPanelChanged();
  view_.ApplyTexts(texts);
}

}  // namespace kd
