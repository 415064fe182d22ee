/*
 * Creates the application at the first suite's set-up; later suites find it and return.
 */
#include "adapters/paint/tests/gui_application.h"

#include <QGuiApplication>

namespace kd {

void GuiTest::SetUpTestSuite() {
  if (QGuiApplication::instance() != nullptr) return;
  // A platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps references to these arguments, so they must live as long as the application.
  static int argc = 1;
  static char name[] = "paint_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}

}  // namespace kd
