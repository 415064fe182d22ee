/*
 * Checks how the video area is cut into places and how points map back to cameras. Area sets the
 * fake client rectangle and the template and then calls Relayout; the tests read the resulting
 * cells, tiles and hit tests from the window. A table pins exact cells for chosen templates, and a
 * run over random sizes checks that cells stay inside the area.
 */
#include <gtest/gtest.h>

#include <random>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"

namespace kd {
namespace {

using testing::LiveviewRig;

class LayoutTest : public GuiTest {
 protected:
  // A video area of W x H: the client rectangle is 4 wider and 2 higher for the margin.
  void Area(int width, int height, int templ) {
    // The margins are 2 pixels on the left, right and bottom and none at the top, hence + 4 and +
    // 2.
    rig_.view.client = TRect{0, 0, width + 4, height + 2};
    rig_.Window().Template().Set(static_cast<TEMPLATE_VIDEO_ALL>(templ));
    rig_.Window().Relayout();
  }
  // A place without a cell gives the rectangle of -1s, which lets the table state "no such place"
  // as an ordinary expected value.
  TRect Cell(int place) {
    const auto& cells = rig_.Window().PlaceRects();
    const auto found = cells.find(place);
    return found == cells.end() ? TRect{-1, -1, -1, -1} : found->second;
  }
  // L = 2, T = 0 for every area here.
  static TRect At(int left, int top, int right, int bottom) { return {2 + left, top, 2 + right, bottom}; }

  LiveviewRig rig_{4};
};

TEST_F(LayoutTest, TemplatesGiveTheirCells) {
  rig_.Make();
  struct Case {
    const char* what;
    int width, height, templ;
    std::size_t cells;
    int place;
    TRect cell;
  };
  // Sizes divide as whole numbers and the remainder stays empty: 1003 / 4 = 250 and 598 / 4 = 149,
  // so cell 16 ends at 1000, 596. The quad keeps its cells at 4:3. At 1600 x 900 the half height
  // of 450 gives a width of 600, and the pair is centred with 200 on each side; at 800 x 900 the
  // half width of 400 gives a height of 300, and the lower row starts at the half height, 450.
  const Case cases[] = {
      {"4x4: cell 6", 1003, 598, 4, 16, 6, At(250, 149, 500, 298)},
      {"4x4: remainders uncovered", 1003, 598, 4, 16, 16, At(750, 447, 1000, 596)},
      {"1+5mini: large cell", 900, 600, 11, 8, 1, At(0, 0, 600, 400)},
      {"1+5mini: right column", 900, 600, 11, 8, 5, At(600, 450, 900, 600)},
      {"1+5mini: bottom strip", 900, 600, 11, 8, 8, At(400, 400, 600, 600)},
      {"2+2x4mini, odd height: lower half a row down", 800, 601, 10, 10, 3, At(0, 301, 200, 451)},
      {"2+2x4mini, odd height: upper half", 800, 601, 10, 10, 2, At(400, 0, 800, 300)},
      {"2+2x4: cell 1", 1000, 613, 14, 10, 1, At(82, 0, 414, 244)},
      {"2+2x4: cell 2", 1000, 613, 14, 10, 2, At(582, 0, 914, 244)},
      {"2+2x4: first small row", 1000, 613, 14, 10, 6, At(750, 245, 1000, 429)},
      {"2+2x4: second small row", 1000, 613, 14, 10, 7, At(0, 429, 250, 613)},
      {"2x4 panoramic: cell 5", 1003, 700, 13, 8, 5, At(0, 396, 250, 628)},
      {"2x4 panoramic: cell 4", 1003, 700, 13, 8, 4, At(750, 92, 1000, 324)},
      {"quad, wide", 1600, 900, 15, 4, 1, At(200, 0, 800, 450)},
      {"quad, wide: cell 4", 1600, 900, 15, 4, 4, At(800, 450, 1400, 900)},
      {"quad, tall", 800, 900, 15, 4, 3, At(0, 450, 400, 750)},
      {"1+12mini: lower left", 800, 600, 12, 13, 13, At(200, 450, 400, 600)},
      {"15x15", 1500, 900, 9, 225, 225, At(1400, 840, 1500, 900)},
      {"no template", 800, 600, 0, 0, 1, TRect{-1, -1, -1, -1}},
      {"beyond the last template", 800, 600, 16, 0, 1, TRect{-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    Area(c.width, c.height, c.templ);
    EXPECT_EQ(rig_.Window().PlaceRects().size(), c.cells) << c.what;
    EXPECT_EQ(Cell(c.place), c.cell) << c.what;
  }
}

TEST_F(LayoutTest, FullScreenDropsTheMargin) {
  rig_.Make();
  rig_.view.client = TRect{0, 0, 800, 600};
  rig_.Window().Relayout();
  EXPECT_EQ(rig_.Window().VideoArea(), (TRect{2, 0, 798, 598}));
  rig_.Window().FullScreen().Set(true);
  EXPECT_EQ(rig_.Window().VideoArea(), (TRect{0, 0, 800, 600}));
  EXPECT_EQ(rig_.Window().SingleTile().tileRect, (TRect{0, 0, 800, 600}));
}

TEST_F(LayoutTest, HitTestsFollowTilesAndRegime) {
  rig_.Make();
  Area(800, 600, 2);
  TGImgFrm& w = rig_.Window();
  // The shared edge of cameras 1 and 2 belongs to the lower number.
  EXPECT_EQ(w.CameraTileAt(402, 10), 1);
  // Each cell is 400 wide and starts at L = 2, so camera 1 ends at 402 and 403 is the first column
  // that belongs to camera 2 alone.
  EXPECT_EQ(w.CameraTileAt(403, 10), 2);
  EXPECT_EQ(w.CameraAtPoint(403, 310), 4);
  EXPECT_EQ(w.PlaceAtPoint(403, 310), 4);
  EXPECT_EQ(w.CameraAtPoint(900, 10), 0);
  // A camera moved to place 9 has no tile under 2x2 and the ninth cell under 3x3.
  w.CameraPlaces()[4] = 9;
  w.Relayout();
  EXPECT_EQ(w.CameraTiles().count(4), 0u);
  EXPECT_EQ(w.CameraAtPoint(403, 310), 0);
  Area(900, 600, 3);
  // A 3 x 3 grid over 900 x 600 has cells of 300 x 200, so the ninth starts at 600, 400.
  EXPECT_EQ(w.CameraTiles().at(4).tileRect, At(600, 400, 900, 600));
  // One camera: the big camera wherever the point lies.
  w.SetBigCamera(3);
  w.ShowRegime().Set(SHOW_REGIME{2});
  EXPECT_EQ(w.CameraAtPoint(-50, 5000), 3);
  EXPECT_EQ(w.PlaceAtPoint(-50, 5000), 3);
}

TEST_F(LayoutTest, NoCellLeavesTheAreaWhateverItsShape) {
  rig_.Make();
  // The fixed seed gives the same sequence of numbers on each run, so a failing size can be met
  // again.
  std::mt19937 random(7);
  // The range includes zero and negative sizes, as a very small window could give, and sizes too
  // small for one pixel per cell.
  std::uniform_int_distribution<int> size(-40, 2000);
  for (int round = 0; round < 300; ++round) {
    const int width = size(random);
    const int height = size(random);
    for (int templ = 1; templ <= 15; ++templ) {
      Area(width, height, templ);
      const TRect& a = rig_.Window().VideoArea();
      for (const auto& [place, cell] : rig_.Window().PlaceRects()) {
        if (cell.right <= cell.left || cell.bottom <= cell.top) continue;  // an empty cell lies nowhere
        ASSERT_GE(cell.left, a.left) << templ << " " << width << "x" << height << " place " << place;
        ASSERT_GE(cell.top, a.top) << templ << " " << width << "x" << height << " place " << place;
        ASSERT_LE(cell.right, a.right) << templ << " " << width << "x" << height << " place " << place;
        ASSERT_LE(cell.bottom, a.bottom) << templ << " " << width << "x" << height << " place " << place;
      }
    }
  }
}

}  // namespace
}  // namespace kd
