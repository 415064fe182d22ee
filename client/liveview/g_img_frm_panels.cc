// The camera register panel, the resolution warning and the developer log-in panel.

#include <string>

#include "client/core/kd_event_queue.h"
#include "client/core/window_helpers.h"
#include "client/liveview/g_img_frm.h"
#include "client/users/hash.h"
#include "client/users/password_text.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// Counted from the posting of a register request; the answer sets the deadline back to 0.
constexpr std::int64_t kRegisterAnswerMs = 5000;
constexpr std::int64_t kLogInPauseMs = 50;
constexpr std::int64_t kResultShownMs = 500;
constexpr char kDeveloperSection[] = "test";
constexpr char kDeveloperKey[] = "developer";

// Failed developer log-ins of the whole run.
unsigned developerFailures = 0;

// The class library's Trim: blanks and control characters off both ends.
std::string TrimControl(std::string text) {
  // The cast matters where char is signed: bytes of 0x80 and above in UTF-8 text would be negative
  // there and be trimmed as blanks.
  const auto is_space = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  // A text of blanks alone has become empty by now, so start is 0 and the result is empty.
  return text.substr(start);
}

}  // namespace

unsigned TGImgFrm::DeveloperFailures() { return developerFailures; }
void TGImgFrm::ResetDeveloperFailuresForTesting() { developerFailures = 0; }

// --- Register panel ------------------------------------------------------------------------------------------

void TGImgFrm::StartRegisterRequest(bool set) {
  RegisterPanelModel& panel = registerPanel_;
  // Off until the answer arrives, so that a second request does not overlap the first. A
  // conversion error turns it on again at once, as no answer will follow.
  panel.setGetEnabled = false;
  try {
    // All numbers are converted before the event is posted, so a bad text in any field sends
    // nothing and its message lands in the status line.
    const int number = StrToIntAnyBase(TrimControl(ToUtf8(panel.number)));
    // A read does not look at the value field, which may then be empty or hold anything.
    const int value = set ? StrToIntAnyBase(TrimControl(ToUtf8(panel.value))) : 0;
    Event event("kdm_camera_register", Event::kDefaultPriority);
    event.Set("regime", set ? "set" : "get");
    // The panel counts cameras from 0, the events from 1.
    event.Set("cam", std::to_string(panel.cameraIndex + 1));
    event.Set("r127", std::to_string(StrToIntAnyBase(ToUtf8(panel.page))));
    event.Set("register", std::to_string(number));
    if (set) event.Set("value", std::to_string(value));
    panel.status = {u"Processing", kColourGray};
    PostEvent(event);
    panel.focusValue = true;
    registerDeadline_ = NowMs() + kRegisterAnswerMs;
  } catch (const EConvertError& e) {
    panel.status = {ToWideChar(e.what()), kColourRed};
    panel.setGetEnabled = true;
  }
  view_.RegisterPanelChanged();
}

// The base of the three permission checks. Without an accessGranted_ callback the command goes
// through. A refusal is posted as a message, so callers merely return.
bool TGImgFrm::CommandAllowed(std::string_view command) {
  if (!accessGranted_ || accessGranted_()) return true;
  PostPrintMessage("[GImageForm] " + std::string(command) + " refused: nobody is logged in");
  return false;
}

// Asks for the log-in first, so an operator who is not logged in gets that message and not the one
// about administrators.
bool TGImgFrm::DeveloperAllowed(std::string_view command) {
  if (!CommandAllowed(command)) return false;
  if (!isAdministrator_ || isAdministrator_()) return true;
  PostPrintMessage("[GImageForm] " + std::string(command) + " refused: the operator is no administrator");
  return false;
}

// Built like DeveloperAllowed, with the archive right in place of the administrator's; being an
// administrator is not considered here.
bool TGImgFrm::ArchiveAllowed(std::string_view command) {
  if (!CommandAllowed(command)) return false;
  if (!hasArchiveRights_ || hasArchiveRights_()) return true;
  PostPrintMessage("[GImageForm] " + std::string(command) + " refused: the operator has no archive rights");
  return false;
}

void TGImgFrm::Button1Click() {
  if (DeveloperAllowed("register write")) StartRegisterRequest(true);
}

void TGImgFrm::Button3Click() {
  if (DeveloperAllowed("register read")) StartRegisterRequest(false);
}

void TGImgFrm::Button2Click() {
  registerPanel_.visible = false;
  view_.RegisterPanelChanged();
}

void TGImgFrm::Button6Click() {
  if (!DeveloperAllowed("camera reset")) return;
  // Off just while the event is posted; unlike the register buttons, it does not wait for an
  // answer.
  registerPanel_.resetEnabled = false;
  view_.RegisterPanelChanged();
  PostEvent(Event("kdm_camera_reset", "cam", std::to_string(registerPanel_.cameraIndex + 1), Event::kDefaultPriority));
  registerPanel_.resetEnabled = true;
  view_.RegisterPanelChanged();
}

void TGImgFrm::Register1Click() {
  if (!DeveloperAllowed("Register")) return;
  const int camera = CameraUnderPointer();
  // An open panel keeps the camera it is working on, and 0 means that no camera lies under the
  // pointer. The panel itself still moves to the pointer.
  if (!registerPanel_.visible && camera != 0) registerPanel_.cameraIndex = camera - 1;
  registerPanel_.left = currentPos_.x;
  registerPanel_.top = currentPos_.y;
  registerPanel_.visible = true;
  view_.RegisterPanelChanged();
}

void TGImgFrm::OnRegisterAnswer(Event& event) {
  // Everything is checked before anything changes, so a malformed answer leaves the panel as it was.
  const int camera = CameraNumber(event);
  const std::string regime = event.Get("regime");
  const int result = StrToTruncatedInt(event.Get("result"));
  const bool get = regime == "get";
  // The value is asked for just when a read succeeded; a write or a failed read needs none in its
  // answer.
  const std::string value = get && result != 0 ? event.Get("value") : std::string();
  RegisterPanelModel& panel = registerPanel_;
  // The panel follows the camera named in the answer, even if another was chosen meanwhile.
  panel.cameraIndex = camera - 1;
  if (result != 0) {
    panel.status = {u"ok", kColourGray};
    if (get) panel.value = ToWideChar(value);
  } else {
    panel.status = {u"error", kColourRed};
    // A failed read empties the field so that an older value does not pass for the register's
    // content. A failed write keeps what was typed.
    if (get) panel.value.clear();
  }
  panel.setGetEnabled = true;
  registerDeadline_ = 0;
  view_.RegisterPanelChanged();
}

bool TGImgFrm::CheckResolution() {
  const TRect monitor = view_.FirstMonitor();
  // Both sides must reach the size: 1920x1080 fails on its height.
  return monitor.Width() >= 1600 && monitor.Height() >= 1200;
}

void TGImgFrm::OnBadResolution(Event&) {
  const TRect monitor = view_.FirstMonitor();
  // The numbers stay out of the translated texts, so the language file needs two terms, not one per screen;
  // the blanks stay out too, since the file's reader trims its sections.
  ShowVideoWarning("The optimal screen resolution is 1600x1200 or better,", 10,
                   u" " + Tr(u"current resolution is") + u" " +
                       ToWideChar(std::to_string(monitor.Width()) + "x" + std::to_string(monitor.Height())));
}

// --- Developer panel ---------------------------------------------------------------------------------------

void TGImgFrm::Button5Click() {
  // While a step is waiting for its deadline, a click is ignored; AfterDeveloperWait opens the way
  // again.
  if (developerStep_ != DeveloperStep::kNone) return;
  // One button serves both ways, and logging out needs no permission.
  if (developerLoggedIn_) {
    developerPanel_.failures = ToWideChar(std::to_string(developerFailures));
    LogOffDeveloper();
    return;
  }
  if (DeveloperAllowed("developer log-in")) StartDeveloperLogIn(true);
}

// Does not check the password itself: it disables the buttons, shows that, and leaves the check to
// the end of a 50 ms step. typed tells whether a person entered the password, which decides later
// whether a mismatch counts as a failure.
void TGImgFrm::StartDeveloperLogIn(bool typed) {
  DeveloperPanelModel& panel = developerPanel_;
  panel.failures = ToWideChar(std::to_string(developerFailures));
  developerTyped_ = typed;
  panel.result = {};
  panel.logInEnabled = false;
  panel.changeEnabled = false;
  developerStep_ = DeveloperStep::kCheck;
  developerDeadline_ = NowMs() + kLogInPauseMs;
  view_.DeveloperPanelChanged();
}

void TGImgFrm::TryDeveloperPassword() {
  DeveloperPanelModel& panel = developerPanel_;
  const std::string stored = settings_->Get(kDeveloperSection, kDeveloperKey);
  const PasswordCheck check = VerifyPassword(panel.password, stored);
  if (check.match) {
    // When the check asks for it, the stored text is made anew from the password just accepted.
    // This has to come before the panel's password is cleared.
    if (check.replace) settings_->Put(kDeveloperSection, kDeveloperKey, MakePasswordText(panel.password), true);
    developerLoggedIn_ = true;
    // A success wipes the count, so the groups of three below start over.
    developerFailures = 0;
    panel.password.clear();
    panel.menuVisible = true;
    panel.result = {Tr(u"accepted"), kColourGreen};
    developerStep_ = DeveloperStep::kAccepted;
    developerDeadline_ = NowMs() + kResultShownMs;
  } else if (!developerTyped_) {
    // Nobody typed anything: nothing failed.
    AfterDeveloperWait();
    return;
  } else {
    ++developerFailures;
    panel.failures = ToWideChar(std::to_string(developerFailures));
    panel.result = {Tr(u"incorrect"), kColourRed};
    PostPrintMessage("[GImageForm] developer log-in refused, failure " + std::to_string(developerFailures));
    // The third, sixth and ninth failure in a row keep the buttons off for 500 ms and then close
    // the panel. After the first, second or fourth the operator can try again at once.
    if (developerFailures % 3 == 0) {
      developerStep_ = DeveloperStep::kRejected;
      developerDeadline_ = NowMs() + kResultShownMs;
    } else {
      // The step is still kCheck here, so the call brings the buttons back and leaves the word
      // about the wrong password on the panel.
      AfterDeveloperWait();
      return;
    }
  }
  view_.DeveloperPanelChanged();
}

// The end of a step's wait: what follows it, then the buttons come back.
void TGImgFrm::AfterDeveloperWait() {
  DeveloperPanelModel& panel = developerPanel_;
  // The step tells what the wait was for, so it is read here before being reset below.
  switch (developerStep_) {
    case DeveloperStep::kAccepted:
      panel.result = {};
      panel.logInCaption = Tr(u"Log out");
      panel.visible = false;
      break;
    case DeveloperStep::kRejected:
      panel.visible = false;
      break;
    case DeveloperStep::kChanged:
      panel.result = {};
      panel.password.clear();
      panel.confirm.clear();
      break;
    // Nothing to tidy: the result stays readable until the next attempt clears it.
    case DeveloperStep::kCheck:
    case DeveloperStep::kNone:
      break;
  }
  developerStep_ = DeveloperStep::kNone;
  developerDeadline_ = 0;
  panel.logInEnabled = true;
  // The password can be changed just while the developer is logged in.
  panel.changeEnabled = developerLoggedIn_;
  view_.DeveloperPanelChanged();
}

void TGImgFrm::Button7Click() {
  developerPanel_.visible = false;
  view_.DeveloperPanelChanged();
}

void TGImgFrm::Button8Click() {
  DeveloperPanelModel& panel = developerPanel_;
  // Needs a finished log-in and no step in progress, because the step and its deadline are single
  // fields that a second action would overwrite.
  if (!developerLoggedIn_ || developerStep_ != DeveloperStep::kNone) return;
  if (!DeveloperAllowed("developer password change")) return;
  // An empty password would let anybody in at the next start, so it is refused like a mismatch.
  if (panel.confirm == panel.password && !panel.password.empty()) {
    settings_->Put(kDeveloperSection, kDeveloperKey, MakePasswordText(panel.password), true);
    panel.result = {Tr(u"success"), kColourGreen};
  } else {
    panel.result = {Tr(u"failed"), kColourRed};
  }
  // Success and failure share the wait: the result stays for 500 ms, then AfterDeveloperWait
  // clears it with both password fields and enables the buttons.
  panel.logInEnabled = false;
  panel.changeEnabled = false;
  developerStep_ = DeveloperStep::kChanged;
  developerDeadline_ = NowMs() + kResultShownMs;
  view_.DeveloperPanelChanged();
}

// Takes away everything the log-in opened: the three tool forms, the register panel and the menu.
// The failure count is left as it is.
void TGImgFrm::LogOffDeveloper() {
  developerLoggedIn_ = false;
  DeveloperPanelModel& panel = developerPanel_;
  panel.menuVisible = false;
  // The casts give the list one element type; a null pointer stays null through them and is
  // skipped.
  for (ToolFormRole* form : {static_cast<ToolFormRole*>(peers_.statistics), static_cast<ToolFormRole*>(peers_.messages),
                             static_cast<ToolFormRole*>(peers_.iris)}) {
    if (form != nullptr) form->HideForm();
  }
  registerPanel_.visible = false;
  view_.RegisterPanelChanged();
  panel.visible = false;
  panel.logInCaption = Tr(u"Log in");
  panel.changeEnabled = false;
  view_.DeveloperPanelChanged();
}

void TGImgFrm::Iris1Click() {
  if (DeveloperAllowed("Iris")) ShowCameraForm(peers_.iris, CameraUnderPointer());
}

void TGImgFrm::statistic1Click() {
  // The pointer is tested first, so with no statistics window there is neither a permission check
  // nor a refusal message.
  if (peers_.statistics != nullptr && DeveloperAllowed("Statistic")) {
    peers_.statistics->ShowFormAt(currentPos_.x, currentPos_.y);
  }
}

void TGImgFrm::messages1Click() {
  if (peers_.messages != nullptr && DeveloperAllowed("Messages")) {
    peers_.messages->ShowFormAt(currentPos_.x, currentPos_.y);
  }
}

}  // namespace kd
