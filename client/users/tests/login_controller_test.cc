/*
 * Drives the login controller through whole sessions on a settable clock, without a window. The
 * controller calls a recording view and posts events to a queue; a scenario acts, moves the clock
 * in timer steps, and compares the calls and events gathered since its last look. Reading either
 * list empties it, so the order of the looks is part of each test. Waiting times are pinned from
 * both sides: nothing one step early, the effect on the next step.
 */
#include "client/users/login_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "client/users/password_text.h"
#include "client/users/tests/users_fixture.h"

namespace kd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Calls = std::vector<std::string>;

// The window stand-in: records what the controller asks of it and plays the notification area.
class RecordingView : public LoginView {
 public:
  void ShowWindow() override { calls.push_back("window"); }
  void ShowLoginDialog() override { calls.push_back("dialog"); }
  void CloseLoginDialog() override { calls.push_back("close"); }
  void ClearPassword() override { calls.push_back("clear"); }
  // The status value is used as an index, so the names must stand in the order of the enumeration.
  void ShowStatus(LoginStatus status) override {
    static const char* const kNames[] = {"none", "accepted", "denied", "too many"};
    calls.push_back(std::string("status ") + kNames[static_cast<int>(status)]);
  }
  void SetAdminRights(bool on) override { calls.push_back(on ? "admin on" : "admin off"); }
  void SetArchiveRights(bool on) override { calls.push_back(on ? "archive on" : "archive off"); }
  void SetTrayMenu(bool logged_in) override { calls.push_back(logged_in ? "menu" : "no menu"); }
  // The two queries leave no entry, so the controller can poll the notification area without
  // disturbing the expected lists.
  bool TrayAvailable() override { return tray_available; }
  bool TrayIconVisible() override { return icon_visible; }
  bool SetTrayIconVisible(bool visible) override {
    // A refused change is recorded under another word and leaves the visibility alone, as a tray
    // that does not answer would.
    calls.push_back(std::string(refuse ? "refused " : "icon ") + (visible ? "shown" : "hidden"));
    if (!refuse) icon_visible = visible;
    return !refuse;
  }

  // The calls since the last look.
  Calls Take() { return std::exchange(calls, {}); }

  Calls calls;
  bool tray_available = true;
  bool icon_visible = false;
  bool refuse = false;
};

class LoginControllerTest : public UsersFixture {
 public:
  // The queue is installed as the input queue before the first controller exists, so events posted
  // from its start on are caught.
  LoginControllerTest() : installed_(queue_, clock_) { Renew(); }

  // A new guard comes with the new controller, so refusals counted in one scenario cannot block
  // logins in the next.
  void Renew() {
    logins_ = std::make_unique<LoginGuard>(clock_);
    controller_ = std::make_unique<LoginController>(users_, view_, clock_, log_.get(), *logins_);
  }

  // Moves the clock as the window's 100 ms timer would, calling Tick at every step.
  void Advance(Clock::Ticks total, Clock::Ticks step = milliseconds(100)) {
    // A total that is no multiple of the step is rounded up to the next step. Long waits pass a
    // step of one second, which turns 2000 seconds into 2000 ticks instead of 20,000.
    for (Clock::Ticks done{0}; done < total; done += step) {
      clock_.Advance(step);
      controller_->Tick();
    }
  }
  // The names of the events posted since the last look.
  Calls Posted() {
    Calls names;
    // Takes everything off the queue, so a later look sees new events only. The priority is
    // checked on the way for every event.
    while (queue_.Size() > 0) {
      const Event event = queue_.Pop();
      EXPECT_EQ(event.GetPriority(), 5);
      names.push_back(event.GetName());
    }
    return names;
  }
  // Makes the three calls of a start in order. Whether the window starts shown is told to Init
  // alone; scenarios that need no preview call Init by itself.
  void Start(bool shown) {
    controller_->Init(shown);
    controller_->ShowPreview();
    controller_->OnShow();
  }

  KdEventQueue queue_;
  ScopedInputQueue installed_;
  RecordingView view_;
  std::unique_ptr<LoginGuard> logins_;
  std::unique_ptr<LoginController> controller_;
};

// For the cases where one call matters and the exact list does not.
bool Has(const Calls& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST_F(LoginControllerTest, Scenarios) {
  struct Scenario {
    const char* name;
    std::function<void(LoginControllerTest&)> run;
  };
  const Scenario scenarios[] = {
      {"no account, shown at start",
       [](LoginControllerTest& t) {
         t.Start(true);
         // The menu appears at once because nobody has to log in; with an account present the same
         // start gives the window alone.
         EXPECT_EQ(t.view_.Take(), (Calls{"window", "menu"}));
         t.Advance(milliseconds(2900));
         EXPECT_TRUE(t.view_.Take().empty());
         t.Advance(milliseconds(100));
         // The preview ends after 3.0 seconds and the controller logs in by itself. The result
         // follows 200 ms later, at 3.2 seconds, and the dialog closes 500 ms after that, at 3.7
         // seconds.
         EXPECT_EQ(t.view_.Take(), (Calls{"status none"}));
         t.Advance(milliseconds(100));
         EXPECT_TRUE(t.view_.Take().empty());
         t.Advance(milliseconds(100));
         EXPECT_EQ(t.view_.Take(), (Calls{"clear", "admin on", "archive on", "status accepted"}));
         EXPECT_EQ(t.controller_->Level(), 1);
         t.Advance(milliseconds(400));
         EXPECT_TRUE(t.Posted().empty());
         t.Advance(milliseconds(100));
         EXPECT_EQ(t.view_.Take(), (Calls{"close"}));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
         t.Advance(seconds(10));
         EXPECT_TRUE(t.view_.Take().empty()) << "the login dialog was opened";
       }},
      {"no account, hidden start",
       [](LoginControllerTest& t) {
         t.Start(false);
         EXPECT_EQ(t.controller_->SecondsToTray(), 5);
         // The limit of 5 seconds must be exceeded, not just reached: nothing has happened at 5.9
         // seconds and the event comes at 6.0. Afterwards the ordinary idle limit of 2000 seconds
         // applies.
         t.Advance(milliseconds(5900));
         EXPECT_TRUE(t.Posted().empty());
         t.Advance(milliseconds(100));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_to_tray"}));
         EXPECT_EQ(t.controller_->SecondsToTray(), 2000);
         EXPECT_FALSE(Has(t.view_.Take(), "status none")) << "logged in by itself after a hidden start";
         t.controller_->OnHide();
         t.controller_->SetInTray(true);
         // Without accounts a tray click needs no login, so it posts the return from the tray
         // directly and clears the tray state.
         t.controller_->TrayClick();
         EXPECT_EQ(t.Posted(), (Calls{"kdm_from_tray"}));
         EXPECT_FALSE(t.controller_->InTray());
       }},
      {"accounts exist, ShowPreview",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.Start(true);
         EXPECT_EQ(t.view_.Take(), (Calls{"window"}));
         EXPECT_FALSE(t.controller_->IsAccessGranted());
         // With an account the dialog opens 1.5 seconds after the preview, and waiting longer must
         // not start the login that a store without accounts gets.
         t.Advance(milliseconds(1400));
         EXPECT_TRUE(t.view_.Take().empty());
         t.Advance(milliseconds(100));
         EXPECT_EQ(t.view_.Take(), (Calls{"dialog"}));
         t.Advance(seconds(5));
         EXPECT_TRUE(t.view_.Take().empty()) << "logged in by itself while accounts exist";
       }},
      {"wrong password",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         t.controller_->Login("op", "typed-s3cret");
         t.Advance(milliseconds(200));
         // The first status is cleared when the login starts; the password field is emptied and
         // the answer shown after the 200 ms pause. A refusal posts no event, so the window stays.
         EXPECT_EQ(t.view_.Take(), (Calls{"status none", "clear", "status denied"}));
         EXPECT_EQ(t.controller_->ErrorCount(), 1);
         EXPECT_EQ(t.controller_->Level(), 0);
         EXPECT_TRUE(t.Posted().empty());
         EXPECT_NE(t.LogText().find("login refused: user \"op\""), std::string::npos);
         EXPECT_EQ(t.LogText().find("typed-s3cret"), std::string::npos) << "the log holds the password";
       }},
      {"four wrong passwords",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         // Three refusals are tolerated. The fourth adds the second status, and one second later
         // the dialog closes and the window goes to the tray.
         for (int i = 0; i < 3; ++i) {
           t.controller_->Login("op", "bad");
           t.Advance(milliseconds(200));
         }
         t.view_.Take();
         t.controller_->Login("op", "bad");
         t.Advance(milliseconds(200));
         EXPECT_EQ(t.view_.Take(), (Calls{"status none", "clear", "status denied", "status too many"}));
         t.Advance(milliseconds(900));
         EXPECT_TRUE(t.Posted().empty());
         t.Advance(milliseconds(100));
         EXPECT_EQ(t.view_.Take(), (Calls{"close"}));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_to_tray"}));
         // The count is never reset: after a tray click the next wrong password goes the same way at once.
         t.controller_->SetInTray(true);
         t.controller_->TrayClick();
         // The dialog comes back 1.5 seconds after the tray click, the same delay as after the
         // preview.
         t.Advance(milliseconds(1500));
         EXPECT_TRUE(Has(t.view_.Take(), "dialog"));
         t.controller_->Login("op", "bad");
         t.Advance(milliseconds(200));
         EXPECT_TRUE(Has(t.view_.Take(), "status too many"));
         t.Advance(milliseconds(1000));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_to_tray"}));
         EXPECT_EQ(t.controller_->ErrorCount(), 5);
       }},
      {"Viewer logs in",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("viewer", "pw", 2), false);
         t.controller_->Init(true);
         t.controller_->Login("viewer", "pw");
         t.Advance(milliseconds(200));
         // Level 2 gets the archive but not the administration. The menu is part of the list here
         // because, with accounts present, it waits for a login.
         EXPECT_EQ(t.view_.Take(),
                   (Calls{"status none", "clear", "menu", "admin off", "archive on", "status accepted"}));
         EXPECT_EQ(t.controller_->Level(), 2);
         EXPECT_TRUE(t.controller_->IsAccessGranted());
         t.Advance(milliseconds(500));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
       }},
      {"Only Live; an account of level 7",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("live", "pw", 3), false);
         t.users_.SaveUser(AuthInfo("odd", "pw", 7), false);
         t.controller_->Init(true);
         for (const char* name : {"live", "odd"}) {
           // A login is ignored while somebody is logged in, so the first user has to be logged
           // off before the second can try. The calls this makes are dropped on the next line.
           t.controller_->SetLoggedIn(false);
           t.view_.Take();
           t.controller_->Login(name, "pw");
           t.Advance(milliseconds(700));
           const Calls calls = t.view_.Take();
           EXPECT_TRUE(Has(calls, "admin off") && Has(calls, "archive off")) << name;
         }
         // A level outside the known ones gives no rights, like level 3, yet it is reported
         // unchanged.
         EXPECT_EQ(t.controller_->Level(), 7);
       }},
      {"Enter while logged in; Ok again during the pauses",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         t.controller_->OnEnterKey("op", "pw");
         t.Advance(milliseconds(100));
         // Half-way through the 200 ms pause of the first login. Neither another login nor hiding
         // nor a tray click may disturb it, and the wrong password offered here must not count as
         // an error.
         t.controller_->Login("op", "bad");
         t.controller_->Hide();
         t.controller_->TrayClick();
         t.Advance(milliseconds(100));
         // Now the login is accepted but the 500 ms before the dialog closes are still running;
         // further attempts must be ignored in this pause as well.
         t.controller_->Login("op", "bad");
         t.controller_->OnEnterKey("op", "bad");
         t.Advance(milliseconds(500));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
         // The session is open, so Enter does nothing even with a wrong password.
         t.controller_->OnEnterKey("op", "bad");
         t.Advance(milliseconds(300));
         const Calls calls = t.view_.Take();
         EXPECT_EQ(std::count(calls.begin(), calls.end(), "status none"), 1) << "a second login started";
         EXPECT_EQ(t.controller_->ErrorCount(), 0);
         EXPECT_TRUE(t.Posted().empty());
       }},
      {"idle",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         t.controller_->OnShow();
         // Activity after 1999 seconds starts the count again. The next 2000 seconds are still
         // allowed, and the time-out comes with second 2001.
         t.Advance(seconds(1999), seconds(1));
         t.controller_->OnActivity();
         t.Advance(seconds(2000), seconds(1));
         EXPECT_TRUE(t.Posted().empty()) << "2000 idle seconds are allowed";
         t.Advance(seconds(1), seconds(1));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_to_tray"}));
         t.Advance(seconds(5000), seconds(1));
         EXPECT_TRUE(t.Posted().empty()) << "the time-out came twice";
         // The wall clock jumping does not count as idle time.
         t.controller_->OnShow();
         t.clock_.SetWall(t.clock_.WallNow() + std::chrono::hours(24));
         t.Advance(seconds(10), seconds(1));
         EXPECT_TRUE(t.Posted().empty());
       }},
      {"SetInTray(true) while the tray is unavailable",
       [](LoginControllerTest& t) {
         t.controller_->Init(false);
         t.view_.tray_available = false;
         // Three requests while the tray is missing leave a single task, holding the last wish.
         // Playing all three back later would make the icon flicker.
         t.controller_->SetInTray(true);
         t.controller_->SetInTray(false);
         t.controller_->SetInTray(true);
         EXPECT_EQ(t.controller_->SuspendedTaskCount(), 1u);
         t.Advance(seconds(3));
         EXPECT_EQ(t.view_.Take(), Calls{});
         t.view_.tray_available = true;
         // The task is retried once a second. The tray returns just after the try at 3.0 seconds,
         // so nothing happens for 900 ms and the icon appears at 4.0.
         t.Advance(milliseconds(900));
         EXPECT_EQ(t.view_.Take(), Calls{});
         t.Advance(milliseconds(100));
         EXPECT_EQ(t.view_.Take(), (Calls{"icon shown"}));
         EXPECT_EQ(t.controller_->SuspendedTaskCount(), 0u);
         // A refused change is tried again only while the icon's visibility differs.
         t.view_.refuse = true;
         // Two seconds give two tries, and both are refused.
         t.controller_->SetInTray(false);
         t.Advance(seconds(2));
         EXPECT_EQ(t.view_.Take(), (Calls{"refused hidden", "refused hidden"}));
         // The icon vanishes by itself, which is what was wanted. The controller makes no more
         // calls, although the task still counts as suspended.
         t.view_.icon_visible = false;
         t.Advance(seconds(2));
         EXPECT_EQ(t.view_.Take(), Calls{});
         EXPECT_EQ(t.controller_->SuspendedTaskCount(), 1u);
         t.view_.refuse = false;
         // The opposite wish replaces the waiting one; once it is carried out, no task remains.
         t.controller_->SetInTray(true);
         t.Advance(seconds(1));
         EXPECT_EQ(t.view_.Take(), (Calls{"icon shown"}));
         EXPECT_EQ(t.controller_->SuspendedTaskCount(), 0u);
       }},
      {"SetLoggedIn(true) / SetLoggedIn(false)",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("viewer", "pw", 2), false);
         t.controller_->Init(true);
         t.controller_->SetLoggedIn(true);
         // Setting the state directly brings the menu but neither a level nor rights; those come
         // with a real login, as below.
         EXPECT_EQ(t.view_.Take(), (Calls{"menu"}));
         t.controller_->SetLoggedIn(true);
         EXPECT_EQ(t.view_.Take(), Calls{}) << "an equal value notified";
         t.controller_->SetLoggedIn(false);
         t.controller_->Login("viewer", "pw");
         t.Advance(milliseconds(700));
         EXPECT_EQ(t.controller_->Level(), 2);
         t.view_.Take();
         // A log-off takes the rights away at once, as a refused login leaves them.
         t.controller_->SetLoggedIn(false);
         EXPECT_EQ(t.view_.Take(), (Calls{"no menu", "admin off", "archive off"}));
         EXPECT_EQ(t.controller_->Level(), 0);
         EXPECT_FALSE(t.controller_->IsAccessGranted());
         // A tray click after the log-off asks for a login again.
         t.Posted();
         t.controller_->TrayClick();
         t.Advance(milliseconds(1500));
         EXPECT_EQ(t.view_.Take(), (Calls{"window", "dialog"}));
         EXPECT_TRUE(t.Posted().empty());
       }},
      {"a log-off without accounts takes nothing away",
       [](LoginControllerTest& t) {
         t.Start(true);
         t.Advance(milliseconds(3800));
         ASSERT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
         t.view_.Take();
         // Without accounts access does not depend on a login, so only the menu goes and level 1
         // stays.
         t.controller_->SetLoggedIn(false);
         EXPECT_EQ(t.view_.Take(), (Calls{"no menu"}));
         EXPECT_EQ(t.controller_->Level(), 1);
         EXPECT_TRUE(t.controller_->IsAccessGranted());
       }},
      {"four typos, a login, one typo: no trip to the tray",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         for (int i = 0; i < 4; ++i) {
           t.controller_->Login("op", "typo");
           // 200 ms for the refusal and one second for the trip to the tray, so the fourth round
           // ends with its event already posted.
           t.Advance(milliseconds(1200));
         }
         EXPECT_EQ(t.Posted(), (Calls{"kdm_to_tray"}));
         t.controller_->SetInTray(true);
         t.controller_->TrayClick();
         t.Advance(milliseconds(1500));
         t.controller_->Login("op", "pw");
         t.Advance(milliseconds(700));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
         // A granted login sets the error count to zero. If the four old errors still counted, the
         // single typo below would be the fifth and send the window to the tray.
         EXPECT_EQ(t.controller_->ErrorCount(), 0);
         t.controller_->SetLoggedIn(false);
         t.view_.Take();
         t.controller_->Login("op", "typo");
         t.Advance(milliseconds(1200));
         EXPECT_EQ(t.view_.Take(), (Calls{"status none", "clear", "status denied"}));
         EXPECT_TRUE(t.Posted().empty());
         EXPECT_EQ(t.controller_->ErrorCount(), 1);
       }},
      {"the console's own lock-out ends a window after the refusal that made it, however often it is tried",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         // Each round takes 1.2 seconds and its refusal falls at 0.2, so after the loop the tenth
         // refusal is exactly one second old.
         for (int i = 0; i < LoginGuard::kChecks; ++i) {
           t.controller_->Login("op", "guess" + std::to_string(i));
           t.Advance(milliseconds(1200));
         }
         EXPECT_NE(t.LogText().find("logins at the console refused for 10 minutes"), std::string::npos);
         // The console is a source of its own in the guard, separate from logins that reach the
         // servers from this PC, so its block does not spread to them.
         EXPECT_TRUE(t.logins_->Begin("127.0.0.1", "op", true).MayCheck()) << "the console locked out this PC";
         // The tenth refusal was a second ago. Once a minute even the right password is refused unchecked.
         const ScryptRuns before = ScryptRunsForTesting();
         for (int minute = 1; minute < 10; ++minute) {
           SCOPED_TRACE(minute);
           // Together with the 200 ms after the login each pass takes 60 seconds. Nine passes end
           // 541 seconds after the tenth refusal, still inside the ten minutes.
           t.Advance(seconds(60) - milliseconds(200));
           t.view_.Take();
           t.controller_->Login("op", "pw");
           t.Advance(milliseconds(200));
           EXPECT_TRUE(Has(t.view_.Take(), "status denied"));
           EXPECT_EQ(t.controller_->Level(), 0);
         }
         // The refusals must come from the block, not from a failed check: no scrypt run may have
         // been made although the right password was offered.
         EXPECT_EQ(ScryptRunsForTesting().all, before.all) << "a password was checked";
         EXPECT_FALSE(Has(t.Posted(), "kdm_auth_ok"));
         // Those tries kept nothing going: ten minutes after the tenth refusal the right password logs in.
         t.Advance(seconds(58) + milliseconds(800));
         t.controller_->Login("op", "pw");
         t.Advance(milliseconds(200));
         EXPECT_EQ(t.controller_->Level(), 1);
         t.Advance(milliseconds(500));
         EXPECT_TRUE(Has(t.Posted(), "kdm_auth_ok"));
       }},
      {"100 wrong logins as admin from this PC and 4,100 made-up names keep nobody out of the console",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("admin", "pw", 1), false);
         t.controller_->Init(true);
         // A login to the servers, as they make it: a check reserved, the password checked when allowed.
         const auto server_login = [&t](const std::string& address, const std::string& name, std::string password) {
           // Begin comes before the password check because it decides whether there may be one. If
           // not, the condition below stops there and no scrypt run is spent. Either way the
           // outcome is reported back to the guard.
           LoginGuard::Attempt attempt = t.logins_->Begin(address, name, t.users_.HasAccount(name));
           AuthInfo offered(name, std::move(password), 0);
           if (attempt.MayCheck() && t.users_.Authenticate(offered, false)) {
             attempt.Granted();
             return true;
           }
           attempt.Refused();
           return false;
         };
         for (int i = 0; i < 100; ++i) EXPECT_FALSE(server_login("127.0.0.1", "admin", "Wr0ng-" + std::to_string(i)));
         for (int i = 0; i < 4100; ++i) {
           // Spreads the index over two parts of the address so that no source repeats: 4099 gives
           // 16 and 3. No source therefore reaches a limit by itself, and the guard has thousands
           // to keep track of.
           const std::string address = "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256);
           EXPECT_FALSE(server_login(address, "made-up-" + std::to_string(i), "pw"));
         }
         // The right password is offered in both of these logins, so a refusal shows that the
         // guard still holds the block and the pace after the flood of other names.
         EXPECT_FALSE(server_login("127.0.0.2", "admin", "pw")) << "this PC's block ended early";
         EXPECT_FALSE(server_login("192.0.2.1", "admin", "pw")) << "the guessed account's pace ended early";
         const ScryptRuns before = ScryptRunsForTesting();
         t.controller_->Login("admin", "pw");
         t.Advance(milliseconds(200));
         // The console login is checked at once, with one scrypt run, for the very account the
         // servers are holding back.
         EXPECT_EQ(ScryptRunsForTesting().all - before.all, 1u);
         EXPECT_EQ(t.controller_->Level(), 1);
         t.Advance(milliseconds(500));
         EXPECT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
       }},
      {"nine wrong, right, log off, one typo, right again: logged in",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.controller_->Init(true);
         // One refusal short of the console's limit. The right login must clear the guard's count,
         // otherwise the typo after it would be the tenth refusal and lock out the last login.
         for (int i = 0; i < LoginGuard::kChecks - 1; ++i) {
           t.controller_->Login("op", "guess" + std::to_string(i));
           t.Advance(milliseconds(1200));
         }
         t.controller_->Login("op", "pw");
         t.Advance(milliseconds(700));
         ASSERT_EQ(t.controller_->Level(), 1);
         t.controller_->SetLoggedIn(false);
         t.controller_->Login("op", "typo");
         t.Advance(milliseconds(1200));
         EXPECT_EQ(t.controller_->Level(), 0);
         // Drops the events of the earlier rounds and of the first login, so the list below can
         // hold nothing but the last one.
         t.Posted();
         t.controller_->Login("op", "pw");
         t.Advance(milliseconds(700));
         EXPECT_EQ(t.controller_->Level(), 1);
         EXPECT_EQ(t.Posted(), (Calls{"kdm_auth_ok"}));
       }},
      {"registry file garbled",
       [](LoginControllerTest& t) {
         t.users_.SaveUser(AuthInfo("op", "pw", 1), false);
         t.GarbleRegistry();
         EXPECT_NO_THROW(t.Start(true));
         t.Advance(seconds(4));
         Calls calls = t.view_.Take();
         // A store that cannot be read is not the same as one without accounts. Mistaking the two
         // would log in whoever sits at the console.
         EXPECT_FALSE(Has(calls, "status none")) << "logged in by itself";
         EXPECT_TRUE(Has(calls, "dialog"));
         EXPECT_FALSE(t.controller_->IsAccessGranted());
         t.controller_->Login("op", "pw");
         t.Advance(milliseconds(200));
         EXPECT_TRUE(Has(t.view_.Take(), "status denied"));
         t.controller_->TrayClick();
         EXPECT_EQ(t.controller_->Level(), 0);
         int warnings = 0;
         // Start, login and tray click all meet the broken store, yet the operator gets one
         // warning. The comparison adds one for each match.
         for (const std::string& name : t.Posted()) warnings += name == "kdm_user_warning";
         EXPECT_EQ(warnings, 1);
         EXPECT_NE(t.LogText().find("line 2"), std::string::npos);
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A fresh controller and registry for every scenario, on the same root and queue.
    WriteBytes(root_.Registry().File(), "");
    // Events left over from the previous scenario would otherwise show up in the first look of the
    // next.
    Posted();
    // Also puts the tray switches back, which one scenario leaves changed.
    view_ = RecordingView();
    Renew();
    scenario.run(*this);
  }
}

TEST_F(LoginControllerTest, TheWarningCarriesTheStoresReason) {
  GarbleRegistry();
  // Access is refused while the accounts cannot be read. The second question meets the same error
  // and must not post another warning.
  EXPECT_FALSE(controller_->IsAccessGranted());
  EXPECT_FALSE(controller_->IsAccessGranted());
  ASSERT_EQ(queue_.Size(), 1);
  Event warning = queue_.Pop();
  EXPECT_EQ(warning.GetName(), "kdm_user_warning");
  const std::string msg = warning.Get("msg");
  // The message joins a fixed opening with the store's own reason, so the operator learns where
  // the registry file is damaged.
  EXPECT_TRUE(msg.starts_with("User accounts cannot be read: ")) << msg;
  EXPECT_NE(msg.find("line 2"), std::string::npos) << msg;
}

}  // namespace
}  // namespace kd
