#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

namespace kd {

// The one QApplication of a widget test program, made on first use on the offscreen platform and kept to the
// end of the process (destroying it at exit races Qt's own exit handlers).
void EnsureWidgetApplication();

// The same on one offscreen monitor of `width` x `height` pixels. The platform reads its screens once, so
// this must make the process's application: false when one was made before on another screen.
bool EnsureWidgetApplicationOnScreen(int width, int height);

}  // namespace kd

// Makes the test's application on the X server of DISPLAY, in a test body or SetUp. Without a display the
// test is skipped, unless KD_REQUIRE_X_DISPLAY is set (the CI run), where that is a failure.
#define KD_START_ON_X_DISPLAY()                                                                                  \
  do {                                                                                                           \
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                                                \
      if (!qEnvironmentVariableIsEmpty("KD_REQUIRE_X_DISPLAY")) FAIL() << "no X display: run under xvfb-run -a"; \
      GTEST_SKIP() << "no X display (DISPLAY is empty); the README's test command runs this under xvfb-run -a";  \
    }                                                                                                            \
    qputenv("QT_QPA_PLATFORM", "xcb");                                                                           \
    ::kd::EnsureWidgetApplication();                                                                             \
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");                                                           \
  } while (false)
