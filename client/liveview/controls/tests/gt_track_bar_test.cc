/*
 * Drives a track bar with synthetic mouse and key events and compares the ordered log of handler
 * calls with the expected one. The fixture installs the press, release and click handlers, and the
 * key test adds its own two. The colour test reads pixels from a grabbed image instead of the log.
 */
#include "client/liveview/controls/gt_track_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <string>
#include <vector>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

class GTTrackBarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureWidgetApplication(); }

  // The inner lambda builds a handler that logs the given name, so press and release share one
  // recorder; each handler also checks that the sender is this very bar.
  GTTrackBarTest() {
    bar_.setRange(0, 10);
    bar_.resize(200, 40);
    const auto mouse = [this](const char* name) {
      return [this, name](GTTrackBar& sender, QMouseEvent&) {
        EXPECT_EQ(&sender, &bar_);
        calls_.emplace_back(name);
      };
    };
    bar_.SetOnMouseDown(mouse("down"));
    bar_.SetOnMouseUp(mouse("up"));
    bar_.SetOnClick([this](GTTrackBar& sender) {
      EXPECT_EQ(&sender, &bar_);
      calls_.emplace_back("click");
    });
  }

  GTTrackBar bar_{nullptr};
  std::vector<std::string> calls_;
};

TEST_F(GTTrackBarTest, PaintsItsBackgroundInItsColour) {
  EXPECT_EQ(bar_.Color(), QApplication::palette().color(QPalette::Base));
  EXPECT_EQ(bar_.grab().toImage().pixelColor(1, 1), bar_.Color());
  bar_.SetColor(QColor(81, 81, 81));
  EXPECT_EQ(bar_.Color(), QColor(81, 81, 81));
  // Opposite corners are sampled, so the colour has to reach across the whole 200 by 40 bar.
  const QImage image = bar_.grab().toImage();
  EXPECT_EQ(image.pixelColor(1, 1), QColor(81, 81, 81));
  EXPECT_EQ(image.pixelColor(198, 38), QColor(81, 81, 81));
}

TEST_F(GTTrackBarTest, ReportsAClickBetweenPressAndReleaseOverTheBar) {
  struct Case {
    Qt::MouseButton button;
    QPoint release;
    std::vector<std::string> calls;
  };
  // The bar is 40 pixels high, so a release at y 60 lies below it and gives no click. The right
  // button reports its press and release, but no click.
  for (const Case& c : {Case{Qt::LeftButton, QPoint(150, 20), {"down", "click", "up"}},
                        Case{Qt::LeftButton, QPoint(150, 60), {"down", "up"}},
                        Case{Qt::RightButton, QPoint(150, 20), {"down", "up"}}}) {
    calls_.clear();
    QTest::mousePress(&bar_, c.button, {}, QPoint(150, 20));
    QTest::mouseRelease(&bar_, c.button, {}, c.release);
    EXPECT_EQ(calls_, c.calls) << "button " << c.button << " release at " << c.release.y();
  }
  // A bar without a range still owns its presses and reports the click.
  bar_.setRange(3, 3);
  calls_.clear();
  QTest::mouseClick(&bar_, Qt::LeftButton, {}, QPoint(150, 20));
  EXPECT_EQ(calls_, (std::vector<std::string>{"down", "click", "up"}));
}

TEST_F(GTTrackBarTest, ReportsKeysAndOneReleasePerHeldKey) {
  bar_.SetOnKeyDown([this](GTTrackBar&, QKeyEvent& event) { calls_.push_back("down " + std::to_string(event.key())); });
  bar_.SetOnKeyUp([this](GTTrackBar&, QKeyEvent& event) { calls_.push_back("up " + std::to_string(event.key())); });
  bar_.setValue(5);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  // The last argument marks the event as an auto-repeat, which is what the release handler filters
  // on.
  QKeyEvent repeated_release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QKeyEvent repeated_press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
  // The order a held key produces: the real press, a repeated release and press, then the real
  // release.
  for (QKeyEvent* event : {&press, &repeated_release, &repeated_press, &release}) QApplication::sendEvent(&bar_, event);
  const std::string right = std::to_string(Qt::Key_Right);
  EXPECT_EQ(calls_, (std::vector<std::string>{"down " + right, "down " + right, "up " + right}));
  // The slider still handles the keys itself: two presses of the right arrow at the default step
  // of 1 take 5 to 7.
  EXPECT_EQ(bar_.value(), 7);
}

}  // namespace
}  // namespace kd
