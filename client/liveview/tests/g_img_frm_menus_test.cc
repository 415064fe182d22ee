/*
 * Checks the menu and tool bar commands by calling their click handlers directly. The results are
 * read from the stored settings, the fake view's check marks and flags, the recording windows set
 * as peers, and the events posted. Peers are set before Make builds the window that uses them. The
 * exit test replaces the process exit by a hook.
 */
#include <gtest/gtest.h>

#include <optional>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"

namespace kd {
namespace {

using testing::LiveviewRig;
using testing::RecordingForm;
using testing::RecordingPanel;

// The two colours differ, so a command that wrote to the wrong key would be noticed. Template 2 is
// the 2 x 2 grid.
constexpr const char* kMenuKeys = "[menu]\r\ncolor=255\r\nfont_color=65280\r\ntemplate_all=2\r\n";

class MenusTest : public GuiTest {
 protected:
  // The colours the window announces at its creation are not the commands'.
  TGImgFrm& Make() {
    TGImgFrm& w = rig_.Make();
    rig_.Take("kdm_color_updated");
    rig_.Take("kdm_color_font_updated");
    return w;
  }
  // Gives the colours in the order posted, so one comparison checks both the number of events and
  // their values.
  std::vector<std::string> Posted(const std::string& name) {
    std::vector<std::string> colours;
    for (const Event& event : rig_.Take(name)) colours.push_back(event.Get("color"));
    return colours;
  }

  LiveviewRig rig_{4, kMenuKeys};
};

TEST_F(MenusTest, ColourCommandsStoreAndAnnounceTheChosenColourAndCancelChangesNothing) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    void (TGImgFrm::*click)();
    std::optional<std::int32_t> answer;
    std::string colour, font;        // stored afterwards
    Strings colourPosts, fontPosts;  // posted
  };
  // The answers are written in hexadecimal and stored in decimal: 0x563412 is 86 x 65536 + 52 x
  // 256 + 18 = 5649426. Black is 0, a valid choice that must not be mistaken for a cancelled
  // dialog, which is the empty optional. The reset value -2147483633 is 0x8000000F read as a
  // signed 32-bit number.
  const Case cases[] = {
      {"background", &TGImgFrm::Background1Click, 0x563412, "5649426", "65280", {"5649426"}, {}},
      {"background black", &TGImgFrm::Background1Click, 0, "0", "65280", {"0"}, {}},
      {"background cancelled", &TGImgFrm::Background1Click, std::nullopt, "255", "65280", {}, {}},
      {"font", &TGImgFrm::Font1Click, 0xFFFFFF, "255", "16777215", {}, {"16777215"}},
      {"font cancelled", &TGImgFrm::Font1Click, std::nullopt, "255", "65280", {}, {}},
      // No dialog: the button face, a system colour and so negative, and black.
      {"reset", &TGImgFrm::Reset1Click, std::nullopt, "-2147483633", "0", {"-2147483633"}, {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts both colours back to the starting values, since the settings outlive the window and the
    // previous case may have changed them.
    rig_.settings->PutMenu(mpCOLOR, "255", true);
    rig_.settings->PutMenu(mpFONT_COLOR, "65280", true);
    TGImgFrm& w = Make();
    int asked = 0;
    w.SetColourAsker([&] {
      ++asked;
      return c.answer;
    });
    (w.*c.click)();
    // The reset must not open the colour dialog; each of the other commands opens it once.
    EXPECT_EQ(asked, c.click == &TGImgFrm::Reset1Click ? 0 : 1);
    EXPECT_EQ(rig_.settings->GetMenu(mpCOLOR), c.colour);
    EXPECT_EQ(rig_.settings->GetMenu(mpFONT_COLOR), c.font);
    EXPECT_EQ(Posted("kdm_color_updated"), c.colourPosts);
    EXPECT_EQ(Posted("kdm_color_font_updated"), c.fontPosts);
  }
}

TEST_F(MenusTest, ItemsAndSettingsToggleTheirWindowsAndFollowTheirShowAndHide) {
  RecordingPanel tree;
  RecordingPanel chooser;
  rig_.peers.treeWindow = &tree;
  rig_.peers.settingsChooser = &chooser;
  TGImgFrm& w = Make();
  // Their own show and hide call the sync, as the windows do.
  tree.on_change = [&] { w.SyncItemsMenuCheck(); };
  chooser.on_change = [&] { w.SyncSettingsMenuCheck(); };
  struct Case {
    void (TGImgFrm::*click)();
    RecordingPanel& form;
    std::string item;
  };
  const Case cases[] = {{&TGImgFrm::Items1Click, tree, "Items1"}, {&TGImgFrm::Settings3Click, chooser, "Settings3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    (w.*c.click)();
    EXPECT_TRUE(c.form.visible);
    EXPECT_TRUE(rig_.view.checks.at(c.item));
    (w.*c.click)();
    EXPECT_FALSE(c.form.visible);
    EXPECT_FALSE(rig_.view.checks.at(c.item));
    // Shown by someone else: the check mark follows, and the command closes it.
    c.form.ShowForm();
    EXPECT_TRUE(rig_.view.checks.at(c.item));
    (w.*c.click)();
    EXPECT_FALSE(c.form.visible);
  }
  EXPECT_FALSE(tree.visible || chooser.visible);  // neither command touched the other window
}

TEST_F(MenusTest, WithoutTheirWindowsItemsAndSettingsDoNothing) {
  TGImgFrm& w = Make();
  // With the map empty, a check mark written by one of the calls below, even an unchecked one,
  // would leave an entry.
  rig_.view.checks.erase("FullScreen1");  // the creation applies the full-screen mode once
  w.Items1Click();
  w.Settings3Click();
  w.SyncItemsMenuCheck();
  w.SyncSettingsMenuCheck();
  EXPECT_TRUE(rig_.view.checks.empty());
}

TEST_F(MenusTest, ToolButtonsToggleTheirToolWindowsAndTheCheckMarks) {
  TGImgFrm& w = Make();
  rig_.view.checks.erase("FullScreen1");  // the creation applies the full-screen mode once
  struct Case {
    void (TGImgFrm::*click)();
    // Refers to the view's own flag, so it shows the current state after each click; before keeps
    // a copy of the starting state.
    bool& flag;
    const char* item;  // null: no menu item follows
  };
  const Case cases[] = {{&TGImgFrm::ToolButton1Click, rig_.view.tool_windows[0], "Items1"},
                        {&TGImgFrm::ToolButton2Click, rig_.view.tool_windows[1], "Settings3"},
                        {&TGImgFrm::ToolButton14Click, rig_.view.archive_visible, nullptr}};
  for (const Case& c : cases) {
    const bool before = c.flag;
    for (bool expected : {!before, before}) {
      (w.*c.click)();
      EXPECT_EQ(c.flag, expected);
      if (c.item != nullptr) {
        EXPECT_EQ(rig_.view.checks.at(c.item), expected) << c.item;
      }
    }
  }
  // The two named items are the whole map, so the archive button has set no check mark.
  EXPECT_EQ(rig_.view.checks.size(), 2u);
}

TEST_F(MenusTest, ArchiveExitHidesTheArchiveWindowWhateverItsParameter) {
  TGImgFrm& w = Make();
  for (const char* camera : {"0", "3", "x"}) {
    w.ToolButton14Click();
    ASSERT_TRUE(rig_.view.archive_visible);
    Event exit("kdm_archive_exit", "cam", camera, Event::kDefaultPriority);
    w.ProcessEvent(exit);
    EXPECT_FALSE(rig_.view.archive_visible) << camera;
  }
  // An event without the parameter must close the archive window too.
  Event bare("kdm_archive_exit", Event::kDefaultPriority);
  w.ToolButton14Click();
  w.ProcessEvent(bare);
  EXPECT_FALSE(rig_.view.archive_visible);
}

TEST_F(MenusTest, SetbarShowsTheToolBarByItsCheckMarkAndLaysTheTilesOutAgain) {
  TGImgFrm& w = Make();
  const TRect before = w.VideoArea();
  const TRect tile = w.CameraTiles().at(3).tileRect;  // bottom left of the 2 x 2 grid
  // The video widget grows by the tool bar's height once the bar is gone.
  rig_.view.client.bottom += 39;
  w.Setbar1Click(false);
  EXPECT_FALSE(rig_.view.toolbar4_visible);
  EXPECT_EQ(w.VideoArea().bottom, before.bottom + 39);
  EXPECT_GT(w.CameraTiles().at(3).tileRect.bottom, tile.bottom);
  rig_.view.client.bottom -= 39;
  w.Setbar1Click(true);
  EXPECT_TRUE(rig_.view.toolbar4_visible);
  EXPECT_EQ(w.VideoArea(), before);
  EXPECT_EQ(w.CameraTiles().at(3).tileRect, tile);
}

TEST_F(MenusTest, AboutShowsTheVersionWindowWhenThereIsOne) {
  Make().About2Click();  // none: nothing
  RecordingForm version;
  rig_.peers.version = &version;
  // The window is built again now that the peer is set.
  Make().About2Click();
  EXPECT_TRUE(version.visible);
}

TEST_F(MenusTest, ExitEndsTheClientWithoutRestart) {
  int code = -1;
  // Without the hook the command would end the test process. The expected code 0 differs from the
  // initial -1, so a hook that was not called is noticed.
  SetFatalExitHook([&](int c) { code = c; });
  Make().Close1Click();
  EXPECT_EQ(code, 0);
  // The hook refers to a local of this test and has to go before the test returns.
  ResetFatalExitForTesting();
}

TEST_F(MenusTest, AClickAwayFromTheTitleButtonsShowsTheFiguresOfTheCameraUnderThePointer) {
  TGImgFrm& w = Make();
  const TRect tile = w.CameraTiles().at(1).tileRect;
  // A point 5 pixels inside the first tile is over no title button, so the click goes to the
  // camera's figures.
  w.SetPointerForTesting(tile.left + 5, tile.top + 5);
  w.TntFormClick();
  EXPECT_NE(rig_.view.hint.find(u"fps"), std::u16string::npos);
  w.SetPointerForTesting(-5, -5);  // no tile
  w.TntFormClick();
  // A click outside the tiles clears the earlier hint and does not leave the old figures standing.
  EXPECT_EQ(rig_.view.hint, u"");
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
}

}  // namespace
}  // namespace kd
