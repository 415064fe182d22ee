// "Photo > Browse" and "Show > Photos" open the photo folder in the desktop's file opener, which reaches the
// archive and the rest of the account's files: only the levels with archive rights are offered them, and the
// command itself refuses the others however it arrives. The real start window, login and main window under
// the base form, accounts of every level in the root's registry.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QUrl>
#include <string>
#include <vector>

#include "client/core/current.h"
#include "client/core/gui/tests/log_off_rig.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

class PhotoRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rig_.Start());
    rig_.Info().GetCurrent()->settings->PutCommon(cpPHOTO_FOLDER, photos_.path().string(), true);
    rig_.Main().SetDesktopForTesting([this](const QUrl& url) { opened_.push_back(url); });
  }

  // The items as the pop-up menu shows them: it enables them as it opens.
  bool Offered(const char* item) {
    emit rig_.Main().Menu1()->aboutToShow();
    QAction* action = rig_.Main().Item(item);
    return action->isVisible() && action->isEnabled();
  }
  // The command however it arrives: the item is made to act even where it is hidden and disabled.
  bool Opens(const char* item) {
    opened_.clear();
    rig_.Posted();
    QAction* action = rig_.Main().Item(item);
    action->setVisible(true);
    action->setEnabled(true);
    action->trigger();
    refusals_ = 0;
    for (const Event& event : rig_.Posted()) {
      refusals_ += event.GetName() == "print" && event.Get("message").find("refused") != std::string::npos;
    }
    return opened_ == std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(photos_.path().string()))};
  }

  TempFolder photos_;
  testing::LogOffRig rig_;
  std::vector<QUrl> opened_;
  int refusals_ = 0;
};

TEST_F(PhotoRightsTest, OnlyTheLevelsWithArchiveRightsOpenThePhotoFolder) {
  struct Case {
    const char* name;
    const char* password;
    bool archive;
  };
  const Case levels[] = {{"admin", "rule", true}, {"viewer", "see", true}, {"live", "look", false}};
  for (const Case& level : levels) {
    SCOPED_TRACE(level.name);
    rig_.LogIn(level.name, level.password);
    ASSERT_TRUE(rig_.ConsoleShown());
    for (const char* item : {"PhotoBrowse", "Photos1"}) {
      SCOPED_TRACE(item);
      EXPECT_EQ(Offered(item), level.archive);
      EXPECT_EQ(Opens(item), level.archive);
      EXPECT_EQ(refusals_, level.archive ? 0 : 1) << "one line for each refusal";
    }
    // Nobody logged in: neither offered nor run.
    rig_.LogOff();
    for (const char* item : {"PhotoBrowse", "Photos1"}) {
      SCOPED_TRACE(item);
      EXPECT_FALSE(Offered(item));
      EXPECT_FALSE(Opens(item));
      EXPECT_EQ(refusals_, 1);
    }
  }
}

}  // namespace
}  // namespace kd
