#pragma once

#include <string>

class QWidget;

namespace kd {

// The system's message boxes over QMessageBox; each waits for its answer. Texts are UTF-8.
void ShowError(const std::string& text, const std::string& caption, QWidget* owner = nullptr);
void ShowInformation(const std::string& text, const std::string& caption, QWidget* owner = nullptr);
// A question with Yes and No; true for Yes.
bool AskYesNo(const std::string& text, const std::string& caption, QWidget* owner = nullptr);

}  // namespace kd
