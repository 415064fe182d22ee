#pragma once

#include <gtest/gtest.h>

namespace kd {

// Widgets need the application object; every display test suite derives from this fixture, which makes a
// QApplication for the suite (offscreen unless QT_QPA_PLATFORM says otherwise) and ends it before the
// program's exit, where its end would run after Qt's own statics.
class WidgetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
};

}  // namespace kd
