/*
 * Checks the window's own frame in two ways. The hit test is called with plain coordinates and a
 * table of answers. The remaining tests drive a window built on a rig whose view and screen are
 * fakes: they write the view's rectangle or client area, call the handler concerned, then read
 * back the rectangle, the view's flags and the events posted. Take removes the events it returns,
 * so a later Take of the same name counts just what came since. The last group builds its own rigs
 * from settings text, because there the outcome of creation and teardown is what matters.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "foundation/fatal_exit.h"

namespace kd {
namespace {

using testing::FixedScreen;
using testing::LiveviewRig;

TEST(HitTestTest, CornersBandButtonsAndClient) {
  // A window at (100, 50) of 800 x 600: R = 900, B = 650; and one on a monitor left of the primary one,
  // at (-1280, 0) of 800 x 600: R = -480, B = 600.
  const TRect w{100, 50, 900, 650};
  const TRect left{-1280, 0, -480, 600};
  using H = TGImgFrm;
  struct Case {
    TRect window;
    int x, y;
    TGImgFrm::HitAnswer answer;
    TGImgFrm::CursorShape cursor;
    int button;
  };
  // The corner squares are 9 pixels deep on each side and win over the band, which runs from T + 6
  // to T + 33. Inside the band, buttons 1 and 2 are 24 pixels wide (R - 100 to R - 77, R - 76 to R
  // - 53) and button 3 is 25 (R - 52 to R - 28). Over a button the answer is client, not caption,
  // and the button number tells which one.
  const Case cases[] = {
      {w, 891, 641, H::kHitBottomRight, H::kCursorSizeNWSE, 0},  // B - 9, R - 9
      {w, 891, 640, H::kHitClient, H::kCursorDefault, 0},        // B - 10: no corner
      {w, 890, 641, H::kHitClient, H::kCursorDefault, 0},        // R - 10
      {w, 109, 59, H::kHitTopLeft, H::kCursorSizeNWSE, 0},       // T + 9, L + 9
      {w, 110, 59, H::kHitCaption, H::kCursorDefault, 0},        // L + 10: the band
      {w, 109, 60, H::kHitCaption, H::kCursorDefault, 0},        // T + 10
      {w, 105, 645, H::kHitBottomLeft, H::kCursorSizeNESW, 0},
      {w, 895, 52, H::kHitTopRight, H::kCursorSizeNESW, 0},
      {w, 500, 55, H::kHitClient, H::kCursorDefault, 0},   // T + 5: above the band
      {w, 500, 56, H::kHitCaption, H::kCursorDefault, 0},  // T + 6
      {w, 500, 83, H::kHitCaption, H::kCursorDefault, 0},  // T + 33
      {w, 500, 84, H::kHitClient, H::kCursorDefault, 0},   // T + 34
      {w, 799, 60, H::kHitCaption, H::kCursorDefault, 0},  // R - 101
      {w, 800, 60, H::kHitClient, H::kCursorDefault, 1},   // R - 100
      {w, 824, 60, H::kHitClient, H::kCursorDefault, 2},   // R - 76
      {w, 823, 60, H::kHitClient, H::kCursorDefault, 1},   // R - 77
      {w, 847, 60, H::kHitClient, H::kCursorDefault, 2},   // R - 53
      {w, 848, 60, H::kHitClient, H::kCursorDefault, 3},   // R - 52
      {w, 872, 60, H::kHitClient, H::kCursorDefault, 3},   // R - 28
      {w, 873, 60, H::kHitCaption, H::kCursorDefault, 0},  // R - 27
      // Signed coordinates left of the primary monitor.
      {left, -1275, 5, H::kHitTopLeft, H::kCursorSizeNWSE, 0},
      {left, -485, 595, H::kHitBottomRight, H::kCursorSizeNWSE, 0},
      {left, -520, 20, H::kHitClient, H::kCursorDefault, 3},  // R - 40
      {left, -580, 20, H::kHitClient, H::kCursorDefault, 1},  // R - 100
      {left, -600, 20, H::kHitCaption, H::kCursorDefault, 0},
      {left, -600, 40, H::kHitClient, H::kCursorDefault, 0},  // T + 40
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TGImgFrm::HitTest(c.x, c.y, c.window), (TGImgFrm::HitResult{c.answer, c.cursor, c.button}))
        << c.x << "," << c.y;
  }
}

class FrameTest : public GuiTest {
 protected:
  // The screen has to be in place before Make and FormShow, since the first show takes its size
  // from it. The last Take empties the queue so that the tests count just their own tray requests.
  FrameTest() {
    screen_.primary = {1920, 1080};
    rig_.peers.screen = &screen_;
    rig_.Make();
    rig_.Window().FormShow();
    rig_.Take("kdm_to_tray");
  }
  // The hook set in a test captures a local of that test, so it is removed here, before the rig
  // and its window are destroyed.
  ~FrameTest() override { ResetFatalExitForTesting(); }
  // Aims 2 pixels inside the button's left edge and 10 below the top: R - 98, R - 74 and R - 50
  // for buttons 1 to 3. The assertion leaves this helper alone when it fails, so the click is
  // skipped but the calling test goes on.
  void Click(int button) {
    rig_.Window().PointerOverWindow(Bounds().left + Bounds().width - 100 + 24 * (button - 1) + 2, Bounds().top + 10);
    ASSERT_EQ(rig_.Window().TitleButton(), button);
    rig_.Window().TntFormClick();
  }
  // This is the fake view's rectangle itself, returned by reference. Writing to it moves the
  // window without a notification, which is why tests follow it with BoundsChanged.
  WindowRect& Bounds() { return rig_.view.geometry.rect; }
  static bool Same(const WindowRect& a, const WindowRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
  }
  // Declared before the rig, which keeps a pointer to it, so it is destroyed after the rig.
  FixedScreen screen_;
  LiveviewRig rig_{4};
};

TEST_F(FrameTest, TitleButtonsTrayMaximiseAndClose) {
  TGImgFrm& w = rig_.Window();
  Click(1);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);

  // An ordinary rectangle reported through BoundsChanged becomes the one that the second click on
  // button 2 returns to.
  Bounds() = {200, 100, 800, 600};
  w.BoundsChanged();
  Click(2);
  EXPECT_TRUE(Same(Bounds(), {0, 0, 1920, 1080}));
  EXPECT_TRUE(w.Maximised());
  w.BoundsChanged();
  Click(2);
  EXPECT_TRUE(Same(Bounds(), {200, 100, 800, 600}));
  EXPECT_FALSE(w.Maximised());

  Click(3);
  EXPECT_EQ(rig_.view.close_requests, 1);
  // The close button asks the view to close and does not go to the tray by itself; that depends on
  // the answer given in TntFormClose.
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
}

TEST_F(FrameTest, FirstShowCoversTheScreenOnceAndRestoresToTheDefault) {
  TGImgFrm& w = rig_.Window();
  EXPECT_TRUE(Same(Bounds(), {0, 0, 1920, 1080}));  // the first show, from (200, 100, 800 x 600)
  EXPECT_EQ(w.TitleButton(), 0);
  Click(2);
  // No ordinary bounds were reported before the maximise, so the restore falls back to a default:
  // 100 pixels in from the left and right and 50 from the top and bottom, thus 1920 - 200 = 1720
  // by 1080 - 100 = 980.
  EXPECT_TRUE(Same(Bounds(), {100, 50, 1720, 980}));
  w.FormHide();
  w.FormShow();
  EXPECT_TRUE(Same(Bounds(), {100, 50, 1720, 980}));  // no second maximise
}

TEST_F(FrameTest, BoundsFollowTheWindowAndStayWithinTheScreenWidth) {
  TGImgFrm& w = rig_.Window();
  // 2020 is 100 wider than the screen. The width is cut to 1920 while the left edge stays at 10,
  // so the window still reaches past the right edge.
  Bounds() = {10, 0, 2020, 900};
  w.BoundsChanged();
  EXPECT_EQ(Bounds().width, 1920);  // only shrunk
  w.BoundsChanged();
  EXPECT_FALSE(w.Maximised());
  EXPECT_TRUE(Same(w.RestoreBounds(), {10, 0, 1920, 900}));
  // Bounds equal to the screen count as maximised and must not replace the restore rectangle, or
  // the restore would have nothing smaller to return to.
  Bounds() = {0, 0, 1920, 1080};
  w.BoundsChanged();
  EXPECT_TRUE(w.Maximised());
  EXPECT_TRUE(Same(w.RestoreBounds(), {10, 0, 1920, 900}));
}

TEST_F(FrameTest, AResizeLaysTheTilesOutAndTellsTheDockedWindows) {
  TGImgFrm& w = rig_.Window();
  rig_.Take("kdm_docking_object_redraw");
  const TRect before = w.VideoArea();
  rig_.view.client = {0, 0, 700, 500};
  w.TntFormResize();
  EXPECT_EQ(rig_.Take("kdm_docking_object_redraw").size(), 1u);
  EXPECT_NE(w.VideoArea(), before);
  EXPECT_LE(w.VideoArea().right, 700);
  // The tool bar going and coming in full screen resizes the window's content too; staying changes nothing.
  w.FullScreen().Set(true);
  // Drops whatever entering full screen posted, so the first timer step below is counted alone.
  rig_.Take("kdm_docking_object_redraw");
  for (const auto& [pointer_y, posts] : {std::pair{100, 1u}, std::pair{100, 0u}, std::pair{0, 1u}}) {
    w.Timer4Timer(pointer_y);
    EXPECT_EQ(rig_.Take("kdm_docking_object_redraw").size(), posts) << pointer_y;
  }

  // A resize that arrives while the window is being built neither lays out nor posts.
  LiveviewRig building(2);
  building.peers.screen = &screen_;
  int during_creation = 0;
  // The view calls this hook during creation. The check on WindowBuilt limits the resize to the
  // time before the window is complete.
  building.view.on_full_screen = [&] {
    if (GImgFrm == nullptr || GImgFrm->WindowBuilt()) return;
    ++during_creation;
    GImgFrm->TntFormResize();
  };
  building.Make();
  // The hook refers to during_creation, which is destroyed before the rig declared above it, so it
  // must not stay installed for the rig's teardown.
  building.view.on_full_screen = nullptr;
  // Without at least one resize during creation the empty queue below would prove nothing.
  ASSERT_GT(during_creation, 0);
  EXPECT_TRUE(building.Take("kdm_docking_object_redraw").empty());
}

TEST_F(FrameTest, CloseQuestionAndMinimise) {
  TGImgFrm& w = rig_.Window();
  int exit_code = -1;
  // The hook records the exit code in place of ending the test process; -1 means that no exit was
  // asked for.
  SetFatalExitHook([&](int code) { exit_code = code; });
  using A = TGImgFrm::CloseAction;
  rig_.view.answer = 1;
  EXPECT_EQ(w.TntFormClose(false, A::kHide), A::kNone);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  // Answer 3 keeps the window open by returning kNone, while answer 0 gives kHide, the action
  // passed in. Neither posts a tray request.
  for (int answer : {3, 0}) {
    rig_.view.answer = answer;
    EXPECT_EQ(w.TntFormClose(false, A::kHide), answer == 3 ? A::kNone : A::kHide);
  }
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  EXPECT_EQ(exit_code, -1);
  const int asked = rig_.view.questions;
  EXPECT_EQ(w.TntFormClose(true, A::kFree), A::kFree);  // shutting down: nothing asked
  EXPECT_EQ(rig_.view.questions, asked);
  rig_.view.answer = 2;
  // Answer 2 ends the client with code 0, and kHide comes back although kNone was passed in.
  EXPECT_EQ(w.TntFormClose(false, A::kNone), A::kHide);
  EXPECT_EQ(exit_code, 0);

  w.MinimiseRequested(false);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  w.MinimiseRequested(true);
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
}

TEST_F(FrameTest, TitleBandCellAndClock) {
  TGImgFrm& w = rig_.Window();
  Bounds() = {200, 100, 800, 600};
  w.BoundsChanged();
  w.PointerOverWindow(200 + 800 - 40, 110);  // close button
  EXPECT_TRUE(rig_.view.title.visible);
  // The button picture is a sheet of 73 x 25 cells. Here the column is 3 x 73 = 219 for the close
  // button, and the second row, from 25 to 50, serves the window that is not maximised. The check
  // further down, maximised and with no button under the pointer, gives the first cell.
  EXPECT_EQ(rig_.view.title.buttonCell, (TRect{219, 25, 292, 50}));
  Bounds() = {0, 0, 1920, 1080};
  w.BoundsChanged();
  w.PointerOverWindow(500, 500);
  EXPECT_EQ(rig_.view.title.buttonCell, (TRect{0, 0, 73, 25}));
  EXPECT_EQ(TGImgFrm::TitleButtonsLeft(1920), 1820);

  // Copied into a string because a later setlocale call may overwrite the text it returned. The
  // "C" locale fixes the day name and the order of the date.
  const std::string saved = setlocale(LC_TIME, nullptr);
  setlocale(LC_TIME, "C");
  std::tm monday{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields mean 14 December 2026, a Monday.
  monday.tm_year = 126;
  monday.tm_mon = 11;
  monday.tm_mday = 14;
  monday.tm_hour = 9;
  monday.tm_min = 5;
  monday.tm_sec = 7;
  monday.tm_wday = 1;
  EXPECT_EQ(TGImgFrm::ClockText(monday, nullptr), u"Monday  12/14/26  09:05:07");
  setlocale(LC_TIME, saved.c_str());

  w.FullScreen().Set(true);
  w.PaintTitleBar();
  EXPECT_FALSE(rig_.view.title.visible);
  EXPECT_TRUE(rig_.view.title.clock.empty());
}

TEST_F(FrameTest, FullScreenRestoresTheRectangleAndTheToolbarFollowsThePointer) {
  TGImgFrm& w = rig_.Window();
  Bounds() = {200, 100, 800, 600};
  w.FullScreen().Set(true);
  EXPECT_TRUE(Same(Bounds(), {0, 0, 1920, 1080}));
  EXPECT_TRUE(rig_.view.chrome_hidden);
  EXPECT_TRUE(rig_.view.checks.at("FullScreen1"));
  w.GestureMove(10, 10);
  EXPECT_TRUE(rig_.view.timer4);
  // The steps call the timer's handler directly. 38 is the last row of the bar and 39 the first
  // below it, so the bar shows and then hides; the first step also stops the timer that the
  // pointer's move had started.
  w.Timer4Timer(38);  // within the tool bar's 39 pixels
  EXPECT_FALSE(rig_.view.timer4);
  EXPECT_TRUE(rig_.view.toolbar_visible);
  w.Timer4Timer(39);
  EXPECT_FALSE(rig_.view.toolbar_visible);
  w.Timer4Timer(0);
  EXPECT_TRUE(rig_.view.toolbar_visible);

  w.ToggleFullScreen();
  EXPECT_TRUE(Same(Bounds(), {200, 100, 800, 600}));
  EXPECT_FALSE(rig_.view.chrome_hidden);
  EXPECT_FALSE(rig_.view.checks.at("FullScreen1"));
  EXPECT_TRUE(rig_.view.title.visible);
  w.GestureMove(20, 20);
  EXPECT_FALSE(rig_.view.timer4);
  w.TntSpeedButton1Click();  // already off: nothing
  EXPECT_TRUE(Same(Bounds(), {200, 100, 800, 600}));
  EXPECT_FALSE(w.FullScreen().Get());
}

}  // namespace
}  // namespace kd

namespace kd {
namespace {

class WindowStateTest : public GuiTest {
 protected:
  // Anything but exactly one event gives a text such as "<0 events>", which matches no colour and
  // puts the count into the failure message.
  static std::string Color(LiveviewRig& rig, const char* name) {
    std::vector<Event> events = rig.Take(name);
    return events.size() == 1 ? events[0].Get("color") : "<" + std::to_string(events.size()) + " events>";
  }
  static bool Same(const WindowRect& a, const WindowRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
  }
  testing::FixedScreen screen_;
};

TEST_F(WindowStateTest, BoundsAndFullScreenFromTheSettings) {
  screen_.primary = {1600, 900};
  struct Case {
    std::string ini;
    WindowRect expected;
    bool full_screen;
  };
  // The stored 500 x 400 is raised to 640 x 480 while its position is kept. With full screen
  // stored, the screen's rectangle wins over the stored 900 x 700.
  const Case cases[] = {
      {"", {0, 0, 1600, 900}, false},  // no bounds: the screen
      {"[menu]\r\nGImgFrm_left=30\r\nGImgFrm_top=40\r\nGImgFrm_width=500\r\nGImgFrm_height=400\r\n",
       {30, 40, 640, 480},
       false},
      {"[menu]\r\nGImgFrm_full_screen=1\r\nGImgFrm_left=30\r\nGImgFrm_top=40\r\nGImgFrm_width=900\r\n"
       "GImgFrm_height=700\r\n",
       {0, 0, 1600, 900},
       true},
  };
  for (const Case& c : cases) {
    LiveviewRig rig(4, c.ini);
    rig.peers.screen = &screen_;
    // Differs from each expected rectangle, so a creation that left the bounds alone would fail in
    // each case.
    rig.view.geometry.rect = {5, 5, 700, 500};
    TGImgFrm& w = rig.Make();
    EXPECT_EQ(w.FullScreen().Get(), c.full_screen) << c.ini;
    EXPECT_EQ(rig.view.chrome_hidden, c.full_screen) << c.ini;
    EXPECT_EQ(rig.view.checks.at("FullScreen1"), c.full_screen) << c.ini;
    EXPECT_TRUE(Same(rig.view.geometry.rect, c.expected)) << c.ini;
    EXPECT_EQ(rig.settings->Get("menu", "GImgFrm_full_screen"), c.full_screen ? "1" : "0") << c.ini;
  }
}

TEST_F(WindowStateTest, StoredColoursStayAndAreAnnounced) {
  // The settings model supplies its own defaults when it loads, so the keys are there: they are announced.
  LiveviewRig fresh(2);
  const std::string colour = fresh.settings->GetMenu(mpCOLOR);
  const std::string font = fresh.settings->GetMenu(mpFONT_COLOR);
  fresh.Make();
  EXPECT_EQ(Color(fresh, "kdm_color_updated"), colour);
  EXPECT_EQ(Color(fresh, "kdm_color_font_updated"), font);
  EXPECT_EQ(fresh.settings->GetMenu(mpCOLOR), colour);

  LiveviewRig chosen(2, "[menu]\r\ncolor=255\r\nfont_color=0\r\n");
  chosen.Make();
  EXPECT_EQ(Color(chosen, "kdm_color_updated"), "255");
  EXPECT_EQ(Color(chosen, "kdm_color_font_updated"), "0");
  EXPECT_EQ(chosen.settings->GetMenu(mpCOLOR), "255");
}

TEST_F(WindowStateTest, TeardownStoresTheBoundsItHasEvenInFullScreen) {
  screen_.primary = {1600, 900};
  LiveviewRig rig(4, "[menu]\r\nGImgFrm_left=30\r\nGImgFrm_top=40\r\nGImgFrm_width=900\r\nGImgFrm_height=700\r\n");
  rig.peers.screen = &screen_;
  rig.Make().FullScreen().Set(true);
  // Closes the window while the rig lives on, so the settings written by the teardown can still be
  // read. They hold the full-screen rectangle, 0 and 1600 x 900, not the 30 and 900 x 700 loaded
  // at the start.
  rig.Close();
  EXPECT_TRUE(rig.view.menu_buttons_removed);
  EXPECT_EQ(rig.settings->Get("menu", "GImgFrm_left"), "0");
  EXPECT_EQ(rig.settings->Get("menu", "GImgFrm_width"), "1600");
  EXPECT_EQ(rig.settings->Get("menu", "GImgFrm_height"), "900");
  EXPECT_EQ(rig.settings->Get("menu", "GImgFrm_full_screen"), "0");  // never written by the client
}

}  // namespace
}  // namespace kd
