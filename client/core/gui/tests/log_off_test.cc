// "Log off" and what comes back after it: the real start window, main window and developer statistics
// window under the base form, the other windows stand-ins, accounts in the root's registry.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "adapters/ui/tests/artefacts.h"
#include "client/core/gui/tests/log_off_rig.h"
#include "client/forms/t_f_preview.h"
#include "client/forms/t_m_form.h"
#include "client/users/login_controller.h"

namespace kd {
namespace {

using std::chrono::milliseconds;

class LogOffTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rig_.Start()); }

  // How many of the events posted since the last look have this name.
  std::size_t PostedCount(const std::string& name) {
    std::size_t n = 0;
    for (const Event& event : rig_.Posted()) n += event.GetName() == name;
    return n;
  }

  testing::LogOffRig rig_;
};

TEST_F(LogOffTest, WithoutATrayTheConsoleIsWithdrawnAndTheLoginStaysOnScreen) {
  GImgFrmWindow& main = rig_.Main();
  rig_.LogIn("admin", "rule");
  ASSERT_TRUE(rig_.ConsoleShown());
  EXPECT_TRUE(rig_.AdminRights());
  EXPECT_TRUE(rig_.ArchiveRights());

  rig_.LogOff();
  EXPECT_FALSE(rig_.AdminRights());
  EXPECT_FALSE(rig_.ArchiveRights());
  EXPECT_EQ(FPreview->Controller()->Level(), 0);
  // A minimised window stays on screen where no window manager runs.
  EXPECT_FALSE(main.isVisible()) << "the console is withdrawn";
  EXPECT_FALSE(main.isMinimized());
  EXPECT_TRUE(FPreview->isVisible()) << "the login is the way back";
  rig_.Advance(milliseconds(1500));
  EXPECT_TRUE(rig_.LoginShown());

  // "Hide" has nowhere to go without a tray: the login comes back at once.
  FPreview->BitBtn2()->click();
  rig_.Deliver();
  EXPECT_FALSE(main.isVisible());
  EXPECT_TRUE(FPreview->isVisible());
  rig_.Advance(milliseconds(1500));
  EXPECT_TRUE(rig_.LoginShown());

  // The launcher's "show" while nobody is logged in: the console stays away.
  rig_.Show();
  EXPECT_FALSE(main.isVisible());

  // Whatever reaches the console's commands meanwhile does nothing.
  rig_.Posted();
  for (const char* item : {"PhotoSave", "PhotoSavePrint", "PhotoBrowse", "Printer1", "Archive2", "Common1"}) {
    main.Item(item)->setEnabled(true);
    main.Item(item)->trigger();
  }
  EXPECT_EQ(PostedCount("kdm_photo"), 0u);
  EXPECT_FALSE(main.ToolWindow(3)->isVisibleTo(&main));

  rig_.LogIn("viewer", "see");
  EXPECT_TRUE(rig_.ConsoleShown());
  EXPECT_FALSE(rig_.AdminRights());
  EXPECT_TRUE(rig_.ArchiveRights());
  rig_.Posted();
  main.Item("PhotoSave")->trigger();
  EXPECT_GT(PostedCount("kdm_photo"), 0u) << "a logged-in operator takes photos";
}

// Logged in, "Hide" without a tray leaves the console in the task list; should the login lapse meanwhile, a
// restore from there withdraws it and offers the login instead.
TEST_F(LogOffTest, AConsoleRestoredWhileNobodyIsLoggedInIsWithdrawn) {
  GImgFrmWindow& main = rig_.Main();
  rig_.LogIn("admin", "rule");
  ASSERT_TRUE(rig_.ConsoleShown());
  main.Item("Hide")->trigger();
  rig_.Deliver();
  ASSERT_TRUE(main.isMinimized()) << "logged in, the task list keeps the way back";
  FPreview->SetLoggedIn(false);

  main.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !main.isVisible(); }, 20000)) << "the console came back past the login";
  EXPECT_TRUE(FPreview->isVisible());
  rig_.Advance(milliseconds(1500));
  EXPECT_TRUE(rig_.LoginShown());
}

TEST_F(LogOffTest, ThroughTheTrayTheConsoleAsksForALoginFirst) {
  rig_.Tray().available = true;
  rig_.LogIn("admin", "rule");
  ASSERT_TRUE(rig_.ConsoleShown());
  rig_.LogOff();
  EXPECT_FALSE(rig_.Main().isVisible());
  EXPECT_FALSE(FPreview->isVisible()) << "the tray is the way back";
  EXPECT_FALSE(rig_.AdminRights());
  EXPECT_FALSE(rig_.ArchiveRights());

  rig_.Tray().on_left_click();
  rig_.Deliver();
  EXPECT_FALSE(rig_.ConsoleShown());
  rig_.Advance(milliseconds(1500));
  EXPECT_TRUE(rig_.LoginShown());
  EXPECT_FALSE(rig_.AdminRights());

  rig_.Show();
  EXPECT_FALSE(rig_.Main().isVisible()) << "the show command brought the console back";

  rig_.LogIn("admin", "rule");
  EXPECT_TRUE(rig_.ConsoleShown());
  EXPECT_TRUE(rig_.AdminRights());
  EXPECT_TRUE(rig_.ArchiveRights());
}

// Per level: the developer panel, the developer's windows and the docks.
TEST_F(LogOffTest, EachLevelGetsTheDeveloperToolsAndDocksItsRightsAllow) {
  GImgFrmWindow& main = rig_.Main();
  auto* statistics = dynamic_cast<TMForm*>(rig_.Info().Form(FormId::kMForm));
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
    if (FPreview->Controller()->LoggedIn()) rig_.LogOff();
    rig_.LogIn(level.name, level.password);
    ASSERT_TRUE(rig_.ConsoleShown());
    // Ctrl+Break.
    main.Core().DeveloperPanel().visible = false;
    int key = vk::kCancel;
    main.Core().FormKeyDown(nullptr, key, 0);
    EXPECT_EQ(main.Core().DeveloperPanel().visible, level.admin);
    EXPECT_EQ(statistics->isEnabled(), level.admin);
    EXPECT_EQ(!main.ToolWindow(1)->isHidden(), level.admin);
    EXPECT_EQ(!main.ToolWindow(2)->isHidden(), level.admin);
    std::unique_ptr<QMenu> docks(main.createPopupMenu());
    const int offered = docks != nullptr ? static_cast<int>(docks->actions().size()) : 0;
    EXPECT_EQ(offered, (level.admin ? 2 : 0) + (level.archive ? 1 : 0));
    main.resize(1280, 800);
    EXPECT_TRUE(testing::KeepArtefact(main.grab().toImage(), std::string("console_") + level.name + ".png"));
    if (docks != nullptr) {
      docks->adjustSize();
      EXPECT_TRUE(testing::KeepArtefact(docks->grab().toImage(), std::string("dock_menu_") + level.name + ".png"));
    }
  }
}

}  // namespace
}  // namespace kd
