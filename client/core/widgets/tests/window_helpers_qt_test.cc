/*
 * Runs the window helpers on real Qt widgets, since colours, enabled states and window frames come
 * from Qt itself. The fixture creates one QApplication before the first test body and all its
 * tests share it. Each test builds its own widgets on the stack, which delete their children with
 * them.
 */
#include "client/core/widgets/window_helpers_qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QWidget>

namespace kd {
namespace {

// QApplication keeps references to argc and argv, so these are static like the application and are
// constructed before it.
QApplication& App() {
  static int argc = 1;
  static char name[] = "window_helpers_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

class WidgetHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

TEST_F(WidgetHelpersTest, ColoursConvertBothWaysAndSystemColoursUseThePalette) {
  EXPECT_EQ(ColorFromTColor(255), QColor(255, 0, 0));
  EXPECT_EQ(ColorFromTColor(0x1000FF), QColor(255, 0, 16));
  // -2147483633 is 0x8000000F: the top bit marks a system colour and the low byte, 15, is the
  // button face.
  EXPECT_EQ(ColorFromTColor(-2147483633), QGuiApplication::palette().color(QPalette::Active, QPalette::Button));
  EXPECT_EQ(TColorFromColor(QColor(255, 0, 16)), 0x1000FF);
  const TextAttributesInherit1 overlay(16, 255, 0, 16, "Arial");
  EXPECT_EQ(overlay.colour, 0x1000FFu);
  EXPECT_NE(overlay.font, nullptr);
}

TEST_F(WidgetHelpersTest, EnableControlsRecursiveOrNot) {
  QWidget parent;
  auto* child = new QWidget(&parent);
  auto* grandchild = new QPushButton(child);
  EnableControls(&parent, false, false);
  EXPECT_FALSE(parent.isEnabled());
  // isEnabledTo leaves the parent's own state out; plain isEnabled would be false for every
  // descendant of a disabled parent.
  EXPECT_TRUE(grandchild->isEnabledTo(&parent));
  EnableControls(&parent, true, false);
  EnableControls(&parent, false, true);
  EXPECT_FALSE(child->isEnabledTo(&parent));
  EXPECT_FALSE(grandchild->isEnabledTo(child));
}

TEST_F(WidgetHelpersTest, FireTrackBarChangesReachesANestedSlider) {
  QWidget form;
  auto* panel = new QWidget(&form);
  auto* inner = new QWidget(panel);
  auto* slider = new QSlider(inner);
  // Set before the connection, so the 42 seen below can only come from FireTrackBarChanges.
  slider->setValue(42);
  int seen = -1;
  QObject::connect(slider, &QSlider::valueChanged, [&](int value) { seen = value; });
  FireTrackBarChanges(&form);
  EXPECT_EQ(seen, 42);
}

TEST_F(WidgetHelpersTest, ShowFormAtPullsTheFormIntoTheFirstScreen) {
  const QRect screen = QGuiApplication::screens().first()->geometry();
  QWidget form;
  form.resize(200, 100);
  ShowFormAt(&form, screen.width() - 50, 10);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.frameGeometry().right(), screen.right()) << "its frame included";
  // Below the first one: the window's bottom ends at the screen's, as the message window placed under the
  // developer window on a small screen does.
  ShowFormAt(&form, 10, screen.height() - 30);
  EXPECT_EQ(form.frameGeometry().bottom(), QGuiApplication::screens().first()->availableGeometry().bottom());
  // Only the right and bottom edges are corrected, so a negative position stays as given.
  ShowFormAt(&form, -30, -40);
  EXPECT_EQ(form.pos(), QPoint(-30, -40));
}

TEST_F(WidgetHelpersTest, WidgetGeometryKeepsTheMinimum) {
  QWidget widget;
  widget.setMinimumSize(400, 0);
  widget.resize(400, 200);
  WidgetGeometry geometry(widget);
  // The width of 300 lies under the minimum of 400, so the widget must stay 400 wide.
  WindowRect rect{10, 20, 300, 50};
  rect.ApplyTo(geometry);
  EXPECT_EQ(widget.width(), 400);
  EXPECT_EQ(widget.pos(), QPoint(10, 20));
}

}  // namespace
}  // namespace kd
