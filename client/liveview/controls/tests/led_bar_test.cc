/*
 * Grabs a 14 by 100 pixel bar at several positions and compares the colour of each row with the
 * one expected for its height and for the ten warning rows at the top.
 */
#include "client/liveview/controls/led_bar.h"

#include <gtest/gtest.h>

#include <QImage>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

TEST(LedBarTest, LightsItsShareFromTheBottomWithTheWarningColourOnTop) {
  EnsureWidgetApplication();
  LedBar bar(nullptr);
  bar.resize(14, 100);
  bar.SetBreakPos(10);
  struct Case {
    int position;
    int lit_rows;
  };
  // Position 150 is clamped to the default maximum of 100 and lights 100 rows.
  for (const Case& c : {Case{50, 50}, Case{100, 100}, Case{0, 0}, Case{150, 100}}) {
    bar.SetPosition(c.position);
    const QImage image = bar.grab().toImage();
    // With the default segment height of 1 there are no gaps, so a row is a segment of its own.
    for (int y = 0; y < 100; ++y) {
      const QColor expected =
          100 - y > c.lit_rows ? LedBar::kUnlitColour : (y < 10 ? LedBar::kWarningColour : LedBar::kLitColour);
      ASSERT_EQ(image.pixelColor(7, y), expected) << "position " << c.position << " row " << y;
    }
  }
  EXPECT_EQ(bar.Position(), 100);  // held to the maximum
}

}  // namespace
}  // namespace kd
