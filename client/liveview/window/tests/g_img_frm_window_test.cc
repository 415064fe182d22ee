/*
 * Exercises the live view window as a whole: tile layout and painting, title panels, keyboard and
 * pointer input, the double-click flash, and the user rights that govern commands and docks.
 * Frames pushed into the rig reach the tiles on RefreshTick, after which the tests read pixels,
 * panel texts or the state of Core(). Actions that post events are checked by taking those events
 * from the rig, so a test takes older ones first where it needs an exact count.
 */
#include "client/liveview/window/g_img_frm_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "adapters/ui/tests/artefacts.h"
#include "adapters/ui/tests/widget_application.h"
#include "client/forms/dialogs/t_form_exit_or_tray.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/window/console_frame.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::LiveviewRig;

// Gives each of the cameras 1 to 16 its own colour, since the red part alone differs. Camera 16
// gets 240, 47 and 1168 % 256 = 144. From camera 18 on, 15 * camera no longer fits a byte and the
// cast would wrap.
ColorRef CameraColour(int camera) {
  return Rgb(static_cast<std::uint8_t>(15 * camera), static_cast<std::uint8_t>(255 - 13 * camera),
             static_cast<std::uint8_t>((camera * 73) % 256));
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  WindowTest() {
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), TGImgFrm::Peers{}, rig_.clock);
    // With the two left docks hidden before the first show, the tiles get that width in every
    // test, unless the test shows the docks itself.
    for (int i = 1; i <= 2; ++i) window_->ToolWindow(i)->hide();
    window_->resize(1204, 902);
    window_->show();
  }

  QRgb At(const QImage& image, const TRect& r) {
    // Samples the centre of the cell and masks out alpha, so both sides of a comparison are plain
    // 24-bit colours.
    return image.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFF;
  }
  // ColorRef keeps red in the lowest byte, QRgb in the third. Camera 1 is 15, 242, 73, which is
  // 0x49F20F as a ColorRef and 0x0FF249 here.
  static QRgb ToQRgb(ColorRef c) { return qRgb(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF) & 0xFFFFFF; }

  LiveviewRig rig_{16, "[menu]\r\ntemplate_all=4\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(WindowTest, EveryCameraInItsOwnCell) {
  TGImgFrm& core = window_->Core();
  core.CameraPlaces()[16] = 9;  // moved: place 16 is empty, 9 is shared with camera 9
  // With this line the two cameras have swapped: camera 16 sits at place 9 and camera 9 at place
  // 16. Relayout follows so that the tiles are built from the new places.
  core.CameraPlaces()[9] = 16;
  core.Relayout();
  for (int camera = 1; camera <= 16; ++camera) {
    rig_.Push(rig_.Frame({.camera = camera, .width = 160, .height = 120, .colour = CameraColour(camera)}));
  }
  // The frames are pushed and shown once, before the loop, so each later template has to repaint
  // its tiles from pictures the window already holds.
  window_->RefreshTick();
  const QRgb background = ToQRgb(window_->WindowColour());
  for (int templ = 1; templ <= 15; ++templ) {
    core.Template().Set(static_cast<TEMPLATE_VIDEO_ALL>(templ));
    const QImage image = window_->Video().grab().toImage();
    // Collects the places covered by a camera tile in this template; the remaining places must
    // show the window colour.
    std::set<int> taken;
    for (const auto& [camera, tile] : core.CameraTiles()) {
      EXPECT_EQ(At(image, tile.tileRect), ToQRgb(CameraColour(camera))) << "template " << templ << " camera " << camera;
      taken.insert(core.CameraPlaces()[camera]);
    }
    for (const auto& [place, cell] : core.PlaceRects()) {
      if (taken.count(place) != 0) continue;
      EXPECT_EQ(At(image, cell), background) << "template " << templ << " place " << place;
    }
  }
  // Camera 9 was moved to place 16, and the 2x2 grid left by the last pass of the loop has only
  // four places.
  EXPECT_EQ(core.CameraTiles().count(9), 0u);  // place 16 under 2x2 (template 15)
}

TEST_F(WindowTest, AResizeLaysTheTilesOutAndTellsTheDockedWindows) {
  // Lets the layout work left over from the constructor finish, and drops the events it posted, so
  // that the count below belongs to the one resize.
  QCoreApplication::processEvents();
  rig_.Take("kdm_docking_object_redraw");
  const TRect before = window_->Core().VideoArea();
  window_->resize(700, 560);  // within the screen: one resize
  QCoreApplication::processEvents();
  EXPECT_EQ(rig_.Take("kdm_docking_object_redraw").size(), 1u);
  EXPECT_NE(window_->Core().VideoArea(), before);
  EXPECT_LE(window_->Core().VideoArea().right, window_->Video().width());
}

TEST_F(WindowTest, TitlePanelsAndIdle) {
  rig_.Push(rig_.Frame({.camera = 1, .width = 160, .height = 120}));
  window_->RefreshTick();
  QLabel* panel = window_->TitlePanel(1);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->text(), "1.   (160x120)");
  QLabel* waiting = window_->TitlePanel(2);
  ASSERT_NE(waiting, nullptr);
  // Camera 2 was sent no frame, so its panel shows the waiting text instead of a picture size.
  EXPECT_EQ(waiting->text(), "2. WAITING FOR VIDEO STREAM");

  window_->hide();
  // Hiding the window drops the stored pictures and makes the core idle; showing it again ends the
  // idle state.
  EXPECT_EQ(window_->Core().StoredCount(IMAGE_SOURCE{1}), 0u);
  EXPECT_TRUE(window_->Core().Idle());
  window_->show();
  EXPECT_FALSE(window_->Core().Idle());
}

// A tile shown from the archive where its drive is still being read says so, naming the drive.
TEST_F(WindowTest, ATileAtAPartStillBeingReadNamesItsDrive) {
  TGImgFrm& core = window_->Core();
  // The tile is put on the same source that the frame carries, so the frame concerns what the tile
  // is showing.
  core.Source(3).Set(IMAGE_SOURCE{2});
  LCommonInfo frame =
      rig_.Frame({.camera = 3, .width = 0, .source = IMAGE_SOURCE{2}, .status = kFrameArchiveBeingRead});
  frame.archiveDrive = 'E';
  core.UpdateViewState(frame);
  QLabel* panel = window_->TitlePanel(3);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->text().toStdString(), "3. The archive of drive E is still being read");
  EXPECT_TRUE(testing::KeepArtefact(window_->grab().toImage(), "live_view_archive_being_read.png"));
}

TEST_F(WindowTest, KeysReachTheHandlerOnceFromWatchedWindowsAndGoOnToTheFocus) {
  rig_.Take("kdm_to_tray");
  auto* edit = new QLineEdit(window_->ToolWindow(1));
  window_->ToolWindow(1)->setWidget(edit);
  // The fixture hid this dock, and a hidden edit cannot take the focus.
  window_->ToolWindow(1)->show();
  window_->activateWindow();
  // Focus only takes effect in the active window, so activation is awaited before setFocus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  edit->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  // The edit ignores Escape, which then travels up through the dock to the window: handled once.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  QTest::keyClicks(edit, "ab");
  EXPECT_EQ(edit->text(), "ab");  // the preview passes every key on

  QWidget zoom;
  QWidget stranger;
  window_->WatchKeys(&zoom);
  // Both windows get the same Escape, but only the first was given to WatchKeys, so exactly one
  // event may come out.
  for (QWidget* other : {&zoom, &stranger}) {
    other->show();
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Escape);
  }
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);  // from the zoom window, not from the stranger

  window_->Core().FullScreen().Set(true);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Escape);
  // In full screen, Escape leaves full screen and is used up by that: no tray event follows.
  EXPECT_FALSE(window_->Core().FullScreen().Get());
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  // The line edit still has the focus, so typed characters belong to it.
  EXPECT_TRUE(window_->FocusTakesText());
}

TEST_F(WindowTest, PointerPositionsAreRecordedOverTilesAndTitlePanels) {
  rig_.Push(rig_.Frame({.camera = 1, .width = 160, .height = 120}));
  window_->RefreshTick();
  QWidget& video = window_->Video();
  TGImgFrm& core = window_->Core();
  using TPoint = TGImgFrm::TPoint;
  QTest::mousePress(&video, Qt::RightButton, Qt::NoModifier, QPoint(30, 40));
  EXPECT_EQ(core.PointerPosition(), (TPoint{30, 40}));
  QTest::mouseMove(&video, QPoint(35, 44));
  EXPECT_EQ(core.PointerPosition(), (TPoint{35, 44}));
  QTest::mouseRelease(&video, Qt::RightButton, Qt::NoModifier, QPoint(36, 45));
  EXPECT_EQ(core.PointerPosition(), (TPoint{36, 45}));

  QLabel* panel = window_->TitlePanel(1);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 3));
  // A press on the panel arrives in the panel's own coordinates and is recorded with the panel's
  // position added. With the panel at (10, 20), a press at (5, 3) becomes (15, 23).
  EXPECT_EQ(core.PointerPosition(), (TPoint{panel->x() + 5, panel->y() + 3}));
  EXPECT_EQ(core.SelectedCamera(), 1);  // the press reached the gestures as a left press on camera 1
  QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, QPoint(6, 4));
  EXPECT_EQ(core.PointerPosition(), (TPoint{panel->x() + 6, panel->y() + 4}));
  EXPECT_EQ(core.MouseMode(), 0);
}

TEST_F(WindowTest, DoubleClickFlashesTheTileOverPicturesThatKeepComing) {
  TGImgFrm& core = window_->Core();
  rig_.Push(rig_.Frame({.camera = 2, .width = 160, .height = 120, .colour = CameraColour(2)}));
  window_->RefreshTick();
  // Copied before the double click, so the later pixel checks use the tile's place as it was when
  // clicked.
  const TRect tile = core.CameraTiles().at(2).tileRect;
  QWidget& video = window_->Video();
  const QPoint middle((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2);
  QTest::mouseMove(&video, middle);
  QTest::mouseDClick(&video, Qt::LeftButton, Qt::NoModifier, middle);
  EXPECT_EQ(core.ShowRegime().Get(), SHOW_REGIME{2});
  EXPECT_EQ(core.BigCamera(), 2);
  const QImage during = video.grab().toImage();
  // The points lie on the corner, on the second column and on the second row from the bottom.
  // Together with the check at left + 2 below, they pin the blue frame to two pixels. QRgb has
  // blue in its lowest byte, so blue is 0x0000FF.
  for (const QPoint p :
       {QPoint(tile.left, tile.top), QPoint(tile.left + 1, middle.y()), QPoint(middle.x(), tile.bottom - 2)}) {
    EXPECT_EQ(during.pixel(p) & 0xFFFFFF, 0x0000FFu) << p.x() << "," << p.y();
  }
  EXPECT_NE(during.pixel(tile.left + 2, middle.y()) & 0xFFFFFF, 0x0000FFu);
  // What is drawn into the canvas during the flash stays: the end of the flash uncovers it, never an old copy.
  window_->FillArea(tile, Rgb(0, 200, 0));
  // The fill went into the canvas while the frame is drawn above it, so the grab still shows blue.
  EXPECT_EQ(video.grab().toImage().pixel(tile.left, tile.top) & 0xFFFFFF, 0x0000FFu);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (video.grab().toImage().pixel(tile.left, tile.top) & 0xFFFFFF) != 0x0000FFu; }, 5000));
  const QImage after = video.grab().toImage();
  for (const QPoint p :
       {QPoint(tile.left, tile.top), QPoint(tile.left + 1, middle.y()), QPoint(middle.x(), tile.bottom - 2)}) {
    // Green 200 is 0xC8, and green is the middle byte in both colour orders, so the fill colour
    // reads 0x00C800.
    EXPECT_EQ(after.pixel(p) & 0xFFFFFF, 0x00C800u) << p.x() << "," << p.y();
  }
}

TEST_F(WindowTest, RightsSwitchTheSettingsExitAndArchiveCommands) {
  QAction* close1 = window_->findChild<QAction*>("Close1");
  ASSERT_NE(close1, nullptr);
  ASSERT_NE(FormExitOrTray, nullptr);
  const auto command = [this](const char* name) { return window_->Frame().Command(name); };
  window_->SetAdminRights(false);
  for (const char* name : {"Settings1", "Exit1", "Motion"}) EXPECT_FALSE(window_->Item(name)->isEnabled()) << name;
  EXPECT_FALSE(close1->isEnabled());
  for (const char* name : {"ToolButton1", "ToolButton2"}) {
    EXPECT_FALSE(command(name)->isEnabled()) << name;
    EXPECT_FALSE(command(name)->isVisible()) << name;
  }
  EXPECT_TRUE(window_->Item("Archive2")->isEnabled()) << "the archive has its own right";
  EXPECT_TRUE(command("ToolButton14")->isVisible());
  // The close question still answers, but not with "Exit".
  for (const auto& [button, answer] : {std::pair{TFormExitOrTray::kHide, 1}, std::pair{TFormExitOrTray::kCancel, 3}}) {
    QTimer::singleShot(0, FormExitOrTray, [button] {
      // Exit is clicked first in the question's own loop. A disabled button ignores the click, so
      // the second one decides: 1 for hide, 3 for cancel. The timer is set beforehand because
      // AskExitOrTray returns only with the answer.
      QTest::mouseClick(FormExitOrTray->Button(TFormExitOrTray::kExit), Qt::LeftButton);
      QTest::mouseClick(FormExitOrTray->Button(button), Qt::LeftButton);
    });
    EXPECT_EQ(window_->AskExitOrTray(), answer);
  }
  EXPECT_FALSE(FormExitOrTray->Button(TFormExitOrTray::kExit)->isEnabled());

  window_->SetArchiveRights(false);
  EXPECT_FALSE(window_->Item("Archive2")->isEnabled());
  EXPECT_FALSE(command("ToolButton14")->isEnabled());
  EXPECT_FALSE(command("ToolButton14")->isVisible());

  // Giving the rights back has to undo every step above, including the visibility of the tool
  // buttons.
  window_->SetAdminRights(true);
  window_->SetArchiveRights(true);
  for (const char* name : {"Settings1", "Exit1", "Motion", "Archive2"}) EXPECT_TRUE(window_->Item(name)->isEnabled());
  EXPECT_TRUE(close1->isEnabled());
  EXPECT_TRUE(FormExitOrTray->Button(TFormExitOrTray::kExit)->isEnabled());
  for (const char* name : {"ToolButton1", "ToolButton2", "ToolButton14"}) {
    EXPECT_TRUE(command(name)->isEnabled()) << name;
    EXPECT_TRUE(command(name)->isVisible()) << name;
  }
  EXPECT_EQ(window_->PopupMenu(), window_->Menu1());
}

TEST_F(WindowTest, ArchiveItemTogglesTheArchiveToolWindowAsItsButtonDoes) {
  QAction* item = window_->Item("Archive2");
  ASSERT_NE(item, nullptr);
  const QList<QAction*> items = window_->Menu1()->actions();
  const auto at = [&](const char* name) { return items.indexOf(window_->Item(name)); };
  EXPECT_EQ(at("Archive2"), at("Settings1") + 1) << "right after the settings";
  // Menu item, tool button, menu item: each must flip what the other left behind, which shows that
  // both work on one state. Comparing with `before` makes the starting state irrelevant.
  for (QAction* toggle : {item, window_->Frame().Command("ToolButton14"), item}) {
    const bool before = window_->ToolWindow(3)->isVisible();
    toggle->trigger();
    QCoreApplication::processEvents();
    EXPECT_NE(window_->ToolWindow(3)->isVisible(), before) << toggle->objectName().toStdString();
  }
}

// The docks' own menu (a right click on a dock's title bar) and every other way to show a tool window follow
// the rights: the camera tree and the settings chooser need an administrator, the archive the archive right.
TEST_F(WindowTest, EachLevelsDockMenusOfferOnlyTheDocksItAllows) {
  // The menu entries are compared with the dock titles by text, so the titles are read only after
  // translation.
  window_->Core().Localize();
  const QString titles[] = {window_->ToolWindow(1)->windowTitle(), window_->ToolWindow(2)->windowTitle(),
                            window_->ToolWindow(3)->windowTitle()};
  struct Level {
    const char* name;
    bool admin;
    bool archive;
  };
  for (const Level& level : {Level{"Administrator", true, true}, Level{"Viewer", false, true},
                             Level{"Only Live", false, false}, Level{"Administrator again", true, true}}) {
    SCOPED_TRACE(level.name);
    // Every level starts from full rights with all docks shown, so that withdrawing a right has to
    // hide its dock. For the viewer, `allowed` is false, false, true and only the archive title is
    // offered.
    window_->SetAdminRights(true);
    window_->SetArchiveRights(true);
    for (int number = 1; number <= 3; ++number) window_->ShowToolWindow(number);
    window_->SetAdminRights(level.admin);
    window_->SetArchiveRights(level.archive);
    const bool allowed[] = {level.admin, level.admin, level.archive};
    QStringList offered;
    for (int i = 0; i < 3; ++i) {
      if (allowed[i]) offered << titles[i];
      EXPECT_EQ(window_->ToolWindow(i + 1)->isVisible(), allowed[i]) << "dock " << i + 1 << " after the rights step";
    }
    for (int number = 1; number <= 3; ++number) {
      QDockWidget* dock = window_->ToolWindow(number);
      // A hidden dock has no title bar to click on.
      if (!dock->isVisible()) continue;
      // The right click on the dock's title bar, as the window system delivers it.
      QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(8, 4), dock->mapToGlobal(QPoint(8, 4)));
      QApplication::sendEvent(dock, &click);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr) << "dock " << number;
      QStringList items;
      for (QAction* action : menu->actions()) items << action->text();
      EXPECT_EQ(items, offered) << "dock " << number;
      // Closed before the next pass, so that activePopupWidget() cannot return this dock's menu
      // again.
      menu->close();
      QCoreApplication::processEvents();
    }
    // No other way shows a forbidden dock either.
    for (int number = 1; number <= 3; ++number) window_->ShowToolWindow(number);
    // Each button is clicked twice: an allowed dock goes away and comes back, while a forbidden
    // one must stay hidden through both clicks. Leaving full screen, which may also bring docks
    // back, must not show a forbidden one either.
    window_->Core().ToolButton1Click();
    window_->Core().ToolButton2Click();
    window_->Core().ToolButton14Click();
    window_->Core().ToolButton1Click();
    window_->Core().ToolButton2Click();
    window_->Core().ToolButton14Click();
    window_->ApplyFullScreen(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(window_->ToolWindow(i + 1)->isVisible(), allowed[i]) << "dock " << i + 1;
    // With no dock allowed, the loop above skipped all three, so the absence of a menu is checked
    // here directly.
    if (!level.admin && !level.archive) {
      EXPECT_EQ(window_->createPopupMenu(), nullptr);
    }
  }
}

}  // namespace
}  // namespace kd
