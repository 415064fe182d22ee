/*
 * Declares the BoxIcon to Qt icon mapping that message_box.cc defines.
 */
#pragma once

#include <QMessageBox>

#include "adapters/ui/timed_message_box.h"

namespace kd {

QMessageBox::Icon BoxIconToQt(BoxIcon icon);

}  // namespace kd
