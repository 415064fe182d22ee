/*
 * Shows a modal message box that closes itself: a single-shot timer runs against the user's click
 * inside exec(), and whichever comes first decides the returned value.
 */
#include "adapters/ui/timed_message_box.h"

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include "adapters/ui/box_icon_qt.h"

namespace kd {

int TimedMessageBox(QWidget* owner, const std::string& text, const std::string& caption, BoxIcon icon,
                    int milliseconds) {
  QMessageBox box(BoxIconToQt(icon), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                  owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  bool timed_out = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &box, [&] {
    timed_out = true;
    box.done(0);
  });
  // Started before exec(), which blocks until the box closes; its event loop delivers the timeout.
  timer.start(milliseconds);
  const int result = box.exec();
  return timed_out ? 0 : result;
}

}  // namespace kd
