/*
 * Drives the zone editor form with synthetic mouse events and checks both the mask and the pixels.
 * Grabbing the widget runs its paint code and so includes the drag band, while the canvas image
 * holds the picture and crosses alone. The tests also pin down that the released button decides
 * the edit and that cells follow the widget's size.
 */
#include "client/motion/gui/t_md_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QtTest/QTest>

#include "adapters/ui/tests/widget_application.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

// An editor of 320 x 240 widget pixels over a dark blue 640 x 480 picture, grid 4 rows by 4 columns:
// each cell is 80 x 60 widget pixels.
class TMDFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  TMDFormTest() : form_(nullptr) {
    // Shown at once, because Qt delivers resize events to visible widgets and the tests depend on
    // the editor following them.
    form_.resize(320, 240);
    form_.show();
    ZoneEditor& editor = form_.Editor();
    editor.SetGridSize(4, 4);
    editor.SetArea(640, 480);
    editor.SetZonesChangedHandler([this] { ++changes_; });
    WinBitmap picture(nullptr, 640, 480, 24);
    picture.Fill(100, 0, 0);
    editor.SetPicture(picture);
    editor.Redraw();
  }

  void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at) {
    // Qt reports the buttons still held after the event, so a release carries none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, form_.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&form_, &event);
  }

  // Pixels of Qt::gray along the row y between x0 and x1 of the widget as it paints.
  int GreyPixels(int y, int x0, int x1) {
    const QImage image = form_.grab().toImage();
    int count = 0;
    for (int x = x0; x <= x1; ++x)
      if (image.pixelColor(x, y) == QColor(Qt::gray)) ++count;
    return count;
  }

  static bool Reddish(const QColor& colour) { return colour.red() > 100 && colour.blue() < 100; }

  TMDForm form_;
  int changes_ = 0;
};

TEST_F(TMDFormTest, LeftDragIgnoresTheCellsAndShowsTheirCrosses) {
  EXPECT_FALSE(Reddish(form_.Canvas().Image().pixelColor(40, 30)));
  Mouse(QEvent::MouseButtonPress, Qt::LeftButton, {10, 10});
  Mouse(QEvent::MouseMove, Qt::LeftButton, {50, 40});
  Mouse(QEvent::MouseMove, Qt::LeftButton, {90, 70});
  // Row 10 is the top edge of the band; its pen is dotted, so only some pixels are grey.
  EXPECT_GT(GreyPixels(10, 10, 90), 0) << "the band shows while the drag is held";
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {90, 70});
  EXPECT_EQ(GreyPixels(10, 10, 90), 0) << "and is gone after the release";
  // One hex digit per row, leftmost cell in the highest bit, 0 for ignored: 3 is 0011, so the
  // first two cells of rows 0 and 1 are off.
  EXPECT_EQ(form_.Editor().GetMatrix(), "33FF");
  EXPECT_EQ(changes_, 1);
  // The crosses' centres in the presented image: cells (0, 0) and (1, 1), not (2, 0).
  const QImage& shown = form_.Canvas().Image();
  EXPECT_TRUE(Reddish(shown.pixelColor(40, 30)));
  EXPECT_TRUE(Reddish(shown.pixelColor(120, 90)));
  EXPECT_FALSE(Reddish(shown.pixelColor(200, 30)));
}

TEST_F(TMDFormTest, EditsFollowAResize) {
  form_.resize(640, 480);
  QApplication::processEvents();
  ASSERT_EQ(form_.Editor().Client(), (TRect{0, 0, 640, 480}));
  Mouse(QEvent::MouseButtonPress, Qt::RightButton, {0, 0});
  // Cells are now 160 x 120, which puts (170, 130) in cell (1, 1). The press was with the right
  // button, yet the left release makes the cells ignored.
  Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {170, 130});
  EXPECT_EQ(form_.Editor().GetMatrix(), "33FF") << "cells (0, 0) to (1, 1) under the pointer at full size";
  form_.resize(160, 120);
  QApplication::processEvents();
  Mouse(QEvent::MouseButtonPress, Qt::RightButton, {5, 5});
  Mouse(QEvent::MouseButtonRelease, Qt::RightButton, {5, 5});
  // The right release switches cell (0, 0) back on, turning the first digit from 0011 into 1011,
  // which is B. Cells are 40 x 30 here.
  EXPECT_EQ(form_.Editor().GetMatrix(), "B3FF") << "at quarter size (5, 5) lies in cell (0, 0)";
}

}  // namespace
}  // namespace kd
