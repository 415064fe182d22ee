#include "adapters/ui/tests/widget_application.h"

#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// fontconfig keeps a few allocations of its own configuration to the end of the process, and libx265 the buffers
// of every encoder it opened (the emulator's H.265 cameras in the end-to-end tests); not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libx265.so\n"; }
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

bool EnsureWidgetApplicationOnScreen(int width, int height) {
  if (QApplication::instance() == nullptr) {
    namespace fs = std::filesystem;
    const fs::path config = fs::temp_directory_path() / ("kd_screen_" + std::to_string(::getpid()) + ".json");
    std::ofstream(config) << R"({"screens":[{"name":"monitor","x":0,"y":0,"width":)" << width << R"(,"height":)"
                          << height << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    EnsureWidgetApplication();
    fs::remove(config);
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr && screen->geometry().size() == QSize(width, height);
}

}  // namespace kd
