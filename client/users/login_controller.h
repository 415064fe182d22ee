#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/users/kd_users.h"
#include "client/users/login_guard.h"
#include "client/users/login_view.h"
#include "foundation/clock.h"
#include "foundation/glog.h"
#include "foundation/gproperty.h"

namespace kd {

// The start window's decisions without the window: the login and its error count, the rights per level,
// the automatic login while no account exists, the idle time-out that sends the client to the tray, and
// the tray icon kept in step. Every timer is a due time on the clock's ticks, run by Tick, which the
// window calls about every 100 ms on the GUI thread; everything here runs on that thread. The pauses of
// a login are steps of Tick, so the GUI thread never sleeps. It posts "kdm_auth_ok", "kdm_to_tray" and
// "kdm_from_tray" (priority 5) to the input queue. A store that cannot be read counts as "accounts exist"
// (no automatic login, every login refused); its reason goes to the log and, once, to the operator.
// Refused logins count in the console's own lock-out, which nothing arriving over the network touches:
// 10 refusals within 10 minutes refuse the console's logins unchecked for 10 minutes, and a granted login
// clears the count. Logging off takes the rights away at once while accounts exist.
class LoginController {
 public:
  // `logins` is the lock-out the servers share, holding the console's count apart; lent.
  LoginController(KDUsers& users, LoginView& view, const Clock& clock, GLog* log, LoginGuard& logins);
  ~LoginController();
  LoginController(const LoginController&) = delete;
  LoginController& operator=(const LoginController&) = delete;

  // Shown at start: the login runs by itself 3 s later when no account exists, and the idle time is
  // 2000 s; otherwise 5 s for the first time-out.
  void Init(bool shown_at_start);
  // Shows the window; when accounts exist the login dialog follows 1500 ms later.
  void ShowPreview();
  void OnShow();
  void OnHide();
  // A click or a key press.
  void OnActivity();
  // Enter in the window or the dialog: logs in unless somebody is logged in.
  void OnEnterKey(std::string_view name, std::string_view password);
  // "Ok". Ignored while a login is on its way, as are Enter, "Hide" and tray clicks.
  void Login(std::string_view name, std::string_view password);
  // "Hide".
  void Hide();
  // The tray icon's left button.
  void TrayClick();
  bool IsAccessGranted();
  void SetInTray(bool in_tray);
  void SetLoggedIn(bool logged_in);
  void Tick();

  // The logged-in account's level (1 while no account exists); 0 while nobody is logged in.
  int Level() const { return level_; }
  // Administrators and viewers see the archive and the photos; "Only Live" and nobody do not.
  static bool ArchiveRightsOf(int level) { return level == 1 || level == 2; }
  bool ArchiveRights() const { return ArchiveRightsOf(level_); }
  bool LoggedIn() const { return logged_in_; }
  bool InTray() const { return in_tray_; }
  int ErrorCount() const { return error_count_; }
  int SecondsToTray() const { return seconds_to_tray_; }
  std::size_t SuspendedTaskCount() const { return suspended_tasks_.size(); }

 private:
  using Ticks = Clock::Ticks;
  using Task = void (LoginController::*)();

  // A timer of the window: on or off, and when it fires next.
  struct Timer {
    Ticks interval;
    std::optional<Ticks> due;
  };

  enum class Step { kNone, kVerify, kFinishGranted, kFinishRefused };

  Ticks Now() const { return clock_.TickNow(); }
  void Start(Timer& timer);
  static void Stop(Timer& timer) { timer.due.reset(); }
  bool Fires(Timer& timer, Ticks now);

  // The store's answer; an unreadable store counts as not empty.
  bool StoreEmpty();
  void StoreFailed(const std::exception& error);
  void Verify();
  void SetRights(int level);
  void Post(const char* name);

  void IdleTimeout();
  void OpenLoginDialog();
  void AutomaticLogin();
  void RunSuspendedTasks();
  void SyncTrayIcon();
  void OnLoggedInChanged(GProperty<LoginController, bool>& property);
  void OnInTrayChanged(GProperty<LoginController, bool>& property);
  void WipePending();

  KDUsers& users_;
  LoginView& view_;
  const Clock& clock_;
  GLog* const log_;
  LoginGuard& logins_;

  GProperty<LoginController, bool> logged_in_;
  GProperty<LoginController, bool> in_tray_;
  int level_ = 0;
  int error_count_ = 0;  // refusals since the last successful login
  int seconds_to_tray_ = 2000;
  Ticks last_activity_{0};
  bool warned_ = false;  // the operator has been told that the store cannot be read

  Timer idle_{Ticks{1000}, {}};
  Timer login_dialog_{Ticks{1500}, {}};
  Timer automatic_login_{Ticks{3000}, {}};
  Timer suspended_{Ticks{1000}, {}};
  std::vector<Task> suspended_tasks_;

  Step step_ = Step::kNone;
  Ticks step_due_{0};
  std::string pending_name_;
  std::string pending_password_;  // wiped as soon as it has been verified
};

}  // namespace kd
