#include "platform/ui/tests/widget_application.h"

#include <QApplication>

// fontconfig keeps a few allocations of its own configuration to the end of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Qt's own libraries are not built for the thread checker, so the locks inside them are invisible to it:
// reports on memory that Qt's threads hand over among themselves are not ours. Our calls between threads go
// through our own locks.
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6Core.so\nrace:libQt6Gui.so\n"; }

namespace kd {

void EnsureWidgetApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "widget_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace kd
