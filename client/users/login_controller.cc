/*
 * Decides who is logged in, with which rights, and when the client goes to the tray, with Tick
 * doing the delayed work. A login passes through step_: Login keeps the name and password, a later
 * Tick runs Verify, and after a grant or too many refusals a further Tick closes the dialog and
 * posts an event. Verify lets everybody in while the store has no accounts; otherwise LoginGuard
 * has to reserve a check before the store is asked. Changes of logged_in_ and in_tray_ are
 * followed up in callbacks, for the rights, the tray menu and the icon.
 */
#include "client/users/login_controller.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "client/core/kd_event_queue.h"
#include "foundation/event.h"

namespace kd {

namespace {

constexpr Clock::Ticks kVerifyPause{200};
constexpr Clock::Ticks kGrantedPause{500};
constexpr Clock::Ticks kRefusedPause{1000};
// The count has to exceed this, so the fourth refusal closes the dialog. Only a granted login
// resets the count, so until then each further refusal closes it again.
constexpr int kAllowedErrors = 3;

}  // namespace

LoginController::LoginController(KDUsers& users, LoginView& view, const Clock& clock, GLog* log, LoginGuard& logins)
    : users_(users),
      view_(view),
      clock_(clock),
      log_(log),
      logins_(logins),
      logged_in_(this, false, &LoginController::OnLoggedInChanged),
      in_tray_(this, false, &LoginController::OnInTrayChanged) {}

LoginController::~LoginController() { WipePending(); }

void LoginController::WipePending() {
  // The bytes are overwritten first, because clear() by itself only sets the length to zero and
  // leaves the password in memory.
  OPENSSL_cleanse(pending_password_.data(), pending_password_.size());
  pending_password_.clear();
  pending_name_.clear();
}

void LoginController::Start(Timer& timer) {
  // A running timer keeps its due time, so repeated calls do not push it back.
  if (!timer.due) timer.due = Now() + timer.interval;
}

bool LoginController::Fires(Timer& timer, Ticks now) {
  if (!timer.due || now < *timer.due) return false;
  // Counted from now, not from the missed due time, so a late Tick gives one firing instead of
  // several: due at 5000 with an interval of 1000 and run at 5070, it is next due at 6070.
  timer.due = now + timer.interval;
  return true;
}

void LoginController::Post(const char* name) { PostEvent(Event(name, Event::kDefaultPriority)); }

void LoginController::StoreFailed(const std::exception& error) {
  if (log_ != nullptr) log_->Write(std::string("user accounts cannot be read: ") + error.what());
  if (warned_) return;
  warned_ = true;
  PostEvent(Event("kdm_user_warning", "msg", std::string("User accounts cannot be read: ") + error.what(),
                  Event::kDefaultPriority));
}

bool LoginController::StoreEmpty() {
  try {
    return users_.IsEmpty();
  } catch (const std::exception& e) {
    StoreFailed(e);
    return false;  // fail closed: nobody is let in by a store that cannot be read
  }
}

void LoginController::Init(bool shown_at_start) {
  last_activity_ = Now();  // no show yet; the origin of the ticks means nothing
  if (shown_at_start) {
    Start(automatic_login_);
  } else {
    Stop(automatic_login_);
  }
  seconds_to_tray_ = shown_at_start ? 2000 : 5;
  Start(idle_);
  Start(suspended_);
}

void LoginController::ShowPreview() {
  view_.ShowWindow();
  if (!StoreEmpty()) Start(login_dialog_);
}

void LoginController::OnShow() {
  const bool empty = StoreEmpty();
  // With accounts present, each show logs off whoever was logged in. Without them the level is set
  // here, since OnLoggedInChanged leaves it alone on a login.
  logged_in_ = empty;
  if (empty) level_ = 1;
  last_activity_ = Now();
  Start(idle_);
}

void LoginController::OnHide() {
  Stop(idle_);
  Stop(automatic_login_);
}

void LoginController::OnActivity() { last_activity_ = Now(); }

void LoginController::OnEnterKey(std::string_view name, std::string_view password) {
  if (!logged_in_) Login(name, password);
}

void LoginController::Login(std::string_view name, std::string_view password) {
  if (step_ != Step::kNone) return;
  view_.ShowStatus(LoginStatus::kNone);
  WipePending();
  // Copied, as the views need not outlive this call and Verify runs at least 200 ms later.
  pending_name_ = name;
  pending_password_ = password;
  step_ = Step::kVerify;
  step_due_ = Now() + kVerifyPause;
}

void LoginController::SetRights(int level) {
  view_.SetAdminRights(level == 1);
  view_.SetArchiveRights(ArchiveRightsOf(level));
}

void LoginController::Verify() {
  AuthInfo credentials(pending_name_, pending_password_, 1);
  WipePending();
  // An empty store grants without a reservation, so attempt stays empty and the lock-out is not
  // touched.
  bool granted = StoreEmpty();
  std::optional<LoginGuard::Attempt> attempt;
  if (!granted) {
    attempt.emplace(logins_.BeginAtConsole());
    // While the console is locked out not even the right password is looked at.
    if (attempt->MayCheck()) {
      try {
        granted = users_.Authenticate(credentials, false);
      } catch (const std::exception& e) {
        // granted stays false, so a store that fails here is answered as a refusal and counts
        // towards the lock-out.
        StoreFailed(e);
      }
    }
  }
  OPENSSL_cleanse(credentials.password.data(), credentials.password.size());
  view_.ClearPassword();
  if (granted) {
    if (attempt) attempt->Granted();
    logged_in_ = true;
    level_ = credentials.permission;
    error_count_ = 0;
    SetRights(level_);
    view_.ShowStatus(LoginStatus::kAccepted);
    step_ = Step::kFinishGranted;
    step_due_ = Now() + kGrantedPause;
    return;
  }
  view_.ShowStatus(LoginStatus::kAccessDenied);
  if (log_ != nullptr) log_->Write("login refused: user \"" + credentials.name + "\"");
  // Refused() stands before the test of log_, so that the refusal is counted without a log too. It
  // is true only for the refusal that starts a block, which gives one line a block.
  if (attempt && attempt->Refused() && log_ != nullptr) {
    log_->Write("logins at the console refused for 10 minutes: too many failures");
  }
  ++error_count_;
  if (error_count_ > kAllowedErrors) {
    view_.ShowStatus(LoginStatus::kTooManyErrors);
    step_ = Step::kFinishRefused;
    step_due_ = Now() + kRefusedPause;
    return;
  }
  step_ = Step::kNone;
}

void LoginController::Hide() {
  if (step_ != Step::kNone) return;
  view_.CloseLoginDialog();
  Post("kdm_to_tray");
}

void LoginController::TrayClick() {
  if (step_ != Step::kNone) return;
  in_tray_ = false;
  if (StoreEmpty() || logged_in_) {
    Post("kdm_from_tray");
    return;
  }
  ShowPreview();
  // The time spent in the tray would otherwise count as idle and could send the client back at the
  // next check.
  last_activity_ = Now();
  Start(idle_);
}

bool LoginController::IsAccessGranted() { return logged_in_ || StoreEmpty(); }

void LoginController::SetInTray(bool in_tray) { in_tray_ = in_tray; }

void LoginController::SetLoggedIn(bool logged_in) { logged_in_ = logged_in; }

void LoginController::OnLoggedInChanged(GProperty<LoginController, bool>& property) {
  view_.SetTrayMenu(property.Get());
  if (property.Get()) return;
  // Without accounts everybody has every right, so a log-off takes nothing away.
  if (StoreEmpty()) {
    level_ = 1;
    return;
  }
  level_ = 0;
  SetRights(level_);
}

void LoginController::OnInTrayChanged(GProperty<LoginController, bool>&) {
  const Task task = &LoginController::SyncTrayIcon;
  // One entry is enough however often the property changes, because SyncTrayIcon reads in_tray_
  // when it runs.
  if (std::find(suspended_tasks_.begin(), suspended_tasks_.end(), task) == suspended_tasks_.end()) {
    suspended_tasks_.push_back(task);
  }
}

void LoginController::Tick() {
  const Ticks now = Now();
  if (step_ != Step::kNone && now >= step_due_) {
    const Step step = step_;
    // Cleared before the step runs, because Verify sets the step that follows and clearing
    // afterwards would lose it. A login at 10000 is verified from 10200 on and, if granted at
    // 10200, finished from 10700 on.
    step_ = Step::kNone;
    switch (step) {
      case Step::kVerify:
        Verify();
        break;
      case Step::kFinishGranted:
        view_.CloseLoginDialog();
        Post("kdm_auth_ok");
        break;
      case Step::kFinishRefused:
        view_.CloseLoginDialog();
        Post("kdm_to_tray");
        break;
      case Step::kNone:
        break;
    }
  }
  if (Fires(login_dialog_, now)) OpenLoginDialog();
  if (Fires(automatic_login_, now)) AutomaticLogin();
  if (Fires(idle_, now)) IdleTimeout();
  if (Fires(suspended_, now)) RunSuspendedTasks();
}

void LoginController::IdleTimeout() {
  const auto idle_seconds = std::chrono::duration_cast<std::chrono::seconds>(Now() - last_activity_).count();
  // Whole seconds are compared and the limit itself does not yet count, so a limit of 5 is passed
  // at the first check with 6 s idle or more.
  if (idle_seconds <= seconds_to_tray_) return;
  Stop(idle_);
  seconds_to_tray_ = 2000;
  Post("kdm_to_tray");
}

void LoginController::OpenLoginDialog() {
  // Fires has just re-armed the timer; without this the dialog would be opened again every 1500
  // ms.
  Stop(login_dialog_);
  view_.ShowLoginDialog();
}

void LoginController::AutomaticLogin() {
  Stop(automatic_login_);
  // Only a store without accounts logs in by itself; somebody already logged in needs no second login.
  if (StoreEmpty()) Login("", "");
}

void LoginController::RunSuspendedTasks() {
  // The length is read again before each step: a task that removes itself lets the next wait a tick.
  for (std::size_t i = 0; i < suspended_tasks_.size(); ++i) (this->*suspended_tasks_[i])();
}

void LoginController::SyncTrayIcon() {
  if (!view_.TrayAvailable()) return;
  if (view_.TrayIconVisible() == in_tray_) return;
  if (!view_.SetTrayIconVisible(in_tray_)) return;  // refused: tried again while visibility still differs
  const Task self = &LoginController::SyncTrayIcon;
  // The search finds the task, as it runs only from this list. RunSuspendedTasks goes by index, so
  // the erase does not break its loop.
  suspended_tasks_.erase(std::find(suspended_tasks_.begin(), suspended_tasks_.end(), self));
}

}  // namespace kd
