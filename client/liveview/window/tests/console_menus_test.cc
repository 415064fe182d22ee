/*
 * Drives the console window's menus, commands and tool bars the way a user would, then reads the
 * outcome back from the stored settings, the posted events, the recording peers and the widgets'
 * geometry. The fixture builds a fresh window for each test over those peers and a small German
 * language file, and the tests find menu items by object name. Colour commands block in a modal
 * dialog, so its answer has to be queued before the command is triggered. Colour events posted
 * during start-up are drained first, which lets later counts start from zero.
 */
#include "client/liveview/window/console_menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "adapters/ui/tests/widget_application.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"
#include "foundation/fatal_exit.h"
#include "localisation/kd_language.h"
#include "localisation/tests/test_files.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::FixedScreen;
using testing::LiveviewRig;
using testing::RecordingForm;
using testing::RecordingPanel;

class ConsoleMenusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  ConsoleMenusTest() {
    // UTF-16LE text behind its byte order mark. There is no [Tools] or [File] section, so those
    // two button captions are expected to stay as they are.
    WriteBytes(folder_ / "lang.ini",
               "\xFF\xFE" + Utf16Le(u"[Help]\r\nger=Hilfe\r\n[View]\r\nger=Ansicht\r\n[Exit]\r\nger=Beenden\r\n"
                                    u"[Color]\r\nger=Farbe\r\n[Setbar]\r\nger=Werkzeugleiste\r\n"));
    language_.Load(folder_ / "lang.ini");
    language_.SetLang(Language::lgGERMAN);
    screen_.primary = {1600, 900};
    // The callback looks window_ up when it runs, not here, so it can be set before the window
    // exists as long as the panel reports no change until window_ is assigned below.
    tree_.on_change = [this] { window_->Core().SyncItemsMenuCheck(); };
    TGImgFrm::Peers peers;
    peers.archive = &archive_;
    peers.screen = &screen_;
    peers.treeWindow = &tree_;
    peers.version = &version_;
    window_ =
        std::make_unique<GImgFrmWindow>(nullptr,
                                        TGImgFrm::Services{nullptr, &rig_.lock, &rig_.display, &rig_.statistic,
                                                           &language_, nullptr, rig_.settings.get(), &rig_.root.Log()},
                                        peers, rig_.clock);
    window_->show();
    rig_.Take("kdm_color_updated");
    rig_.Take("kdm_color_font_updated");
  }
  // The exit test installs a hook that refers to a local variable of its test body, so the hook
  // must not outlive that test.
  ~ConsoleMenusTest() override { ResetFatalExitForTesting(); }

  QAction* Item(const char* name) { return window_->findChild<QAction*>(name); }
  QToolBar& ToolBar4() { return *window_->Frame().ToolBar4(); }
  // Answers the colour dialog the next command opens; `check` sees it first.
  void AnswerColourDialog(bool accept, const QColor& colour, std::function<void(QColorDialog&)> check = {}) {
    // A zero timer fires only once an event loop runs, which here is the dialog's own modal loop,
    // so this must be called before the triggering command. The captures are copies because this
    // function has returned by then. A failed ASSERT leaves only the lambda, not the test.
    QTimer::singleShot(0, window_.get(), [=] {
      auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      if (check) check(*dialog);
      dialog->setCurrentColor(colour);
      accept ? dialog->accept() : dialog->reject();
    });
  }

  // Members are built in this order and destroyed in reverse. folder_ has to precede language_,
  // and window_ comes last so that it goes first, while the peers, language and rig it points to
  // still exist.
  TempFolder folder_;
  KdLanguage language_{[this] { return folder_ / "data"; }};
  FixedScreen screen_;
  testing::RecordingArchive archive_;
  RecordingPanel tree_;
  RecordingForm version_;
  // 255 is 0x0000FF and 65280 is 0x00FF00. Stored colours keep red in the lowest byte, so the
  // background starts red and the font green.
  LiveviewRig rig_{4, "[menu]\r\ntemplate_all=2\r\ncolor=255\r\nfont_color=65280\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(ConsoleMenusTest, ToolBar3HoldsTheFourMenuButtonsWithTheirMenus) {
  QToolBar& bar = *window_->Frame().ToolBar3();
  EXPECT_FALSE(bar.isVisible());
  struct Case {
    QString button, caption, menu;
    QToolButton::ToolButtonPopupMode mode;
    QStringList items;
  };
  // Case i is compared with the bar's action i, so the order of this table is part of what is
  // checked.
  const Case cases[] = {
      {"HelpMenuButton", "Hilfe", "HelpMenu", QToolButton::InstantPopup, {"About2"}},
      {"ToolsMenuButton",
       "Tools",
       "ToolsMenu",
       QToolButton::InstantPopup,
       {"Color1", "Archiveviewer1", "MotionDetection"}},
      {"ViewMenuButton", "Ansicht", "ViewMenu", QToolButton::MenuButtonPopup, {"Panels1", "ToolBars1", "Encoding1"}},
      {"FileMenuButton", "File", "FileMenu", QToolButton::InstantPopup, {"Close1"}},
  };
  const QList<QAction*> actions = bar.actions();
  // Stops here on a different count, because the loop below indexes both lists up to 3.
  ASSERT_EQ(actions.size(), 4);
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(actions[i]));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), c.button);
    EXPECT_EQ(button->text(), c.caption);  // translated once, at creation
    EXPECT_EQ(button->popupMode(), c.mode) << c.button.toStdString();
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_EQ(button->menu(), window_->Menus().Menu(c.menu.toUtf8().constData()));
    QStringList items;
    for (QAction* item : button->menu()->actions()) items << item->objectName();
    EXPECT_EQ(items, c.items);
  }
  const auto names = [](QMenu* menu) {
    QStringList items;
    for (QAction* item : menu->actions()) items << item->objectName();
    return items;
  };
  EXPECT_EQ(names(Item("Color1")->menu()), QStringList({"Background1", "Font1", "Reset1"}));
  EXPECT_EQ(names(Item("Panels1")->menu()), QStringList({"Items1", "Settings3"}));
  EXPECT_EQ(names(Item("ToolBars1")->menu()), QStringList({"Setbar1"}));
  EXPECT_EQ(Item("Encoding1")->menu(), window_->Encoding1());

  // The items are translated with the window; a language item keeps its own name.
  const QString finnish = Item("Suomi2")->text();
  window_->Core().Localize();
  EXPECT_EQ(Item("Close1")->text(), "Beenden");
  EXPECT_EQ(Item("Color1")->text(), "Farbe");
  EXPECT_EQ(Item("Setbar1")->text(), "Werkzeugleiste");
  EXPECT_EQ(Item("Suomi2")->text(), finnish);
}

TEST_F(ConsoleMenusTest, ColourDialogStoresTheChosenColourAndOpensWithTheLastOne) {
  AnswerColourDialog(true, QColor(0x12, 0x34, 0x56));
  Item("Background1")->trigger();
  // The red 0x12 goes to the lowest byte and the blue 0x56 to the third: 0x563412 = 86 * 65536 +
  // 52 * 256 + 18 = 5649426, stored as decimal text.
  EXPECT_EQ(rig_.settings->GetMenu(mpCOLOR), "5649426");
  const std::vector<Event> posted = rig_.Take("kdm_color_updated");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].Get("color"), "5649426");

  // Cancelled: the dialog held the last colour, and nothing changes.
  QColor shown;
  // The check runs before the answer sets red, so it sees the colour the dialog opened with. That
  // is the one just picked for the background, not the stored font colour 65280: both commands
  // share one last colour.
  AnswerColourDialog(false, Qt::red, [&](QColorDialog& dialog) { shown = dialog.currentColor(); });
  Item("Font1")->trigger();
  EXPECT_EQ(shown, QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(rig_.settings->GetMenu(mpFONT_COLOR), "65280");
  EXPECT_TRUE(rig_.Take("kdm_color_font_updated").empty());

  AnswerColourDialog(false, Qt::red, [&](QColorDialog& dialog) { shown = dialog.currentColor(); });
  Item("Background1")->trigger();
  EXPECT_EQ(shown, QColor(0x12, 0x34, 0x56));  // a cancelled choice is not kept
  EXPECT_EQ(rig_.settings->GetMenu(mpCOLOR), "5649426");

  Item("Reset1")->trigger();
  // As a signed 32-bit number, 0x8000000F is -2147483648 + 15 = -2147483633, so the setting holds
  // a negative decimal.
  EXPECT_EQ(rig_.settings->GetMenu(mpCOLOR), "-2147483633");
  EXPECT_EQ(rig_.settings->GetMenu(mpFONT_COLOR), "0");
  EXPECT_EQ(rig_.Take("kdm_color_updated").size(), 1u);
  EXPECT_EQ(rig_.Take("kdm_color_font_updated").size(), 1u);
}

TEST_F(ConsoleMenusTest, PanelItemsCarryTheirWindowsCheckMarks) {
  QAction* items = Item("Items1");
  QAction* settings = Item("Settings3");
  items->trigger();  // the tree starts hidden: shown
  EXPECT_TRUE(tree_.visible);
  EXPECT_TRUE(items->isChecked());
  items->trigger();
  EXPECT_FALSE(tree_.visible);
  EXPECT_FALSE(items->isChecked());
  // No settings chooser: the click leaves the check mark as it was.
  const bool before = settings->isChecked();
  settings->trigger();
  EXPECT_EQ(settings->isChecked(), before);

  // The tool buttons toggle their tool windows and the check marks follow.
  QDockWidget* tree_window = window_->ToolWindow(1);
  ASSERT_TRUE(tree_window->isVisible());
  window_->Frame().Command("ToolButton1")->trigger();
  EXPECT_FALSE(tree_window->isVisible());
  EXPECT_FALSE(items->isChecked());
  window_->Frame().Command("ToolButton1")->trigger();
  EXPECT_TRUE(tree_window->isVisible());
  EXPECT_TRUE(items->isChecked());
  window_->Frame().Command("ToolButton2")->trigger();
  EXPECT_FALSE(window_->ToolWindow(2)->isVisible());
  EXPECT_FALSE(settings->isChecked());
}

TEST_F(ConsoleMenusTest, SetbarHidesTheToolBarAndTheTilesTakeItsPlace) {
  QWidget& video = window_->Video();
  const int height = video.height();
  const int bottom = window_->Core().VideoArea().bottom;
  Item("Setbar1")->trigger();
  EXPECT_FALSE(Item("Setbar1")->isChecked());
  EXPECT_FALSE(ToolBar4().isVisible());
  // The layout may settle only after events are processed, hence the wait. A hidden tool bar keeps
  // its last height, so it can still be used for the sum.
  ASSERT_TRUE(QTest::qWaitFor([&] { return video.height() == height + ToolBar4().height(); }));
  EXPECT_EQ(window_->Core().VideoArea().bottom, bottom + ToolBar4().height());
  Item("Setbar1")->trigger();
  EXPECT_TRUE(ToolBar4().isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return video.height() == height; }));
  EXPECT_EQ(window_->Core().VideoArea().bottom, bottom);
}

TEST_F(ConsoleMenusTest, ViewArchiveTogglesTheArchiveWindowAndItsExitHidesIt) {
  QDockWidget* archive = window_->ToolWindow(3);
  QAction* view_archive = window_->Frame().Command("ToolButton14");
  view_archive->trigger();
  EXPECT_TRUE(archive->isVisible());
  view_archive->trigger();
  EXPECT_FALSE(archive->isVisible());
  view_archive->trigger();
  Event exit("kdm_archive_exit", "cam", "0", Event::kDefaultPriority);
  window_->ProcessEvent(exit);
  EXPECT_FALSE(archive->isVisible());
  // One entry per change: shown, hidden, shown by the three clicks, then hidden by the exit event.
  EXPECT_EQ(archive_.enables, (std::vector<bool>{true, false, true, false}));
  // The flag went with it: the next click shows it again.
  view_archive->trigger();
  EXPECT_TRUE(archive->isVisible());
}

TEST_F(ConsoleMenusTest, AboutShowsTheVersionWindowAndExitEndsTheClient) {
  Item("About2")->trigger();
  EXPECT_TRUE(version_.visible);
  // Starts at a value other than the expected 0, so the check fails if the hook never runs.
  int code = -1;
  SetFatalExitHook([&](int c) { code = c; });
  Item("Close1")->trigger();
  EXPECT_EQ(code, 0);
}

TEST_F(ConsoleMenusTest, Panel1StaysHiddenAtTheToolBarsEndFromTheSnapshotButton) {
  QWidget* snapshot = ToolBar4().widgetForAction(window_->Frame().Command("ToolButton13"));
  ASSERT_NE(snapshot, nullptr);
  QWidget* panel = window_->Menus().Panel1();
  for (const QSize& size : {QSize(1600, 900), QSize(1500, 700)}) {
    window_->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToolBar4().width() == size.width(); }));
    EXPECT_FALSE(panel->isVisible());
    // QRect::right() is the last column inside, so + 1 gives the edge; the panel overlaps the
    // button by 6 pixels. A button at x 1000 and 40 wide has right() 1039, which puts the panel at
    // 1034.
    EXPECT_EQ(panel->x(), snapshot->geometry().right() + 1 - 6) << size.width();
    EXPECT_EQ(panel->geometry().right() + 1, ToolBar4().width());
  }
}

}  // namespace
}  // namespace kd
