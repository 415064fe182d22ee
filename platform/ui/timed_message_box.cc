/*
 * Shows a modal box with an OK button that stays on top and closes itself after a given time. A
 * single-shot timer fires inside the box's own exec loop, notes the timeout and ends the box. The
 * caller gets 0 for a timeout, otherwise exec's result.
 */
#include "platform/ui/timed_message_box.h"

#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace kd {
namespace {

QMessageBox::Icon ToQt(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kInformation:
      return QMessageBox::Information;
    case BoxIcon::kWarning:
      return QMessageBox::Warning;
    case BoxIcon::kError:
      break;
  }
  // Reached for kError and for a value outside the enumerators, so an unknown icon shows as an
  // error.
  return QMessageBox::Critical;
}

}  // namespace

int TimedMessageBox(QWidget* owner, const std::string& text, const std::string& caption, BoxIcon icon,
                    int milliseconds) {
  QMessageBox box(ToQt(icon), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  bool timed_out = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &box, [&] {
    timed_out = true;
    box.done(0);
  });
  // Started before exec, which does not return until the box is closed.
  timer.start(milliseconds);
  const int result = box.exec();
  return timed_out ? 0 : result;
}

}  // namespace kd
