/*
 * Exercises the frameless main window's own frame: title band, tool bars, full screen, the tray
 * and the question asked on closing. Input goes in as real mouse and key events, as triggered
 * commands or as direct calls of the core's timer methods, and the results are read from widget
 * geometry, the core's state and the events the rig collected. Global state is shared between
 * tests, namely the FormExitOrTray pointer and the fatal-exit hook, so the fixture resets both
 * when a test ends.
 */
#include "client/liveview/window/console_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"
#include "client/forms/dialogs/t_form_exit_or_tray.h"
#include "client/liveview/controls/uni_tnt_ctrls.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "client/liveview/window/full_screen_panel.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/fatal_exit.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"

namespace kd {
namespace {

using testing::FixedScreen;
using testing::LiveviewRig;

class ConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  ConsoleTest() {
    // The fake screen makes "fills the screen" mean exactly 1600 x 900 on every machine.
    screen_.primary = {1600, 900};
    TGImgFrm::Peers peers;
    peers.archive = &rig_.archive;
    peers.screen = &screen_;
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), peers, rig_.clock);
    window_->show();
    // Drops whatever the first show posted, so that the tests count only their own tray events.
    rig_.Take("kdm_to_tray");
  }
  ~ConsoleTest() override {
    FormExitOrTray = nullptr;
    // A test's hook refers to that test's local variables, which are gone by now, so it must not
    // stay installed.
    ResetFatalExitForTesting();
  }

  QWidget& Title() { return *window_->Frame().TitleLabel(); }
  // A point of the title band in its own coordinates, from the window's right edge.
  QPoint FromRight(int dx, int y) { return QPoint(Title().width() - dx, y); }

  FixedScreen screen_;
  LiveviewRig rig_{4, "[menu]\r\ntemplate_all=2\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

// The title buttons are addressed by distance from the right edge, at height 15: 40 closes, 70
// switches between restored and maximised, and 90 goes to the tray.
TEST_F(ConsoleTest, FirstShowFillsTheScreenAndTheTitleButtonsAct) {
  EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window_->geometry(), QRect(0, 0, 1600, 900));
  EXPECT_TRUE(window_->Core().Maximised());
  // Restore, then maximise again with the middle button.
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(70, 15));
  // The restored window leaves 100 pixels free at the left and right and 50 at the top and bottom:
  // 1600 - 200 = 1400 and 900 - 100 = 800.
  EXPECT_EQ(window_->geometry(), QRect(100, 50, 1400, 800));
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(70, 15));
  EXPECT_EQ(window_->geometry(), QRect(0, 0, 1600, 900));
  // The tray button posts once.
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(90, 15));
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
}

TEST_F(ConsoleTest, TitleBandCellAndClock) {
  // The core takes screen coordinates, so the window's position is added to the point 40 pixels
  // from its right edge.
  window_->Core().PointerOverWindow(window_->x() + window_->width() - 40, window_->y() + 15);  // close
  window_->Core().Timer3Timer();
  const QImage band = Title().grab().toImage();
  QImage sheet(":/title/button_sheet.png");
  ASSERT_FALSE(sheet.isNull());
  // pixel() also reports alpha, so both images must have the same format before they are compared.
  sheet = sheet.convertToFormat(band.format());
  // The button strip starts 100 pixels from the right edge and 6 from the top. The sheet is made
  // of cells of 73 x 25, and the hovered close button uses the column that starts at 3 * 73 = 219.
  const int left = Title().width() - 100;
  // Counting gives one failure with a total instead of up to 73 * 25 = 1825 separate messages.
  int differing = 0;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 73; ++x) differing += band.pixel(left + x, 6 + y) != sheet.pixel(3 * 73 + x, y);  // row 0
  }
  EXPECT_EQ(differing, 0);
  QLabel* clock = window_->Frame().Clock();
  EXPECT_TRUE(clock->isVisible());
  EXPECT_FALSE(clock->text().isEmpty());
  // The clock ends 28 pixels before the bar does; right() is inclusive, so 1 is added.
  EXPECT_EQ(clock->geometry().right() + 1, window_->Frame().ToolBar4()->width() - 28);

  // On a narrow window the buttons that do not fit go to the bar's extension menu, never under the clock.
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(70, 15));  // restore
  window_->setGeometry(QRect(window_->pos(), QSize(900, 600)));
  // The new width has to reach the bar before the timer method runs, and a second round then
  // carries out the layout that the method asked for.
  QApplication::processEvents();
  window_->Core().Timer3Timer();
  QApplication::processEvents();
  QToolBar* bar = window_->Frame().ToolBar4();
  EXPECT_EQ(clock->geometry().right() + 1, bar->width() - 28);
  // The traffic meters stay in view right before the clock: the buttons give way to them, not they to the
  // buttons.
  QWidget* meters = window_->NetworkPanel();
  ASSERT_EQ(meters->parentWidget(), bar);
  EXPECT_TRUE(meters->isVisible());
  EXPECT_EQ(meters->geometry().right() + 1, bar->width() - clock->width() - 28) << "the clock's area follows them";
  EXPECT_LE(meters->geometry().right(), clock->geometry().left());
  int beside = 0;
  for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Buttons moved to the extension menu are hidden or have no area, and so have no place to
    // compare.
    if (child == clock || child == meters || child->isHidden() || child->geometry().isEmpty()) continue;
    EXPECT_LT(child->geometry().right(), meters->geometry().left()) << child->objectName().toStdString();
    ++beside;
  }
  // Makes sure the loop compared at least one button; otherwise it would pass with nothing
  // checked.
  EXPECT_GT(beside, 0);
}

TEST_F(ConsoleTest, DragMovesTheWindowAndTheCornerResizesIt) {
  // The move is measured from the restored rectangle, away from the maximised one.
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(70, 15));  // restore
  const QRect before = window_->geometry();
  QTest::mousePress(&Title(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 15));
  QTest::mouseMove(&Title(), QPoint(340, 35));
  QTest::mouseRelease(&Title(), Qt::LeftButton, Qt::NoModifier, QPoint(340, 35));
  // The pointer went from (300, 15) to (340, 35), so the window shifts by (40, 20) and keeps its
  // size.
  EXPECT_EQ(window_->geometry(), before.translated(40, 20));

  const QRect moved = window_->geometry();
  QWidget& video = window_->Video();
  // The video widget covers the window's corner and receives the mouse there, so the point 4
  // pixels inside the corner is converted to its coordinates.
  const QPoint corner = video.mapFrom(window_.get(), QPoint(moved.width() - 4, moved.height() - 4));
  QTest::mousePress(&video, Qt::LeftButton, Qt::NoModifier, corner);
  QTest::mouseMove(&video, corner + QPoint(30, 25));
  QTest::mouseRelease(&video, Qt::LeftButton, Qt::NoModifier, corner + QPoint(30, 25));
  // The top left corner stays put; only the size grows, by the distance dragged.
  EXPECT_EQ(window_->geometry(), QRect(moved.topLeft(), moved.size() + QSize(30, 25)));
}

TEST_F(ConsoleTest, CloseAsksAndMinimiseGoesToTheTray) {
  ASSERT_NE(FormExitOrTray, nullptr) << "the window makes its question";
  TFormExitOrTray& question = *FormExitOrTray;
  EXPECT_FALSE(question.isVisible());
  // -1 means that the exit hook was not called, since a normal exit passes 0.
  int exit_code = -1;
  // The hook takes the place of ending the process, so the test can go on after the Exit answer.
  SetFatalExitHook([&](int code) { exit_code = code; });
  const auto close_answering = [&](TFormExitOrTray::Answer answer) {
    // The click on the close button does not return until the question is answered. The timer is
    // therefore set first and fires inside the question's own event loop; the answer it refers to
    // is still alive, because this call is still waiting.
    QTimer::singleShot(0, &question, [&] { question.Button(answer)->click(); });
    QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(40, 15));
  };
  close_answering(TFormExitOrTray::kHide);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  close_answering(TFormExitOrTray::kCancel);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  // The question closed by its close box counts as Cancel.
  QTimer::singleShot(0, &question, [&] { question.close(); });
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(40, 15));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  // Neither hiding nor cancelling may end the client.
  EXPECT_EQ(exit_code, -1);

  window_->setWindowState(Qt::WindowMinimized);
  // A minimise by the user is undone and replaced by one request to go to the tray.
  EXPECT_FALSE(window_->windowState() & Qt::WindowMinimized);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  // The base form's own minimise while the client is in the tray stays and posts nothing.
  Event to_tray("kdm_to_tray", Event::kDefaultPriority);
  // After this event the window accepts being minimised, which the same call did not achieve a few
  // steps earlier.
  window_->ProcessEvent(to_tray);
  window_->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(window_->windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  Event from_tray("kdm_from_tray", Event::kDefaultPriority);
  window_->ProcessEvent(from_tray);
  // The window must be back on screen before its title button can be clicked again.
  window_->showNormal();

  close_answering(TFormExitOrTray::kExit);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(exit_code, 0);

  // The client is ending: a close asks nothing and hides the window.
  window_->show();
  bool asked = false;
  // If the question did open, this timer would cancel it from inside its loop, so the test would
  // fail on the flag instead of waiting for an answer.
  QTimer::singleShot(0, &question, [&] {
    if (!question.isVisible()) return;
    asked = true;
    question.Button(TFormExitOrTray::kCancel)->click();
  });
  window_->close();
  EXPECT_FALSE(asked);
  EXPECT_FALSE(window_->isVisible());
}

// The question lives as long as the window and is translated with it.
TEST(ConsoleQuestionTest, TheWindowOwnsItsQuestionAndTranslatesIt) {
  // A plain TEST has no suite set-up, so it makes the application itself.
  EnsureWidgetApplication();
  LiveviewRig rig{1};
  TempFolder folder;
  // The two leading bytes are the byte order mark of little-endian UTF-16, the encoding of the
  // text after them.
  WriteBytes(
      folder / "lang.ini",
      "\xFF\xFE" + Utf16Le(u"[Hide]\r\nger=Verbergen\r\n[Video]\r\nger=Video\r\n[Full Screen]\r\nger=Vollbild\r\n"));
  KdLanguage language([&] { return folder / "data"; });
  language.Load(folder / "lang.ini");
  language.SetLang(Language::lgGERMAN);
  {
    // The inner block ends the window's life while the language and the rig it uses still exist,
    // so the pointer can be examined after its destruction.
    GImgFrmWindow window(nullptr,
                         TGImgFrm::Services{nullptr, &rig.lock, &rig.display, &rig.statistic, &language, nullptr,
                                            rig.settings.get(), &rig.root.Log()},
                         {}, rig.clock);
    ASSERT_NE(FormExitOrTray, nullptr);
    EXPECT_FALSE(FormExitOrTray->isVisible());
    EXPECT_EQ(FormExitOrTray->Button(TFormExitOrTray::kHide)->text().toStdString(), "Hide")
        << "nothing is translated before the window is";
    // One call translates both the menu items and the question.
    window.Core().Localize();
    EXPECT_EQ(FormExitOrTray->Button(TFormExitOrTray::kHide)->text().toStdString(), "Verbergen");
    EXPECT_EQ(window.Item("FullScreen1")->text().toStdString(), "Vollbild");
  }
  // The window clears the global pointer when it goes, so nobody is left with a dangling one.
  EXPECT_EQ(FormExitOrTray, nullptr);
}

TEST_F(ConsoleTest, FullScreenHidesTheFrameAndComesBackExactly) {
  // From the maximised state the rectangles before and during full screen would be equal, and a
  // failed return would go unnoticed.
  QTest::mouseClick(&Title(), Qt::LeftButton, Qt::NoModifier, FromRight(70, 15));  // restore
  const QRect before = window_->geometry();
  window_->Frame().Command("ToolButton3")->trigger();
  EXPECT_TRUE(window_->Core().FullScreen().Get());
  EXPECT_EQ(window_->geometry(), QRect(0, 0, 1600, 900));
  EXPECT_FALSE(Title().isVisible());
  EXPECT_FALSE(window_->Frame().CoolBar2()->isVisible());
  EXPECT_FALSE(window_->ToolWindow(1)->isVisible());
  window_->Frame().Command("ToolButton14")->trigger();  // the archive window's flag, shown after full screen
  // The command only notes that the window is wanted; it appears after full screen ends, as
  // checked below.
  EXPECT_FALSE(window_->ToolWindow(3)->isVisible());
  // In full screen Escape leaves the mode, whereas in the normal window it asks for the tray.
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_FALSE(window_->Core().FullScreen().Get());
  EXPECT_EQ(window_->geometry(), before);
  EXPECT_TRUE(Title().isVisible());
  EXPECT_TRUE(window_->ToolWindow(1)->isVisible());
  EXPECT_TRUE(window_->ToolWindow(3)->isVisible());
  EXPECT_EQ(window_->dockWidgetArea(window_->ToolWindow(3)), Qt::BottomDockWidgetArea);
}

TEST_F(ConsoleTest, TheFullScreenItemTogglesTheModeAndTheToolWindowButtonsLeaveWithTheFrame) {
  QAction* item = window_->Item("FullScreen1");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(window_->Item("Settings1")->menu()->actions().contains(window_->Item("Video1")));
  EXPECT_TRUE(window_->Item("Video1")->menu()->actions().contains(item));
  EXPECT_EQ(item->text().toStdString(), "Full Screen");
  ASSERT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  QToolBar& bar = *window_->Frame().ToolBar4();
  // The bar lays its buttons out when it gets to its posted layout request.
  const auto button_shown = [&](const char* name) {
    // Without this round isVisible() would report the state before the last change.
    QCoreApplication::processEvents();
    return bar.widgetForAction(window_->Frame().Command(name))->isVisible();
  };
  ASSERT_TRUE(button_shown("ToolButton1"));
  ASSERT_TRUE(button_shown("ToolButton2"));

  // Each way into full screen and out of it moves the check mark; the pointer at the top brings the tool
  // bar back without the two tool-window buttons.
  const std::pair<std::function<void()>, std::function<void()>> ways[] = {
      {[&] { item->trigger(); }, [&] { item->trigger(); }},
      {[&] { window_->Frame().Command("ToolButton3")->trigger(); },
       [&] { QTest::keyClick(window_.get(), Qt::Key_Escape); }},
      {[&] { item->trigger(); }, [&] { window_->Frame().Command("ToolButton3")->trigger(); }},
  };
  for (const auto& [enter, leave] : ways) {
    enter();
    ASSERT_TRUE(window_->Core().FullScreen().Get());
    EXPECT_TRUE(item->isChecked());
    // The argument stands for the pointer at the top edge, passed directly so that the real cursor
    // plays no part.
    window_->Core().Timer4Timer(0);
    ASSERT_TRUE(window_->Frame().CoolBar2()->isVisible());
    EXPECT_TRUE(button_shown("ToolButton3"));
    EXPECT_FALSE(button_shown("ToolButton1"));
    EXPECT_FALSE(button_shown("ToolButton2"));
    leave();
    ASSERT_FALSE(window_->Core().FullScreen().Get());
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(button_shown("ToolButton1"));
    EXPECT_TRUE(button_shown("ToolButton2"));
  }

  // Without the right to them the buttons stay hidden after full screen, and come back with it only out of it.
  window_->SetAdminRights(false);
  EXPECT_FALSE(window_->Item("Settings1")->isEnabled()) << "the item goes with the other settings";
  window_->Frame().Command("ToolButton3")->trigger();
  window_->SetAdminRights(true);
  window_->Core().Timer4Timer(0);
  EXPECT_FALSE(button_shown("ToolButton1"));
  window_->Frame().Command("ToolButton3")->trigger();
  EXPECT_TRUE(button_shown("ToolButton1"));
  window_->SetAdminRights(false);
  window_->Frame().Command("ToolButton3")->trigger();
  window_->Frame().Command("ToolButton3")->trigger();
  EXPECT_FALSE(button_shown("ToolButton1"));
  EXPECT_FALSE(button_shown("ToolButton2"));
}

TEST_F(ConsoleTest, ArchivePlaysAndStaysWhereItWasThroughFullScreenAndTheTray) {
  QDockWidget* archive = window_->ToolWindow(3);
  window_->Frame().Command("ToolButton14")->trigger();
  ASSERT_TRUE(archive->isVisible());
  EXPECT_EQ(rig_.archive.enables, std::vector<bool>{true});
  // The floating window goes first, then the docked one; each has to come back in the form it had.
  for (bool floating : {true, false}) {
    archive->setFloating(floating);
    window_->Frame().Command("ToolButton3")->trigger();
    EXPECT_FALSE(archive->isVisible()) << floating;
    // Leaves full screen by the panel's button handler instead of the tool bar command.
    window_->Core().TntSpeedButton1Click();
    EXPECT_TRUE(archive->isVisible()) << floating;
    EXPECT_EQ(archive->isFloating(), floating);
    if (!floating) {
      // A docked window must also return to the same side, not merely be docked.
      EXPECT_EQ(window_->dockWidgetArea(archive), Qt::BottomDockWidgetArea);
    }
  }
  // The tray hides the main window and shows it again.
  Event to_tray("kdm_to_tray", Event::kDefaultPriority);
  window_->ProcessEvent(to_tray);
  // The event only informs the window; hiding and showing it are separate steps, done here by the
  // test.
  window_->hide();
  Event from_tray("kdm_from_tray", Event::kDefaultPriority);
  window_->ProcessEvent(from_tray);
  window_->show();
  EXPECT_TRUE(archive->isVisible());
  EXPECT_EQ(rig_.archive.enables, std::vector<bool>{true});  // playback never switched off
  window_->Frame().Command("ToolButton14")->trigger();
  EXPECT_EQ(rig_.archive.enables, (std::vector<bool>{true, false}));
}

TEST_F(ConsoleTest, AWindowWiderThanTheScreenIsShrunkToItsWidth) {
  window_->setGeometry(100, 50, 2000, 700);
  // The correction comes later, from the event loop, so the test waits for it instead of reading
  // the width at once.
  QTRY_COMPARE(window_->width(), 1600);
  // Only the width is cut, from 2000 to 1600; position and height stay, even though the right edge
  // now lies at 1700, past the screen.
  EXPECT_EQ(window_->geometry(), QRect(100, 50, 1600, 700));
  EXPECT_FALSE(window_->Core().Maximised());
  // The stored restore rectangle must shrink too, or a later restore would bring the width of 2000
  // back.
  const WindowRect& restore = window_->Core().RestoreBounds();
  EXPECT_EQ(QRect(restore.left, restore.top, restore.width, restore.height), QRect(100, 50, 1600, 700));
  // The grid follows the narrower window.
  QTRY_VERIFY(window_->Video().width() <= 1600);
  EXPECT_LE(window_->Core().VideoArea().right, window_->Video().width());
}

TEST_F(ConsoleTest, TheFullScreenPanelComesAtEveryShowInFullScreenAndLeavesIt) {
  FullScreenPanel& panel = window_->TntPanel3();
  EXPECT_FALSE(panel.isVisible());
  window_->Core().FullScreen().Set(true);
  // Two rounds show that the panel comes back at a repeated show and not just at the first.
  for (int show = 0; show < 2; ++show) {
    window_->hide();
    EXPECT_FALSE(panel.isVisible()) << show;
    window_->show();
    ASSERT_TRUE(panel.isVisible()) << show;
    EXPECT_TRUE(window_->rect().contains(panel.geometry())) << show;
    EXPECT_GT(panel.x(), window_->width() / 2) << "in the right-hand corner";
  }
  QTest::mouseClick(panel.SpeedButton(), Qt::LeftButton);
  EXPECT_FALSE(window_->Core().FullScreen().Get());
  EXPECT_FALSE(panel.isVisible());
  // Once the mode has ended, showing the window again must not bring the panel back.
  window_->hide();
  window_->show();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(window_->DisplayWindow(), window_.get());
}

TEST_F(ConsoleTest, TemplateButtonsAndTheirMenu) {
  window_->Frame().Command("ToolButton6")->trigger();
  // The rig's settings start with template 2, so 3 shows that the button took effect.
  EXPECT_EQ(static_cast<int>(window_->Core().Template().Get()), 3);
  QMenu* menu = window_->Frame().ToolBar4()->findChild<QMenu*>("TemplMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 5);
  // Index 3 is the fourth of the five entries and selects template 8.
  menu->actions()[3]->trigger();  // 10x10
  EXPECT_EQ(static_cast<int>(window_->Core().Template().Get()), 8);
}

TEST_F(ConsoleTest, ToolBarCaptionsAreSpacedOnce) {
  EXPECT_EQ(window_->Frame().Command("ToolButton1")->text().toStdString(), "Toggle camera-tree window");
  for (QAction* action : window_->Frame().ToolBar4()->actions()) {
    // Two spaces in a row would show that a caption was joined with a space too many.
    EXPECT_FALSE(action->text().contains("  ")) << action->text().toStdString();
    EXPECT_FALSE(action->toolTip().contains("  ")) << action->toolTip().toStdString();
  }
}

TEST_F(ConsoleTest, TeardownRemovesTheMenuButtonsAndNothingElseOfTheirBar) {
  QToolBar& bar = *window_->Frame().ToolBar3();
  const auto menu_buttons = [&bar] {
    std::vector<std::u16string> captions;
    // Qt's own extension button is a QToolButton and a direct child as well; the cast separates
    // the menu buttons from it.
    for (QToolButton* button : bar.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
      if (auto* menu_button = dynamic_cast<TATntToolButton*>(button)) captions.push_back(menu_button->Caption());
    }
    return captions;
  };
  // The captions come in the order of the bar's child list, in which File stands last.
  EXPECT_EQ(menu_buttons(), (std::vector<std::u16string>{u"Help", u"Tools", u"View", u"File"}));
  ASSERT_NE(bar.findChild<QToolButton*>("qt_toolbar_ext_button"), nullptr);
  window_->RemoveMenuButtons();
  EXPECT_TRUE(menu_buttons().empty());
  // The bar's layout keeps using its extension button, so teardown must not delete every tool
  // button it finds.
  EXPECT_NE(bar.findChild<QToolButton*>("qt_toolbar_ext_button"), nullptr);
}

}  // namespace
}  // namespace kd
