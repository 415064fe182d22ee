/*
 * Checks how the main window's docks, their separators and the core's splitter model stay in step.
 * Each test moves real widgets by mouse, command or resizeDocks, lets the event loop settle, and
 * then compares Qt's geometry with what the core recorded. Without that settling the geometry read
 * back could still be the old one, because Qt lays docks out from posted events.
 */
#include "client/liveview/window/console_docks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QStyle>
#include <QTest>

#include "adapters/ui/tests/widget_application.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "client/liveview/window/console_frame.h"
#include "client/liveview/window/g_img_frm_window.h"

namespace kd {
namespace {

using testing::FixedScreen;
using testing::LiveviewRig;

class ConsoleDocksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  ConsoleDocksTest() {
    // A fixed screen size makes the expected pixel positions independent of the machine's display.
    screen_.primary = {1600, 900};
    TGImgFrm::Peers peers;
    peers.archive = &archive_;
    peers.screen = &screen_;
    window_ = std::make_unique<GImgFrmWindow>(nullptr, rig_.Services(), peers, rig_.clock);
    window_->show();
    Settle();
  }

  // Lets the layout and Qt's own separator moves run.
  static void Settle() {
    // One round can post further layout events, so a single pass may not be enough.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  QDockWidget& Tool(int number) { return *window_->ToolWindow(number); }
  QRect Central() { return window_->centralWidget()->geometry(); }
  // The width depends on the style in use, so the limits are computed from it rather than written
  // down.
  int SeparatorWidth() {
    return window_->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, window_.get());
  }
  // Drags with the left button from one point of the window to another.
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window_.get(), to);
    Settle();
    QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, to);
    Settle();
  }
  QPoint LeftSeparator() {
    // QRect::right() is the last pixel inside, hence the + 1. A dock 221 wide at x 0 ends before x
    // 221; with a separator of 6 the centre starts at 227, and the point taken is 224.
    return QPoint((Tool(1).geometry().right() + 1 + Central().left()) / 2, Central().center().y());
  }

  FixedScreen screen_;
  testing::RecordingArchive archive_;
  LiveviewRig rig_{4, "[menu]\r\ntemplate_all=2\r\n"};
  std::unique_ptr<GImgFrmWindow> window_;
};

TEST_F(ConsoleDocksTest, TheLeftSeparatorStopsAtItsLimitAndSizesBothToolWindows) {
  ASSERT_EQ(window_->geometry(), QRect(0, 0, 1600, 900));
  ASSERT_TRUE(Tool(1).isVisible() && Tool(2).isVisible());
  // The right dock is empty: its splitter stands at the window's right edge.
  const int limit = 1600 - SeparatorWidth() - 200;
  // With a separator of 6 pixels the right splitter stands at 1594, and the left dock may grow to
  // 1394, which leaves 200 for the video.
  EXPECT_EQ(window_->Core().Splitter(TGImgFrm::kDockRight).position, 1600 - SeparatorWidth());
  EXPECT_EQ(Tool(1).maximumWidth(), limit);
  EXPECT_EQ(Tool(3).maximumHeight(), 900 - 200);

  const QPoint from = LeftSeparator();
  // 1550 lies beyond the limit, so the drag has to be cut short.
  Drag(from, QPoint(1550, from.y()));
  EXPECT_EQ(window_->Core().SplitterSizes().at(TGImgFrm::kDockLeft), limit);
  EXPECT_EQ(Tool(1).width(), limit);
  EXPECT_EQ(Tool(2).width(), limit);
  EXPECT_EQ(window_->Core().Splitter(TGImgFrm::kDockLeft).position, Tool(1).geometry().right() + 1);

  // Back to 300: accepted as proposed.
  const QPoint wide = LeftSeparator();
  // The separator moves left by the surplus width: from 1394 to 300 that is 1094 pixels.
  Drag(wide, QPoint(wide.x() - (Tool(1).width() - 300), wide.y()));
  EXPECT_EQ(window_->Core().SplitterSizes().at(TGImgFrm::kDockLeft), 300);
  EXPECT_EQ(Tool(1).width(), 300);
  EXPECT_EQ(Tool(2).width(), 300);
}

TEST_F(ConsoleDocksTest, FullScreenHidesEverySeparator) {
  // Taken before full screen, because the dock's geometry no longer marks a separator once it is
  // hidden.
  const QPoint separator = LeftSeparator();
  window_->Frame().Command("ToolButton3")->trigger();
  Settle();
  ASSERT_TRUE(window_->Core().FullScreen().Get());
  for (int align : {TGImgFrm::kDockLeft, TGImgFrm::kDockBottom, TGImgFrm::kDockRight}) {
    EXPECT_FALSE(window_->Core().Splitter(align).visible) << align;
  }
  // Where the left separator was there is none to drag.
  Drag(separator, QPoint(separator.x() + 200, separator.y()));
  // An empty map means that no drag has ever proposed a size, so the mouse found nothing to take
  // hold of.
  EXPECT_TRUE(window_->Core().SplitterSizes().empty());
  window_->Frame().Command("ToolButton3")->trigger();
  Settle();
  EXPECT_TRUE(window_->Core().Splitter(TGImgFrm::kDockLeft).visible);
  EXPECT_FALSE(window_->Core().Splitter(TGImgFrm::kDockBottom).visible);  // the archive window is off
}

TEST_F(ConsoleDocksTest, FloatingToolWindowsAreCut) {
  struct Case {
    int number;
    int size;      // across its dock before it floats
    int expected;  // width (1, 2) or height (3) once floating
  };
  // Floating cuts the width to 400 and the height to 300: 500 becomes 400, 350 is below the cut
  // and stays, and a height of 400 becomes 300.
  const Case cases[] = {{2, 500, 400}, {1, 350, 350}, {3, 400, 300}};
  // This window starts switched off and must be shown before its dock can be resized.
  window_->Frame().Command("ToolButton14")->trigger();  // the archive tool window
  Settle();
  for (const Case& c : cases) {
    QDockWidget& tool = Tool(c.number);
    // Window 3 lies in the bottom dock, so its size across the dock is its height.
    const Qt::Orientation across = c.number == 3 ? Qt::Vertical : Qt::Horizontal;
    window_->resizeDocks({&tool}, {c.size}, across);
    Settle();
    // Guards the premise: if the dock had not taken the size, the check after floating would prove
    // nothing.
    ASSERT_EQ(across == Qt::Vertical ? tool.height() : tool.width(), c.size) << c.number;
    tool.setFloating(true);
    Settle();
    EXPECT_EQ(across == Qt::Vertical ? tool.height() : tool.width(), c.expected) << c.number;
    // Docked again, so the next case starts from the normal layout.
    tool.setFloating(false);
    Settle();
  }
}

TEST_F(ConsoleDocksTest, AClosedToolWindowStaysClosedUntilItsCommand) {
  QAction* archive_command = window_->Frame().Command("ToolButton14");
  archive_command->trigger();
  Settle();
  ASSERT_TRUE(Tool(3).isVisible());
  EXPECT_EQ(archive_.enables, std::vector<bool>{true});
  // The close buttons of the archive and the camera-tree tool windows.
  for (int number : {3, 1}) {
    // This is the object name Qt itself gives to a dock widget's close button.
    auto* close = Tool(number).findChild<QAbstractButton*>("qt_dockwidget_closebutton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    Settle();
    EXPECT_FALSE(Tool(number).isVisible()) << number;
  }
  // Closing the archive window switches playback off once; closing the camera tree adds no entry.
  EXPECT_EQ(archive_.enables, (std::vector<bool>{true, false}));
  EXPECT_FALSE(window_->IsArchiveWindowVisible());
  // Full screen on and off brings back only what is still on.
  window_->Frame().Command("ToolButton3")->trigger();
  window_->Frame().Command("ToolButton3")->trigger();
  Settle();
  EXPECT_FALSE(Tool(1).isVisible());
  EXPECT_TRUE(Tool(2).isVisible());
  EXPECT_FALSE(Tool(3).isVisible());
  // Going through full screen must not enable the archive again, as its window was closed
  // beforehand.
  EXPECT_EQ(archive_.enables, (std::vector<bool>{true, false}));
  // The commands show them again.
  window_->Frame().Command("ToolButton1")->trigger();
  archive_command->trigger();
  Settle();
  EXPECT_TRUE(Tool(1).isVisible());
  EXPECT_TRUE(Tool(3).isVisible());
  EXPECT_EQ(archive_.enables, (std::vector<bool>{true, false, true}));
}

TEST_F(ConsoleDocksTest, ToolWindowsStartAtTheirDesignedSizes) {
  EXPECT_EQ(Tool(1).width(), 221);
  EXPECT_EQ(Tool(2).width(), 221);
  window_->Frame().Command("ToolButton14")->trigger();
  Settle();
  EXPECT_EQ(Tool(3).height(), 160);
  // The camera tree the base form puts into the first tool window stays at most 170 high.
  auto* tree = new QWidget;
  tree->setMinimumHeight(20);
  // The dock takes ownership of the widget, so the test does not delete it.
  Tool(1).setWidget(tree);
  Settle();
  EXPECT_EQ(tree->maximumHeight(), 170);
  EXPECT_LE(tree->height(), 170);
  // With the first window held low, the second one takes the height left in the shared dock.
  EXPECT_GT(Tool(2).height(), Tool(1).height());
}

}  // namespace
}  // namespace kd
