#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"

namespace kd {
namespace {

using testing::LiveviewRig;
using H = TGImgFrm;

constexpr SHOW_REGIME kAll{1};
constexpr SHOW_REGIME kSingle{2};

struct Resize {
  int number, width, height;
  bool operator==(const Resize&) const = default;
};

// A window of 1400 x 900: the two left tool windows in a 216 wide left dock, the archive tool window in a
// 160 high bottom dock, an empty right dock whose splitter stands at 1000.
H::DockLayout StandardLayout() {
  H::DockLayout layout;
  layout.clientWidth = 1400;
  layout.clientHeight = 900;
  layout.splitterWidth = 3;
  layout.docks = {
      {H::kDockLeft, {0, 73, 216, 740}}, {H::kDockBottom, {0, 740, 1400, 900}}, {H::kDockRight, {1003, 73, 1003, 740}}};
  layout.toolWindows = {H::ToolWindowPlace{H::kDockLeft, 216, 150, true},
                        H::ToolWindowPlace{H::kDockLeft, 216, 324, true},
                        H::ToolWindowPlace{H::kDockBottom, 1400, 160, true}};
  return layout;
}

class RecordingDocks : public H::DockView {
 public:
  H::DockLayout Docks() override { return layout; }
  void ResizeToolWindow(int number, int width, int height) override {
    resizes.push_back({number, width, height});
    layout.toolWindows[number - 1].width = width;
    layout.toolWindows[number - 1].height = height;
  }
  void ApplyDockLimits(const std::map<int, int>& applied) override {
    limits = applied;
    if (on_limits) on_limits();
  }
  H::DockLayout layout = StandardLayout();
  std::vector<Resize> resizes;
  std::map<int, int> limits;
  std::function<void()> on_limits;
};

// Records the archive player's calls in their order.
class OrderedArchive : public H::ArchivePlayerRole {
 public:
  void SetFrameTime(int, DateTime) override {}
  void SetArchiveEnabled(bool enabled) override { calls.push_back(enabled ? "enable" : "disable"); }
  void SelectCamera(int camera) override { calls.push_back("select " + std::to_string(camera)); }
  std::vector<std::string> calls;
};

class DocksTest : public GuiTest {
 protected:
  DocksTest() {
    rig_.peers.docks = &docks_;
    rig_.peers.archive = &archive_;
  }
  TGImgFrm& Make() { return rig_.Make(); }

  RecordingDocks docks_;
  OrderedArchive archive_;
  LiveviewRig rig_{4};
};

TEST(DockGeometryTest, SplitterPlacesAndLimits) {
  const H::DockLayout layout = StandardLayout();
  struct Place {
    int align;
    bool full_screen;
    H::SplitterPlace expected;
  };
  const Place places[] = {
      {H::kDockLeft, false, {216, 3, true}},                                // right of the dock
      {H::kDockBottom, false, {737, 3, true}},                              // above the dock
      {H::kDockRight, false, {1000, 3, false}},                             // left of the dock, which holds nothing
      {H::kDockLeft, true, {216, 3, false}},                                // full screen hides every splitter
      {H::kDockBottom, true, {737, 3, false}},  {1, false, {0, 0, false}},  // no top dock
  };
  for (const Place& p : places) {
    EXPECT_EQ(H::PlaceSplitter(p.align, layout, p.full_screen), p.expected) << p.align << " " << p.full_screen;
  }
  // A dock whose tool windows are hidden shows no splitter; one that holds a tool window does.
  H::DockLayout moved = layout;
  moved.toolWindows[2].shown = false;
  moved.toolWindows[1].dock = H::kDockRight;
  EXPECT_FALSE(H::PlaceSplitter(H::kDockBottom, moved, false).visible);
  EXPECT_TRUE(H::PlaceSplitter(H::kDockRight, moved, false).visible);

  const std::map<int, H::SplitterPlace> splitters = {{H::kDockLeft, {216, 3, true}}, {H::kDockRight, {1000, 3, false}}};
  EXPECT_EQ(H::SplitterLimit(H::kDockLeft, 1400, 900, splitters), 800);
  EXPECT_EQ(H::SplitterLimit(H::kDockBottom, 1400, 900, splitters), 700);
  EXPECT_EQ(H::SplitterLimit(H::kDockRight, 1400, 900, splitters), 1400 - (216 + 3 + 200));
}

TEST(DockGeometryTest, FloatingToolWindowSizes) {
  struct Case {
    int number, width, height;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {2, 500, 300, {400, 300}},                             // the settings window is made 400 wide
      {2, 350, 300, {350, 300}},                             // narrower stays
      {1, 401, 600, {400, 600}},                             // the camera tree as well; its height stays
      {1, 400, 200, {400, 200}}, {3, 703, 400, {703, 300}},  // the archive window is made 300 high
      {3, 900, 250, {900, 250}},                             // its width is free
  };
  for (const Case& c : cases) {
    EXPECT_EQ(H::FloatingSize(c.number, c.width, c.height), c.expected) << c.number << " " << c.width;
  }
}

TEST_F(DocksTest, SplitterProposalsAreLimitedAndStored) {
  TGImgFrm& w = Make();
  // Creation placed the splitters (the full-screen flag was applied) and gave the docks their limits.
  EXPECT_EQ(w.Splitter(H::kDockRight).position, 1000);
  EXPECT_EQ(docks_.limits, (std::map<int, int>{{H::kDockBottom, 700}, {H::kDockLeft, 800}, {H::kDockRight, 981}}));
  struct Case {
    int align, proposal;
    bool accepted;
    int stored;
  };
  const Case cases[] = {
      {H::kDockLeft, 850, false, 800},  {H::kDockLeft, 799, true, 799},    {H::kDockLeft, 800, false, 800},
      {H::kDockBottom, 650, true, 650}, {H::kDockBottom, 750, false, 700}, {H::kDockRight, 990, false, 981},
      {H::kDockRight, 500, true, 500},
  };
  for (const Case& c : cases) {
    int size = c.proposal;
    EXPECT_EQ(w.SplitterCanResize(c.align, size), c.accepted) << c.align << " " << c.proposal;
    EXPECT_EQ(size, c.stored);
    EXPECT_EQ(w.SplitterSizes().at(c.align), c.stored);
  }
  // A refused proposal leaves the docks as they were.
  EXPECT_TRUE(docks_.resizes.empty());
}

TEST_F(DocksTest, AMovedSplitterSizesTheToolWindowsOfItsDock) {
  TGImgFrm& w = Make();
  int size = 850;
  EXPECT_FALSE(w.SplitterCanResize(H::kDockLeft, size));
  w.SplitterMoved(H::kDockLeft);
  EXPECT_EQ(docks_.resizes, (std::vector<Resize>{{1, 800, 150}, {2, 800, 324}}));
  EXPECT_EQ(docks_.layout.toolWindows[0].width, 800);
  EXPECT_EQ(docks_.layout.toolWindows[1].width, 800);
  // The limits follow the moved splitter: the left dock now ends at 800.
  docks_.layout.docks[H::kDockLeft].right = 800;
  w.PlaceDockSplitter(H::kDockLeft);
  EXPECT_EQ(docks_.limits.at(H::kDockRight), 1400 - (800 + 3 + 200));
}

TEST_F(DocksTest, AMoveWithoutAProposalGivesSizeZero) {
  TGImgFrm& w = Make();
  w.SplitterMoved(H::kDockBottom);
  EXPECT_EQ(docks_.resizes, (std::vector<Resize>{{3, 1400, 0}}));
  docks_.resizes.clear();
  w.SplitterMoved(H::kDockLeft);
  EXPECT_EQ(docks_.resizes, (std::vector<Resize>{{1, 0, 150}, {2, 0, 324}}));
  docks_.resizes.clear();
  // The right dock holds nothing; there is no top dock and no dock 5.
  w.SplitterMoved(H::kDockRight);
  w.SetDockedWindowsSize(1, 50);
  w.SetDockedWindowsSize(5, 50);
  EXPECT_TRUE(docks_.resizes.empty());
}

TEST_F(DocksTest, FloatingToolWindowsAreCutToTheirLargestSize) {
  TGImgFrm& w = Make();
  struct Case {
    int number, dock, width, height;
    std::vector<Resize> expected;
  };
  const Case cases[] = {
      {2, H::kNoDock, 500, 300, {{2, 400, 300}}},
      {2, H::kNoDock, 350, 300, {}},
      {2, H::kDockLeft, 500, 300, {}},  // docked: its dock decides
      {3, H::kNoDock, 703, 400, {{3, 703, 300}}},
      {3, H::kDockBottom, 703, 400, {}},
  };
  for (const Case& c : cases) {
    docks_.resizes.clear();
    docks_.layout.toolWindows[c.number - 1] = {c.dock, c.width, c.height, true};
    w.ToolWindowDockChanged(c.number);
    EXPECT_EQ(docks_.resizes, c.expected) << c.number << " " << c.dock << " " << c.width;
  }
}

TEST_F(DocksTest, FullScreenHidesEverySplitter) {
  TGImgFrm& w = Make();
  docks_.layout.toolWindows[1].dock = H::kDockRight;
  docks_.layout.docks[H::kDockRight] = {1184, 73, 1400, 740};
  w.PlaceDockSplitters();
  for (int align : {H::kDockLeft, H::kDockBottom, H::kDockRight}) EXPECT_TRUE(w.Splitter(align).visible) << align;
  w.FullScreen().Set(true);
  for (int align : {H::kDockLeft, H::kDockBottom, H::kDockRight}) EXPECT_FALSE(w.Splitter(align).visible) << align;
  // Dock events in full screen keep them hidden.
  w.DockInsertRemoveBar(H::kDockLeft);
  w.DockResize(H::kDockBottom);
  for (int align : {H::kDockLeft, H::kDockBottom, H::kDockRight}) EXPECT_FALSE(w.Splitter(align).visible) << align;
  w.FullScreen().Set(false);
  for (int align : {H::kDockLeft, H::kDockBottom, H::kDockRight}) EXPECT_TRUE(w.Splitter(align).visible) << align;
}

TEST_F(DocksTest, DockEventsDuringCreationPlaceNothing) {
  // While the window is being made its docks move (a wider left dock, a floating 500 wide settings window)
  // and report it.
  bool moved = false;
  docks_.on_limits = [&] {
    if (moved) return;
    moved = true;
    docks_.layout.docks[H::kDockLeft].right = 300;
    docks_.layout.docks[H::kDockBottom].top = 600;
    docks_.layout.toolWindows[1] = {H::kNoDock, 500, 324, true};
    GImgFrm->DockInsertRemoveBar(H::kDockLeft);
    GImgFrm->DockResize(H::kDockBottom);
    GImgFrm->ToolWindowDockChanged(2);
  };
  TGImgFrm& w = Make();
  ASSERT_TRUE(moved);
  EXPECT_TRUE(w.WindowBuilt());
  EXPECT_EQ(w.Splitter(H::kDockLeft).position, 216);
  EXPECT_EQ(w.Splitter(H::kDockBottom).position, 737);
  EXPECT_TRUE(docks_.resizes.empty());
  // The same events once the window is built.
  w.DockInsertRemoveBar(H::kDockLeft);
  EXPECT_EQ(w.Splitter(H::kDockLeft).position, 300);
  w.DockResize(H::kDockBottom);
  EXPECT_EQ(w.Splitter(H::kDockBottom).position, 597);
  EXPECT_EQ(docks_.limits.at(H::kDockRight), 1400 - (300 + 3 + 200));
  w.ToolWindowDockChanged(2);
  EXPECT_EQ(docks_.resizes, (std::vector<Resize>{{2, 400, 324}}));
}

TEST_F(DocksTest, TheArchiveToolWindowSwitchesPlayback) {
  TGImgFrm& w = Make();
  struct Case {
    SHOW_REGIME regime;
    int big;
    bool shown;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {kSingle, 3, true, {"select 3", "enable"}},  // the camera shown alone is chosen first
      {kAll, 3, true, {"enable"}},
      {kSingle, 2, false, {"disable"}},
      {kAll, 0, false, {"disable"}},
  };
  for (const Case& c : cases) {
    archive_.calls.clear();
    w.SetBigCamera(c.big);
    w.ShowRegime().Set(c.regime);
    w.ArchiveWindowVisibleChanged(c.shown);
    EXPECT_EQ(archive_.calls, c.calls) << static_cast<int>(c.regime) << " " << c.shown;
  }
}

}  // namespace
}  // namespace kd
