// "Log off" and what comes back after it: the real start window, main window and developer statistics
// window under the base form, the other windows stand-ins, accounts in the root's registry.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "client/core/current.h"
#include "client/core/gui/form_factory.h"
#include "client/core/gui/kd_create_info.h"
#include "client/core/gui/t_form_base.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "client/core/program_registry_key.h"
#include "client/forms/t_f_preview.h"
#include "client/forms/t_m_form.h"
#include "client/forms/tests/fake_tray.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/users/kd_users.h"
#include "client/users/login_controller.h"
#include "client/users/password_text.h"
#include "foundation/glog.h"
#include "platform/ui/tests/artefacts.h"

namespace kd {
namespace {

using std::chrono::milliseconds;
using testing::ClientFixture;
using testing::FakeTray;
using testing::StandInParts;

// The stand-in parts with a real user store on the root's registry.
class PartsWithAccounts : public StandInParts {
 public:
  explicit PartsWithAccounts(RegistryStore& registry) : registry_(registry) {}
  OwnedPart<KDUsers> MakeUserStore(const std::string& key, GLog* log) override {
    return ToOwnedPart(std::make_unique<KDUsers>(registry_, key, log));
  }

 private:
  RegistryStore& registry_;
};

class LogOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScryptCostForTesting(1024, 1, 1);
    KDUsers accounts(client_.root.Root().Registry(), GetProgramRegistryKey() + "Kaleidan");
    accounts.SaveUser(AuthInfo("admin", "rule", 1), false);
    accounts.SaveUser(AuthInfo("viewer", "see", 2), false);
    accounts.SaveUser(AuthInfo("live", "look", 3), false);
    client_.factory.make_real = [this](FormId id, const FormArgs& args) -> std::unique_ptr<ClientForm> {
      switch (id) {
        case FormId::kFPreview: {
          auto tray = std::make_unique<FakeTray>();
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
    log_ = std::make_unique<GLog>(client_.root.DataFolder() / "kdlog.dat");
    StartEnvironment environment = client_.Environment();
    environment.parts = &parts_;
    info_ = std::make_unique<KDCreateInfo>(&record_, log_.get(), 1, std::move(environment));
    info_->Initialize();  // ends with the start window's show
    base_ = info_->Base();
    base_->SetTrayAvailableForTesting([this] { return tray_->available; });
    main_ = dynamic_cast<GImgFrmWindow*>(info_->Form(FormId::kGImgFrm));
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(FPreview, nullptr);
    FPreview->TickTimerForTesting().setInterval(1);
  }
  void TearDown() override {
    info_.reset();
    log_.reset();
  }

  // Moves the start window's clock in steps, letting its tick run after each.
  void Advance(Clock::Ticks total) {
    for (Clock::Ticks done{0}; done < total; done += milliseconds(100)) {
      clock_.Advance(milliseconds(100));
      QSignalSpy tick(&FPreview->TickTimerForTesting(), &QTimer::timeout);
      ASSERT_TRUE(tick.wait(5000));
    }
  }
  // What the dispatcher does with the events posted: every window and the base form get them.
  void Deliver() {
    Current& current = *info_->GetCurrent();
    while (current.inputQueue.Size() > 0) current.guiQueue.Push(current.inputQueue.Pop());
    base_->Tick();
  }
  bool LoginShown() { return FPreview->isVisible() && FPreview->AuthForm()->isVisible(); }
  void LogIn(const std::string& name, const std::string& password) {
    for (int i = 0; i < 20 && !LoginShown(); ++i) Advance(milliseconds(100));
    ASSERT_TRUE(LoginShown());
    FPreview->Edit1()->setText(QString::fromStdString(name));
    FPreview->Edit2()->setText(QString::fromStdString(password));
    QTest::keyClick(FPreview->Edit2(), Qt::Key_Return);
    Advance(milliseconds(700));
    Deliver();
  }
  // The launcher's "show", with the console's visibility bit.
  void Show() {
    Event show("show", Event::kDefaultPriority);
    show.Set("view", "1").Set("show", "all");
    info_->GetCurrent()->guiQueue.Push(show);
    base_->Tick();
  }
  void LogOff() {
    main_->Item("LogOff1")->trigger();
    Deliver();
  }
  // The console as an administrator has it, or as nobody.
  bool AdminRights() {
    return main_->Item("Settings1")->isEnabled() && main_->Item("Exit1")->isEnabled() &&
           main_->Frame().Command("ToolButton1")->isVisible() && !main_->ToolWindow(1)->isHidden();
  }
  bool ArchiveRights() { return main_->Item("Archive2")->isEnabled(); }
  bool ConsoleShown() { return main_->isVisible() && !main_->isMinimized(); }

  ClientFixture client_;
  PartsWithAccounts parts_{client_.root.Root().Registry()};
  ClientFormFactory real_;
  SettableClock clock_;
  FakeTray* tray_ = nullptr;
  FatalErrorInfo record_;
  std::unique_ptr<GLog> log_;
  std::unique_ptr<KDCreateInfo> info_;
  TFormBase* base_ = nullptr;
  GImgFrmWindow* main_ = nullptr;
};

TEST_F(LogOffTest, WithoutATrayTheRestoredConsoleAsksForALoginFirst) {
  LogIn("admin", "rule");
  ASSERT_TRUE(ConsoleShown());
  EXPECT_TRUE(AdminRights());
  EXPECT_TRUE(ArchiveRights());

  LogOff();
  EXPECT_FALSE(AdminRights());
  EXPECT_FALSE(ArchiveRights());
  EXPECT_EQ(FPreview->Controller()->Level(), 0);
  EXPECT_TRUE(main_->isMinimized()) << "the task list keeps the way back";

  // Restored from the task list, as a click there or a window activation does: back to it, the login first.
  main_->showNormal();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ConsoleShown());
  EXPECT_TRUE(FPreview->isVisible());
  Advance(milliseconds(1500));
  EXPECT_TRUE(LoginShown());
  EXPECT_FALSE(AdminRights());

  // The launcher's "show" while nobody is logged in: the console stays away.
  Show();
  EXPECT_FALSE(ConsoleShown());

  LogIn("viewer", "see");
  EXPECT_TRUE(ConsoleShown());
  EXPECT_FALSE(AdminRights());
  EXPECT_TRUE(ArchiveRights());
}

TEST_F(LogOffTest, ThroughTheTrayTheConsoleAsksForALoginFirst) {
  tray_->available = true;
  LogIn("admin", "rule");
  ASSERT_TRUE(ConsoleShown());
  LogOff();
  EXPECT_FALSE(main_->isVisible());
  EXPECT_FALSE(AdminRights());
  EXPECT_FALSE(ArchiveRights());

  tray_->on_left_click();
  Deliver();
  EXPECT_FALSE(ConsoleShown());
  Advance(milliseconds(1500));
  EXPECT_TRUE(LoginShown());
  EXPECT_FALSE(AdminRights());

  Show();
  EXPECT_FALSE(main_->isVisible()) << "the show command brought the console back";

  LogIn("admin", "rule");
  EXPECT_TRUE(ConsoleShown());
  EXPECT_TRUE(AdminRights());
  EXPECT_TRUE(ArchiveRights());
}

// Per level: the developer panel, the developer's windows and the docks.
TEST_F(LogOffTest, EachLevelGetsTheDeveloperToolsAndDocksItsRightsAllow) {
  auto* statistics = dynamic_cast<TMForm*>(info_->Form(FormId::kMForm));
  ASSERT_NE(statistics, nullptr);
  struct Level {
    const char* name;
    const char* password;
    bool admin;
    bool archive;
  };
  for (const Level& level :
       {Level{"viewer", "see", false, true}, Level{"live", "look", false, false}, Level{"admin", "rule", true, true}}) {
    SCOPED_TRACE(level.name);
    if (FPreview->Controller()->LoggedIn()) LogOff();
    tray_->on_left_click();
    LogIn(level.name, level.password);
    ASSERT_TRUE(ConsoleShown());
    // Ctrl+Break.
    main_->Core().DeveloperPanel().visible = false;
    int key = vk::kCancel;
    main_->Core().FormKeyDown(nullptr, key, 0);
    EXPECT_EQ(main_->Core().DeveloperPanel().visible, level.admin);
    EXPECT_EQ(statistics->isEnabled(), level.admin);
    EXPECT_EQ(!main_->ToolWindow(1)->isHidden(), level.admin);
    EXPECT_EQ(!main_->ToolWindow(2)->isHidden(), level.admin);
    std::unique_ptr<QMenu> docks(main_->createPopupMenu());
    const int offered = docks != nullptr ? static_cast<int>(docks->actions().size()) : 0;
    EXPECT_EQ(offered, (level.admin ? 2 : 0) + (level.archive ? 1 : 0));
    main_->resize(1280, 800);
    EXPECT_TRUE(testing::KeepArtefact(main_->grab().toImage(), std::string("console_") + level.name + ".png"));
    if (docks != nullptr) {
      docks->adjustSize();
      EXPECT_TRUE(testing::KeepArtefact(docks->grab().toImage(), std::string("dock_menu_") + level.name + ".png"));
    }
  }
}

}  // namespace
}  // namespace kd
