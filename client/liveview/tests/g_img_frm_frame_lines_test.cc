#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"

namespace kd {
namespace {

using testing::FrameSpec;
using testing::LiveviewRig;
using Line = TGImgFrm::FrameLine;
using Lines = std::vector<Line>;

constexpr ColorRef kSilver = TGImgFrm::kFrameLineColour;

class FrameLinesTest : public GuiTest {
 protected:
  // 800 x 600 video widget: the picture area is (2, 0, 798, 598) inside the 2-pixel margins.
  TGImgFrm& Make(const std::array<std::optional<TRect>, 3>& tool_windows = {}) {
    rig_.reset();  // its input queue is uninstalled before the next is installed
    rig_ = std::make_unique<LiveviewRig>(1, "[menu]\r\ntemplate_all=1\r\n", 800, 600);
    rig_->view.shown_tool_windows = tool_windows;
    return rig_->Make();
  }
  // Whether every pixel of the rectangle is the colour.
  bool All(const TRect& r, ColorRef colour) const {
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        if (rig_->view.Pixel(x, y) != colour) return false;
      }
    }
    return true;
  }
  bool Any(const TRect& r, ColorRef colour) const {
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        if (rig_->view.Pixel(x, y) == colour) return true;
      }
    }
    return false;
  }

  std::unique_ptr<LiveviewRig> rig_;
};

TEST_F(FrameLinesTest, LinesFollowTheToolWindowsShown) {
  struct Case {
    const char* what;
    std::array<std::optional<TRect>, 3> shown;
    Lines window;
    std::array<Lines, 3> tools;
  };
  const Line left{{0, 0}, {0, 598}};
  const Line right{{798, 0}, {798, 598}};
  const Line bottom{{0, 598}, {798, 598}};
  const Case cases[] = {
      {"both left tool windows hidden: a window line from the band's bottom to B", {}, {left, right, bottom}, {}},
      {"TBToolWindow2 alone: its own two lines, no window line",
       {std::nullopt, TRect{0, 0, 200, 300}, std::nullopt},
       {right, bottom},
       {Lines{}, Lines{{{0, 0}, {0, 300}}, {{0, 300}, {200, 300}}}, Lines{}}},
      {"TBToolWindow1 and TBToolWindow3: the archive window's bottom line",
       {TRect{0, 0, 180, 250}, std::nullopt, TRect{0, 0, 700, 150}},
       {right, bottom},
       {Lines{{{0, 0}, {0, 250}}, {{0, 250}, {180, 250}}}, Lines{}, Lines{{{0, 148}, {700, 148}}}}},
  };
  for (const Case& c : cases) {
    TGImgFrm& w = Make(c.shown);
    w.FormPaint();
    EXPECT_EQ(rig_->view.frame_lines.window, c.window) << c.what;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rig_->view.frame_lines.toolWindows[i], c.tools[i]) << c.what << i;
    // On the canvas: the lines fill the margins around the picture area, whose first column stays clear.
    EXPECT_TRUE(All({798, 0, 800, 600}, kSilver)) << c.what;
    EXPECT_TRUE(All({0, 598, 800, 600}, kSilver)) << c.what;
    EXPECT_EQ(All({0, 0, 2, 598}, kSilver), c.window.size() == 3) << c.what;
    EXPECT_FALSE(Any({2, 0, 798, 598}, kSilver)) << c.what;
  }
}

TEST_F(FrameLinesTest, StrokesStayInsideTheirControl) {
  struct Case {
    Line line;
    int width, height;  // of the control
    TRect stroke;
  };
  const Case cases[] = {
      {{{0, 0}, {0, 598}}, 800, 600, {0, 0, 2, 600}},          // the far end takes the pen's width: corners close
      {{{798, 0}, {798, 598}}, 800, 600, {798, 0, 800, 600}},  // in the right margin
      {{{0, 300}, {200, 300}}, 200, 300, {0, 298, 200, 300}},  // a tool window's bottom edge: just inside
      {{{0, 148}, {700, 148}}, 700, 150, {0, 148, 700, 150}},
      {{{200, 0}, {0, 0}}, 200, 300, {0, 0, 200, 2}},  // either direction
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TGImgFrm::LineStroke(c.line, c.width, c.height), c.stroke) << c.line.from.x << "," << c.line.from.y;
  }
}

TEST_F(FrameLinesTest, FullScreenDrawsTheTilesButNoBandClockOrLines) {
  TGImgFrm& w = Make();
  w.FullScreen().Set(true);
  rig_->view.canvas.Fill({0, 0, 800, 600}, rig_->view.colour);
  const int line_paints = rig_->view.frame_line_paints;
  LCommonInfo frame = rig_->Frame({.width = 800, .height = 600});
  EXPECT_EQ(w.ShowFrame(frame), 1u);
  w.FormPaint();

  EXPECT_EQ(rig_->view.frame_line_paints, line_paints);
  EXPECT_FALSE(rig_->view.title.visible);
  EXPECT_TRUE(rig_->view.title.clock.empty());
  EXPECT_FALSE(Any({0, 0, 800, 600}, kSilver));
  EXPECT_EQ(rig_->view.Pixel(400, 300), FrameSpec{}.colour) << "the tile is drawn";

  // Back from full screen the band, the clock and the lines come back.
  w.FullScreen().Set(false);
  EXPECT_TRUE(rig_->view.title.visible);
  EXPECT_FALSE(rig_->view.title.clock.empty());
  EXPECT_GT(rig_->view.frame_line_paints, line_paints);
  EXPECT_TRUE(All({798, 0, 800, 600}, kSilver));
}

}  // namespace
}  // namespace kd
