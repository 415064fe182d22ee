#pragma once

#include <string>

class QWidget;

namespace kd {

enum class BoxIcon { kInformation, kWarning, kError, kQuestion };

// A box with one OK button, application-modal and kept on top, that closes itself after `milliseconds`.
// Returns 0 when it timed out, else the id of the button pressed (QMessageBox::Ok).
int TimedMessageBox(QWidget* owner, const std::string& text, const std::string& caption, BoxIcon icon,
                    int milliseconds);

}  // namespace kd
