#pragma once

#include <string>

#include "adapters/ui/timed_message_box.h"

class QWidget;

namespace kd {

enum class BoxButtons { kOk, kYesNo, kYesNoCancel };

struct BoxStyle {
  BoxButtons buttons = BoxButtons::kOk;
  BoxIcon icon = BoxIcon::kInformation;
};

// The system's message box over QMessageBox: application-modal, kept on top, waiting for its answer.
// Texts are UTF-8. Returns the button pressed (QMessageBox::Ok, Yes, No or Cancel); closing the box gives
// the escape button (Ok, No or Cancel).
int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, BoxStyle style);

void ShowError(const std::string& text, const std::string& caption, QWidget* owner = nullptr);
void ShowInformation(const std::string& text, const std::string& caption, QWidget* owner = nullptr);
// A question with Yes and No; true for Yes.
bool AskYesNo(const std::string& text, const std::string& caption, QWidget* owner = nullptr);

}  // namespace kd
