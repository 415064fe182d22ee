/*
 * Runs TimedMessageBox through two endings: its time limit passing, which gives 0, and a click,
 * which gives the clicked button's id.
 */
#include "adapters/ui/timed_message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace kd {
namespace {

// QApplication keeps references to argc and argv, so they are static and live as long as it does.
QApplication& App() {
  static int argc = 1;
  static char name[] = "timed_message_box_test";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

TEST(TimedMessageBoxTest, TimesOutWithZero) {
  App();
  EXPECT_EQ(TimedMessageBox(nullptr, "text", "", BoxIcon::kWarning, 50), 0);
}

TEST(TimedMessageBoxTest, AClickedButtonGivesItsIdAndTheBoxIsOnTop) {
  App();
  QString caption;
  bool on_top = false;
  // Queued before the blocking call below, it retries every millisecond until the box is the
  // active modal widget.
  std::function<void()> click = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return void(QTimer::singleShot(1, click));
    caption = box->windowTitle();
    on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    box->button(QMessageBox::Ok)->click();
  };
  QTimer::singleShot(0, click);
  EXPECT_EQ(TimedMessageBox(nullptr, "text", "CREATE", BoxIcon::kWarning, 600000), QMessageBox::Ok);
  EXPECT_EQ(caption, "CREATE");
  EXPECT_TRUE(on_top);
}

}  // namespace
}  // namespace kd
