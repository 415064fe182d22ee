#include "adapters/ui/tray_picture.h"

#include <QApplication>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void InitTrayPicture() { Q_INIT_RESOURCE(tray_picture); }

namespace kd {

QIcon TrayPicture() {
  const QIcon application = QApplication::windowIcon();
  if (!application.isNull()) return application;
  InitTrayPicture();
  return QIcon(":/tray/tray.png");
}

}  // namespace kd
