/*
 * Declares the mapping from BoxIcon to Qt's message box icon.
 */
#pragma once

#include <QMessageBox>

#include "platform/ui/timed_message_box.h"

namespace kd {

QMessageBox::Icon BoxIconToQt(BoxIcon icon);

}  // namespace kd
