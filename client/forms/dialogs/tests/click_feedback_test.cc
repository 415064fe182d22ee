/*
 * Checks the click feedback pixel by pixel on real widgets. A test grabs the control before the
 * flash, starts it, compares a second grab with the expected frames, and then runs the event loop
 * until the timer has ended the feedback. Misplaced does the comparing for the canvas and image
 * tests, with OnFrames telling which pixels belong to the frames; the panel test looks at single
 * edge pixels instead. The waits stop as soon as their condition holds, and 5000 ms is only their
 * limit.
 */
#include "client/forms/dialogs/click_feedback.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <memory>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

// A control that shows its picture as it stands, as a window shows its canvas.
class PictureWidget : public QWidget {
 public:
  PictureWidget() : picture(300, 200, QImage::Format_RGB32) {
    Paint(0);
    resize(picture.size());
  }
  // Every pixel differs from its neighbours, so a pixel out of place shows.
  void Paint(int seed) {
    for (int y = 0; y < picture.height(); ++y) {
      // A step to the right adds 3 to red and a step down adds 5 to green, both modulo 256, so a
      // picture shifted by one pixel cannot pass for the right one.
      for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, y, qRgb((x * 3 + seed) % 256, y * 5 % 256, (x + y) % 256));
    }
    update();
  }
  QImage picture;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture); }
};

bool OnFrames(const QRect& area, int x, int y) {
  // The second ring lies one pixel inside the first. For QRect(10, 12, 250, 170) the outer one
  // runs along columns 10 and 259 and rows 12 and 181, the inner one along columns 11 and 258 and
  // rows 13 and 180.
  for (const QRect& ring : {area, area.adjusted(1, 1, -1, -1)}) {
    if (!ring.contains(x, y)) continue;
    if (x == ring.left() || x == ring.right() || y == ring.top() || y == ring.bottom()) return true;
  }
  return false;
}

// Pixels of `shown` that are not `under` with the two frames of `area` in `colour` over it.
int Misplaced(const QImage& shown, const QImage& under, const QRect& area, QRgb colour) {
  int misplaced = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb expected = OnFrames(area, x, y) ? colour : under.pixel(x, y);
      // The mask drops the alpha byte, so only red, green and blue count; the comparison adds 1
      // for a wrong pixel and 0 for a right one.
      misplaced += (shown.pixel(x, y) & 0xFFFFFF) != (expected & 0xFFFFFF);
    }
  }
  return misplaced;
}

// The grab includes child widgets, and so the flash frame; one common format keeps the pixel
// values comparable.
QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

class ClickFeedbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }
};

TEST_F(ClickFeedbackTest, CanvasAreasOfDifferentSizesComeBackExactly) {
  PictureWidget canvas;
  canvas.show();
  // The larger area first: its bottom rows and right columns must come back after the smaller one too.
  for (const QRect& area : {QRect(10, 12, 250, 170), QRect(40, 30, 37, 21), QRect(0, 0, 300, 200)}) {
    SCOPED_TRACE(area.width());
    const QImage before = Grab(canvas);
    bool ended = false;
    FlashCanvasRect(canvas, area, Qt::blue, [&] { ended = true; });
    EXPECT_FALSE(ended) << "the feedback ends from a timer, not before the call returns";
    EXPECT_EQ(Misplaced(Grab(canvas), before, area, qRgb(0, 0, 255)), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    // QRect() stands for no frames: the whole control must look as it did before the flash.
    EXPECT_EQ(Misplaced(Grab(canvas), before, QRect(), 0), 0);
  }
}

TEST_F(ClickFeedbackTest, APictureShownDuringTheFeedbackStaysAfterIt) {
  PictureWidget canvas;
  canvas.show();
  const QRect area(20, 20, 100, 80);
  bool ended = false;
  FlashCanvasRect(canvas, area, Qt::blue, [&] { ended = true; });
  bool painted = false;
  // A zero timer fires once the event loop runs, so the picture changes inside the wait below,
  // while the 200 ms of the feedback are still running.
  QTimer::singleShot(0, &canvas, [&] {
    // The seed moves every pixel's red by 77, so a leftover of the old picture would show
    // anywhere.
    canvas.Paint(77);
    painted = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return painted; }, 5000));
  // If the feedback were already over, the next check would look for frames that have rightly
  // gone.
  ASSERT_FALSE(ended);
  const QImage fresh = canvas.picture;
  EXPECT_EQ(Misplaced(Grab(canvas), fresh, area, qRgb(0, 0, 255)), 0) << "the frames lie over the new picture";
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
  EXPECT_EQ(Misplaced(Grab(canvas), fresh, QRect(), 0), 0) << "no old copy comes back";
}

TEST_F(ClickFeedbackTest, ImageFrameIsBlackAndGoneWhenTheActionRuns) {
  QPixmap picture(25, 25);
  picture.fill(QColor(0, 200, 0));
  QLabel image;
  image.setPixmap(picture);
  image.resize(25, 25);
  image.show();
  const QImage before = Grab(image);
  // No count of pixels is negative, so -1 means that the action has not run yet, while 0 is the
  // result wanted from it.
  int misplaced_at_action = -1;
  FlashImageFrame(image, [&] { misplaced_at_action = Misplaced(Grab(image), before, QRect(), 0); });
  EXPECT_EQ(Misplaced(Grab(image), before, image.rect(), qRgb(0, 0, 0)), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return misplaced_at_action >= 0; }, 5000));
  EXPECT_EQ(misplaced_at_action, 0);
}

TEST_F(ClickFeedbackTest, NoActionWhenTheImageGoesDuringItsFeedback) {
  auto image = std::make_unique<QLabel>("Pause");
  image->show();
  bool acted = false;
  FlashImageFrame(*image, [&] { acted = true; });
  // Destroying the label takes away the context object of the pending timer call, so the call is
  // dropped together with its action.
  image.reset();
  QTimer probe;
  probe.setSingleShot(true);
  // 400 ms, twice the feedback's length, so an action that was still pending would have run by
  // then.
  probe.start(2 * kFlashMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.isActive(); }, 5000));
  EXPECT_FALSE(acted);
}

TEST_F(ClickFeedbackTest, PanelEndsFlatWhateverItsBevelWas) {
  const int before_styles[] = {QFrame::Panel | QFrame::Raised, QFrame::NoFrame, QFrame::Panel | QFrame::Sunken};
  for (const int style : before_styles) {
    SCOPED_TRACE(style);
    QFrame panel;
    panel.setPalette(QPalette(QColor(81, 81, 81)));
    panel.setAutoFillBackground(true);
    panel.setFrameStyle(style);
    panel.resize(80, 25);
    panel.show();
    FlashPanel(panel);
    EXPECT_EQ(panel.frameShape(), QFrame::Panel);
    EXPECT_EQ(panel.frameShadow(), QFrame::Sunken);
    QImage shown = Grab(panel);
    // The middle of the 80 by 25 panel lies inside the one-pixel bevel, so it gives the plain face
    // colour to compare the edges with.
    const QRgb face = shown.pixel(40, 12);
    EXPECT_NE(shown.pixel(0, 12), face) << "a lowered bevel is drawn";
    EXPECT_NE(shown.pixel(0, 12), shown.pixel(79, 12)) << "shadow and light differ";
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.frameShape() == QFrame::NoFrame; }, 5000));
    shown = Grab(panel);
    // The corner and a point on each side, all in the outermost pixels where the bevel was drawn,
    // must have the face colour again.
    for (const QPoint edge : {QPoint(0, 0), QPoint(0, 12), QPoint(79, 12), QPoint(40, 0), QPoint(40, 24)}) {
      EXPECT_EQ(shown.pixel(edge), face) << edge.x() << "," << edge.y();
    }
  }
}

}  // namespace
}  // namespace kd
