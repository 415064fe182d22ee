#pragma once

#include <gtest/gtest.h>

namespace kd {

// Fonts need the application object; every paint test suite derives from this fixture, which makes one
// QGuiApplication for the whole test program on the offscreen platform.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
};

}  // namespace kd
