/*
 * Checks two pure calculations of the program table against fixed results: the window name that
 * marks an instance, and the layout of a tile for a given width.
 */
#include "launcher/program_table.h"

#include <gtest/gtest.h>

namespace kd {
namespace {

TEST(ProgramTableTest, InstanceNameDropsTheDashes) {
  EXPECT_EQ(InstanceWindowName(), "form_6C2E1F95B37D4A089F61E5D48A0C3B17");
  // "form_" gives 5 characters and the identifier without its dashes 32, together 37.
  EXPECT_EQ(InstanceWindowName().size(), 37u);
}

TEST(ProgramTableTest, TileGeometryTruncatesInExtendedPrecision) {
  struct Case {
    int width, button_width, button_left, description_width;
  };
  // The description takes the room left of the button.
  for (const Case c : {Case{320, 80, 232, 216}, Case{326, 81, 237, 221}, Case{7, 1, -2, 0}}) {
    SCOPED_TRACE(c.width);
    const TileGeometry g = ComputeTileGeometry(c.width);
    EXPECT_EQ(g.button_width, c.button_width);
    EXPECT_EQ(g.button_height, 29);
    EXPECT_EQ(g.button_left, c.button_left);
    EXPECT_EQ(g.button_top, 10);
    EXPECT_EQ(g.title_height, 10);
    EXPECT_EQ(g.description_left, 8);
    EXPECT_EQ(g.description_width, c.description_width);
  }
  EXPECT_EQ(ComputeTileGeometry(320).DescriptionTop(13), 18 + 6);
}

}  // namespace
}  // namespace kd
