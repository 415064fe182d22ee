/*
 * Polls every 10 ms for an active modal message box, notes its text and title, then ends it with
 * OK, one box a tick.
 */
#include "adapters/ui/tests/box_closer.h"

#include <QApplication>
#include <QMessageBox>

namespace kd::testing {

BoxCloser::BoxCloser() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.emplace_back(box->text().toStdString(), box->windowTitle().toStdString());
      box->done(QMessageBox::Ok);
    }
  });
  timer_.start();
}

}  // namespace kd::testing
