/*
 * Builds a modal QMessageBox from a style and returns the button that ended it. ShowError,
 * ShowInformation and AskYesNo each fix a style and go through MessageBox. That call blocks in a
 * nested event loop, so timers and queued events still run on the GUI thread before it returns.
 */
#include "adapters/ui/message_box.h"

#include <QMessageBox>
#include <QString>

#include "adapters/ui/box_icon_qt.h"

namespace kd {

QMessageBox::Icon BoxIconToQt(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kInformation:
      return QMessageBox::Information;
    case BoxIcon::kWarning:
      return QMessageBox::Warning;
    case BoxIcon::kQuestion:
      return QMessageBox::Question;
    case BoxIcon::kError:
      break;
  }
  // kError breaks out of the switch to land here, as would a value outside the enum, so an unknown
  // icon shows as an error.
  return QMessageBox::Critical;
}

int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, BoxStyle style) {
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton first = QMessageBox::Ok;
  switch (style.buttons) {
    case BoxButtons::kOk:
      break;
    case BoxButtons::kYesNo:
      buttons = QMessageBox::Yes | QMessageBox::No;
      first = QMessageBox::Yes;
      break;
    case BoxButtons::kYesNoCancel:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      first = QMessageBox::Yes;
      break;
  }
  QMessageBox box(BoxIconToQt(style.icon), QString::fromStdString(caption), QString::fromStdString(text), buttons,
                  owner);
  // Enter picks this button: Ok for kOk, Yes for both question styles.
  box.setDefaultButton(first);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return box.exec();
}

void ShowError(const std::string& text, const std::string& caption, QWidget* owner) {
  MessageBox(owner, text, caption, {BoxButtons::kOk, BoxIcon::kError});
}

void ShowInformation(const std::string& text, const std::string& caption, QWidget* owner) {
  MessageBox(owner, text, caption, {BoxButtons::kOk, BoxIcon::kInformation});
}

bool AskYesNo(const std::string& text, const std::string& caption, QWidget* owner) {
  // Any answer but Yes, closing the box included, gives false.
  return MessageBox(owner, text, caption, {BoxButtons::kYesNo, BoxIcon::kQuestion}) == QMessageBox::Yes;
}

}  // namespace kd
