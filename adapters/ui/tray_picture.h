#pragma once

#include <QIcon>

namespace kd {

// The picture a program shows in the notification area: the application's icon, or our own tray picture when
// the application has none, so that a program in the tray never sits in a blank slot. GUI thread only.
QIcon TrayPicture();

}  // namespace kd
