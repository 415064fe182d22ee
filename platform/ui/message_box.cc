/*
 * Shows modal message boxes through one shared helper. The error and information boxes offer OK
 * alone and drop the answer, while the question compares it with Yes. Each call blocks in exec's
 * nested event loop, so timers and other events still run while a box is open.
 */
#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <QString>

namespace kd {
namespace {

int Show(QMessageBox::Icon icon, const std::string& text, const std::string& caption, QWidget* owner,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons, owner);
  box.setDefaultButton(default_button);
  return box.exec();
}

}  // namespace

void ShowError(const std::string& text, const std::string& caption, QWidget* owner) {
  Show(QMessageBox::Critical, text, caption, owner, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowInformation(const std::string& text, const std::string& caption, QWidget* owner) {
  Show(QMessageBox::Information, text, caption, owner, QMessageBox::Ok, QMessageBox::Ok);
}

// Enter takes the default, Yes; Escape or the close box counts as No.
bool AskYesNo(const std::string& text, const std::string& caption, QWidget* owner) {
  return Show(QMessageBox::Question, text, caption, owner, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

}  // namespace kd
