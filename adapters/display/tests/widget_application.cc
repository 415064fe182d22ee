/*
 * Creates the one application object a test suite's widgets share and destroys it when the suite
 * ends.
 */
#include "adapters/display/tests/widget_application.h"

#include <QApplication>
#include <memory>

namespace kd {
namespace {

std::unique_ptr<QApplication>& Application() {
  static std::unique_ptr<QApplication> application;
  return application;
}

}  // namespace

void WidgetTest::SetUpTestSuite() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to these, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "display_test";
  static char* argv[] = {name, nullptr};
  Application() = std::make_unique<QApplication>(argc, argv);
}

void WidgetTest::TearDownTestSuite() { Application().reset(); }

}  // namespace kd
