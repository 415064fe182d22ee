/*
 * Drives a real main window with synthetic keys, clicks and events, then checks the core's state,
 * the child widgets and the events posted to the rig. Time stands on the rig's clock, which moves
 * only when a test advances it, directly or through Run. Take removes the events it returns, so a
 * test calls it once to drop earlier ones and again to count what its own step posted.
 */
#include "client/liveview/window/command_widgets.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "adapters/ui/tests/widget_application.h"
#include "client/liveview/controls/led_bar.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "client/users/password_text.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::LiveviewRig;

// Records where it is asked to appear. Its fixed bounds, 300 wide and 220 high, let a test work
// out where a second form stacked below it must go.
class FormStandIn : public ToolFormRole {
 public:
  void ShowFormAt(int left, int top) override { shown_at.emplace_back(left, top); }
  void ShowForm() override {}
  void HideForm() override {}
  TRect FormBounds() override { return {0, 0, 300, 220}; }
  std::vector<std::pair<int, int>> shown_at;
};

class CommandWidgetsTest : public ::testing::Test {
 protected:
  // A QWidget needs an application object, and the suite's set-up runs before the first fixture is
  // constructed.
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  CommandWidgetsTest() {
    // Scrypt is slow by design; these small parameters keep password hashing short in the tests.
    SetScryptCostForTesting(1024, 1, 1);
    TGImgFrm::Peers peers;
    peers.statistics = &statistics_;
    peers.messages = &messages_;
    window_ = std::make_unique<GImgFrmWindow>(
        nullptr,
        TGImgFrm::Services{nullptr, &rig_.lock, &rig_.display, &rig_.statistic, nullptr, nullptr, rig_.settings.get(),
                           &rig_.root.Log(), &rig_.root.Root()},
        peers, rig_.clock);
    // Opened addresses land in opened_ instead of starting a desktop program.
    window_->SetDesktopForTesting([this](const QUrl& url) { opened_.push_back(url); });
    window_->resize(1000, 700);
    window_->show();
    window_->activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the key tests depend on
    // focus. EXPECT is used because ASSERT returns from its function, which a constructor does not
    // allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  TGImgFrm& Core() { return window_->Core(); }
  // A press and a release; keys outside printable ASCII carry no text.
  void Key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Key_2 is 0x32 and gives the text "2"; Key_Escape lies far above 0x7F and gives an empty
    // string.
    const QString text = key >= 0x20 && key < 0x7F ? QString(QChar(key)) : QString();
    QTest::sendKeyEvent(QTest::Press, target, key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, target, key, text, modifiers);
  }
  // The base form's ticks over `ms` milliseconds.
  void Run(std::chrono::milliseconds ms) {
    // Clock and tick advance together in steps of 25 ms: Run(50ms) makes two ticks and Run(600ms)
    // makes 24. A remainder is rounded up to a whole step.
    for (auto t = 0ms; t < ms; t += 25ms) {
      rig_.clock.Advance(25ms);
      window_->RefreshTick();
    }
  }

  LiveviewRig rig_{4};
  FormStandIn statistics_;
  FormStandIn messages_;
  std::vector<QUrl> opened_;
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(CommandWidgetsTest, KeysOfTheOperator) {
  QWidget* video = &window_->Video();
  video->setFocus();
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int regime;  // the show regime afterwards
    int big;     // the camera shown alone
  };
  // Camera 5 does not exist and changes nothing. Key 2 shows camera 2 alone, and the same key
  // again returns to regime 1. Key 3 pressed while camera 2 is alone goes straight to camera 3.
  // The big column is compared only in regime 2.
  const Step steps[] = {
      {Qt::Key_5, Qt::KeypadModifier, 1, 0},  // no camera 5
      {Qt::Key_2, Qt::KeypadModifier, 2, 2}, {Qt::Key_2, Qt::KeypadModifier, 1, 2},
      {Qt::Key_2, Qt::KeypadModifier, 2, 2}, {Qt::Key_3, Qt::KeypadModifier, 2, 3},
  };
  for (const Step& s : steps) {
    Key(video, s.key, s.modifiers);
    EXPECT_EQ(static_cast<int>(Core().ShowRegime().Get()), s.regime) << s.key;
    if (s.regime == 2) {
      EXPECT_EQ(Core().BigCamera(), s.big) << s.key;
    }
  }

  // A focused edit keeps Space and the digits; Escape still acts.
  auto* edit = new QLineEdit(window_->ToolWindow(1));
  window_->ToolWindow(1)->setWidget(edit);
  window_->ToolWindow(1)->show();
  edit->setFocus();
  Key(edit, Qt::Key_1, Qt::KeypadModifier);
  // Camera 3 is left over from the last step; had the key reached the operator's commands, it
  // would be camera 1.
  EXPECT_EQ(Core().BigCamera(), 3);
  rig_.Take("kdm_to_tray");
  Key(edit, Qt::Key_Escape);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);

  // Ctrl+Break opens the developer panel at the window's centre; again does nothing.
  video->setFocus();
  QFrame* panel = window_->DeveloperEnterPanel();
  Key(video, Qt::Key_Pause, Qt::ControlModifier);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->pos(), QPoint(window_->width() / 2, window_->height() / 2));
  EXPECT_EQ(QApplication::focusWidget(), panel->findChild<QLineEdit*>("DeveloperPwdBox"));
  // Moved off the centre first, so that a second opening would show as a jump back.
  panel->move(10, 10);
  // Ctrl+Break may arrive as Pause with Ctrl or as Cancel; both forms are exercised.
  Key(video, Qt::Key_Cancel);
  EXPECT_EQ(panel->pos(), QPoint(10, 10));

  // Space brings the statistics windows up only for a logged-in developer.
  video->setFocus();
  Key(video, Qt::Key_Space);
  EXPECT_TRUE(statistics_.shown_at.empty());
  QTest::keyClicks(panel->findChild<QLineEdit*>("DeveloperPwdBox"), "qevo");
  Run(50ms);  // the attempt made at creation
  QTest::mouseClick(panel->findChild<QPushButton*>("Button5"), Qt::LeftButton);
  Run(600ms);
  ASSERT_TRUE(Core().DeveloperLoggedIn());
  EXPECT_TRUE(window_->Item("Developer")->isVisible());
  video->setFocus();
  Key(video, Qt::Key_Space);
  EXPECT_EQ(statistics_.shown_at, (std::vector<std::pair<int, int>>{{0, 0}}));
  // The messages form goes directly below the statistics form: top 0 plus its height of 220.
  EXPECT_EQ(messages_.shown_at, (std::vector<std::pair<int, int>>{{0, 220}}));

  // Ctrl held, then any key released.
  QTest::keyPress(video, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(Core().CtrlHeld());
  QTest::keyRelease(video, Qt::Key_B);
  EXPECT_FALSE(Core().CtrlHeld());
}

TEST_F(CommandWidgetsTest, F2PopsTheLanguageMenuAtTheCursor) {
  QCursor::setPos(window_->mapToGlobal(QPoint(300, 200)));
  window_->Video().setFocus();
  Key(&window_->Video(), Qt::Key_F2);
  ASSERT_TRUE(window_->LangMenu()->isVisible());
  EXPECT_TRUE(window_->LangMenu()->geometry().contains(QCursor::pos()) || window_->LangMenu()->pos() == QCursor::pos());
  window_->LangMenu()->close();
  EXPECT_EQ(window_->Item("Russian1")->text(), QString::fromUtf8("Русский"));
  window_->Item("Korean2")->trigger();
  // The setting holds the language's number as text.
  EXPECT_EQ(rig_.settings->GetMenu(mpLANGUAGE), "10");
  window_->Item("DutchNetherlands1")->trigger();
  EXPECT_EQ(rig_.settings->GetMenu(mpLANGUAGE), "4");
}

TEST_F(CommandWidgetsTest, MenuItemsAndPanelsFollowTheCore) {
  // The register panel shows the model and hands clicks to the core.
  Core().RegisterPanel().visible = true;
  Core().Register1Click();
  QFrame* panel = window_->PanelRegister();
  ASSERT_TRUE(panel->isVisible());
  auto* number = panel->findChild<QLineEdit*>("Edit1");
  // The dollar sign marks a hexadecimal number: $7F is 7 * 16 + 15 = 127, the value expected in
  // the event.
  QTest::keyClicks(number, "$7F");
  rig_.Take("kdm_camera_register");
  QTest::mouseClick(panel->findChild<QPushButton*>("Button3"), Qt::LeftButton);
  const std::vector<Event> posted = rig_.Take("kdm_camera_register");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Get("register"), "127");
  EXPECT_FALSE(panel->findChild<QPushButton*>("Button3")->isEnabled());

  // Traffic bars appear in NetworkPanel with their hints.
  Event activity("kdm_data_activity", Event::kDefaultPriority);
  activity.Set("cam", "2");
  activity.Set("value", "5000");
  window_->ProcessEvent(activity);
  ASSERT_NE(window_->Bar(5), nullptr);
  EXPECT_EQ(window_->Bar(5)->x(), 70);
  // Bars stand 14 pixels apart, so bar 5 starts at 5 * 14 = 70, and bars 0 to 5 need 6 * 14 + 2 =
  // 86 pixels.
  EXPECT_EQ(window_->NetworkPanel()->width(), 6 * 14 + 2);
  rig_.clock.Advance(1100ms);
  Core().RefreshStatistics();
  EXPECT_TRUE(window_->Bar(5)->toolTip().startsWith("Camera2 :"));
  EXPECT_EQ(window_->Bar(5)->Position(), 100);

  // "Photos" opens the folder through the desktop service.
  rig_.settings->PutCommon(cpPHOTO_FOLDER, "/srv/photos", true);
  window_->Item("Photos1")->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl::fromLocalFile("/srv/photos"));
  window_->Item("Hide")->trigger();
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  EXPECT_FALSE(window_->Item("Developer")->isVisible());
}

}  // namespace
}  // namespace kd
