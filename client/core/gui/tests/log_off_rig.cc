/*
 * Runs the client inside the test process, its start window on a clock that moves only when told
 * and its events carried by hand between queues. The constructor stores the accounts and sets
 * which windows are real; Start then builds the client and fills the pointers that the other
 * methods use without checking, so it must come first. LogIn and LogOff act through the widgets
 * and then Deliver what was posted, after which the rights and visibility queries read the
 * resulting window state.
 */
#include "client/core/gui/tests/log_off_rig.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "client/core/current.h"
#include "client/core/program_registry_key.h"
#include "client/forms/t_f_preview.h"
#include "client/liveview/window/console_frame.h"
#include "client/users/kd_users.h"
#include "client/users/login_controller.h"
#include "client/users/password_text.h"

namespace kd::testing {

using std::chrono::milliseconds;

// The stand-in parts with a real user store on the root's registry.
class LogOffRig::PartsWithAccounts : public StandInParts {
 public:
  explicit PartsWithAccounts(RegistryStore& registry) : registry_(registry) {}
  OwnedPart<KDUsers> MakeUserStore(const std::string& key, GLog* log) override {
    return ToOwnedPart(std::make_unique<KDUsers>(registry_, key, log));
  }

 private:
  RegistryStore& registry_;
};

LogOffRig::LogOffRig() : parts_(std::make_unique<PartsWithAccounts>(client_.root.Root().Registry())) {
  // Set before the first SaveUser, so the low cost is already in force when the accounts are
  // stored.
  SetScryptCostForTesting(1024, 1, 1);
  KDUsers accounts(client_.root.Root().Registry(), GetProgramRegistryKey() + "Kaleidan");
  accounts.SaveUser(AuthInfo("admin", "rule", 1), false);
  accounts.SaveUser(AuthInfo("viewer", "see", 2), false);
  accounts.SaveUser(AuthInfo("live", "look", 3), false);
  client_.factory.make_real = [this](FormId id, const FormArgs& args) -> std::unique_ptr<ClientForm> {
    switch (id) {
      case FormId::kFPreview: {
        auto tray = std::make_unique<FakeTray>();
        // The window takes ownership of the tray below, so this bare pointer is good only as long
        // as that window lives.
        tray_ = tray.get();
        return std::make_unique<TFPreview>(nullptr, args.log, std::move(tray), clock_);
      }
      case FormId::kGImgFrm:
      case FormId::kMForm:
        return real_.Make(id, args);
      default:
        return nullptr;
    }
  };
}

LogOffRig::~LogOffRig() {
  // The client holds a bare pointer to the log, so it has to go first.
  info_.reset();
  log_.reset();
}

void LogOffRig::Start() {
  log_ = std::make_unique<GLog>(client_.root.DataFolder() / "kdlog.dat");
  StartEnvironment environment = client_.Environment();
  environment.parts = parts_.get();
  info_ = std::make_unique<KDCreateInfo>(&record_, log_.get(), 1, std::move(environment));
  info_->Initialize();  // ends with the start window's show
  base_ = info_->Base();
  // Read at each call, so a test can switch the tray on after Start.
  base_->SetTrayAvailableForTesting([this] { return tray_->available; });
  main_ = dynamic_cast<GImgFrmWindow*>(info_->Form(FormId::kGImgFrm));
  ASSERT_NE(main_, nullptr);
  ASSERT_NE(FPreview, nullptr);
  FPreview->TickTimerForTesting().setInterval(1);
}

void LogOffRig::Advance(Clock::Ticks total) {
  // Rounds up to whole steps: 250 ms makes three ticks and moves the clock 300 ms. The clock moves
  // before the wait, so the tick waited for already sees the new time.
  for (Clock::Ticks done{0}; done < total; done += milliseconds(100)) {
    clock_.Advance(milliseconds(100));
    QSignalSpy tick(&FPreview->TickTimerForTesting(), &QTimer::timeout);
    ASSERT_TRUE(tick.wait(5000));
  }
}

void LogOffRig::Deliver() {
  Current& current = *info_->GetCurrent();
  while (current.inputQueue.Size() > 0) current.guiQueue.Push(current.inputQueue.Pop());
  base_->Tick();
}

std::vector<Event> LogOffRig::Posted() {
  Current& current = *info_->GetCurrent();
  std::vector<Event> posted;
  while (current.inputQueue.Size() > 0) posted.push_back(current.inputQueue.Pop());
  return posted;
}

bool LogOffRig::LoginShown() { return FPreview->isVisible() && FPreview->AuthForm()->isVisible(); }

void LogOffRig::LogIn(const std::string& name, const std::string& password) {
  // Gives the login at most 20 steps, 2 s of the window's clock, to appear. Whether the password
  // was accepted is left for the caller to check.
  for (int i = 0; i < 20 && !LoginShown(); ++i) Advance(milliseconds(100));
  ASSERT_TRUE(LoginShown());
  FPreview->Edit1()->setText(QString::fromStdString(name));
  FPreview->Edit2()->setText(QString::fromStdString(password));
  QTest::keyClick(FPreview->Edit2(), Qt::Key_Return);
  Advance(milliseconds(700));
  Deliver();
}

void LogOffRig::Show() {
  Event show("show", Event::kDefaultPriority);
  show.Set("view", "1").Set("show", "all");
  // Goes straight to the GUI queue, so events waiting in the input queue stay there.
  info_->GetCurrent()->guiQueue.Push(show);
  base_->Tick();
}

void LogOffRig::LogOff() {
  main_->Item("LogOff1")->trigger();
  Deliver();
}

bool LogOffRig::AdminRights() {
  // One missing right is enough for false. isVisible also needs the button's ancestors shown,
  // while isHidden tells only of the dock's own state.
  return main_->Item("Settings1")->isEnabled() && main_->Item("Exit1")->isEnabled() &&
         main_->Frame().Command("ToolButton1")->isVisible() && !main_->ToolWindow(1)->isHidden();
}

bool LogOffRig::ArchiveRights() { return main_->Item("Archive2")->isEnabled(); }

// Qt counts a minimised window as visible, hence the second check.
bool LogOffRig::ConsoleShown() { return main_->isVisible() && !main_->isMinimized(); }

}  // namespace kd::testing
