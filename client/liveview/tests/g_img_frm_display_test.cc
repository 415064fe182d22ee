/*
 * Checks how the live view window drives a DirectDraw output and when it shows its full-screen
 * panel. The first test is a table: each row builds a window over a scripted or an absent device,
 * runs one follow-up action, then compares the device calls, the log lines and the final state of
 * the GDDraw object. Creating the window already applies the ddraw settings, so the expected calls
 * and lines cover creation and follow-up together. The second test hides and shows one window with
 * full screen off, on and off again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/display/ddraw_results.h"
#include "adapters/display/gddraw.h"
#include "adapters/display/tests/scripted_ddraw.h"
#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/tests/zoom_rig.h"
#include "foundation/class_library.h"

namespace kd {
namespace {

using testing::FixedScreen;
using testing::LiveviewRig;
using testing::ScriptedDDraw;

enum class Device { kScripted, kNone };

struct Case {
  const char* name;
  std::string ini;  // "[common]" keys after the camera count
  Device device = Device::kScripted;
  int monitors = 1;
  std::function<void(TGImgFrm&, KDSetup&)> after;  // what follows the creation
  // The device's creations and releases: "Create", "CreateOffscreenSurface WxH" and "ReleaseObject".
  std::vector<std::string> calls;
  std::vector<std::string> lines;  // the "DirectDraw" log lines
  // Read after the follow-up, as is the width. A release clears this flag but keeps the width: the
  // row that switches the output off ends with false and 1600, while rows that never got a surface
  // end with 0.
  bool initialised = false;
  int width = 0;
};

// Keeps the order of the calls. The surface call is matched by its prefix because the size follows
// the name; the other two must match whole.
std::vector<std::string> CreationsAndReleases(const std::vector<std::string>& calls) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    if (call == "Create" || call == "ReleaseObject" || call.rfind("CreateOffscreenSurface", 0) == 0) {
      kept.push_back(call);
    }
  }
  return kept;
}

class DisplayOutputTest : public GuiTest {};

TEST_F(DisplayOutputTest, SurfaceAtTheConfiguredSizeOnceAndEveryFailureLogged) {
  const auto nothing = [](TGImgFrm&, KDSetup&) {};
  const auto again = [](TGImgFrm& w, KDSetup&) { w.SetDirectDraw(true); };
  // 1600.9 tells truncation from rounding: the surface must be 1600 wide, not 1601.
  const std::string on = "ddraw=1\r\nddraw_init_width=1600.9\r\nddraw_init_height=1200\r\n";
  const std::vector<std::string> create = {"Create", "CreateOffscreenSurface 1600x1200"};
  const char* inited = "DirectDraw: 1600x1200 inited";
  const Case cases[] = {
      {"a fractional width is truncated", on, Device::kScripted, 1, nothing, create, {inited}, true, 1600},
      {"the same size twice: one surface, one line",
       on,
       Device::kScripted,
       1,
       [](TGImgFrm& w, KDSetup&) {
         // With the request made at creation this is the third for 1600x1200, yet one Create is
         // expected.
         w.SetDirectDraw(true);
         w.SetDirectDraw(true);
       },
       create,
       {inited},
       true,
       1600},
      {"no monitor: nothing", on, Device::kScripted, 0, again, {}, {}, false, 0},
      {"switched off at start; the settings window switches it on",
       "ddraw=0\r\nddraw_init_width=800\r\n"
       "ddraw_init_height=600\r\n",
       Device::kScripted,
       1,
       again,
       {"Create", "CreateOffscreenSurface 800x600"},
       {"DirectDraw: 800x600 inited"},
       true,
       800},
      {"another size makes a new surface",
       on,
       Device::kScripted,
       1,
       [](TGImgFrm& w, KDSetup& s) {
         // Storing the size does not touch the device; the SetDirectDraw call below picks it up,
         // and the old surface must be released before the new one is created.
         s.PutCommon(cpDDRAW_INIT_WIDTH, "1024", true);
         s.PutCommon(cpDDRAW_INIT_HEIGHT, "768", true);
         w.SetDirectDraw(true);
       },
       {"Create", "CreateOffscreenSurface 1600x1200", "ReleaseObject", "Create", "CreateOffscreenSurface 1024x768"},
       {inited, "DirectDraw: 1024x768 inited"},
       true,
       1024},
      {"off releases it",
       on,
       Device::kScripted,
       1,
       [](TGImgFrm& w, KDSetup&) { w.SetDirectDraw(false); },
       {"Create", "CreateOffscreenSurface 1600x1200", "ReleaseObject"},
       {inited},
       false,
       1600},
      {"a display change makes it anew at the same size",
       on,
       Device::kScripted,
       1,
       [](TGImgFrm& w, KDSetup&) { w.DisplayChanged(); },
       {"Create", "CreateOffscreenSurface 1600x1200", "ReleaseObject", "Create", "CreateOffscreenSurface 1600x1200"},
       {inited, inited},
       true,
       1600},
      {"a display change with the setting off only releases",
       on,
       Device::kScripted,
       1,
       [](TGImgFrm& w, KDSetup& s) {
         // Only the setting changes here, so the output is still up when the display change
         // arrives and has to be released without a new Create.
         s.PutCommon(cpDDRAW, "0", true);
         w.DisplayChanged();
       },
       {"Create", "CreateOffscreenSurface 1600x1200", "ReleaseObject"},
       {inited},
       false,
       1600},
      // This machine's device: no DirectDraw, so each call tries once and says why, and nothing is inited.
      {"no DirectDraw: one line per call",
       on,
       Device::kNone,
       1,
       again,
       {},
       {"DirectDraw: DDERR_NODIRECTDRAWSUPPORT", "DirectDraw: DDERR_NODIRECTDRAWSUPPORT"},
       false,
       0},
      {"a malformed size is logged at start and leaves the output off",
       "ddraw=1\r\nddraw_init_width=wide\r\n"
       "ddraw_init_height=600\r\n",
       Device::kScripted,
       1,
       [](TGImgFrm& w, KDSetup&) { EXPECT_THROW(w.SetDirectDraw(true), EConvertError); },
       {},
       {"DirectDraw: *"},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedScreen screen;
    screen.monitors = c.monitors;
    ScriptedDDraw::Script script;
    // With kNone the script is handed to no device, so its calls stay empty.
    GDDraw ddraw(c.device == Device::kScripted ? std::unique_ptr<DDrawApi>(std::make_unique<ScriptedDDraw>(script))
                                               : MakeNoDirectDraw());
    LiveviewRig rig(4, c.ini);
    // Both pointers must be set before Make, which already uses the screen and the device. The rig
    // keeps addresses of locals, so they are declared before it and outlive it.
    rig.peers.screen = &screen;
    rig.ddraw = &ddraw;
    TGImgFrm& w = rig.Make();
    c.after(w, *rig.settings);
    EXPECT_EQ(CreationsAndReleases(script.calls), c.calls);
    std::vector<std::string> lines;
    for (const std::string& line : rig.Prints()) {
      if (line.rfind("DirectDraw", 0) == 0) lines.push_back(line);
    }
    // Must stop the test on a mismatch, since the loop below indexes the expected lines by the
    // logged count.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& expected = c.lines[i];
      // A trailing star means a prefix match: "DirectDraw: *" compares the first 12 characters and
      // wants a line longer than 13, so some reason has to follow.
      if (expected.back() == '*') {
        EXPECT_EQ(lines[i].rfind(expected.substr(0, expected.size() - 1), 0), 0u) << lines[i];
        EXPECT_GT(lines[i].size(), expected.size()) << "the reason is missing";
      } else {
        EXPECT_EQ(lines[i], expected);
      }
    }
    EXPECT_EQ(ddraw.IsInitialized(), c.initialised);
    EXPECT_EQ(ddraw.Width(), c.width);
  }
}

TEST_F(DisplayOutputTest, TheFullScreenPanelShowsAtEveryShowWhileFullScreenIsOn) {
  FixedScreen screen;
  LiveviewRig rig(4);
  rig.peers.screen = &screen;
  TGImgFrm& w = rig.Make();
  w.FormShow();
  EXPECT_FALSE(rig.view.full_screen_panel);
  w.FullScreen().Set(true);
  // Two rounds show that the panel returns at a repeated show and not just at the first one after
  // the switch.
  for (int show = 0; show < 2; ++show) {
    w.FormHide();
    EXPECT_FALSE(rig.view.full_screen_panel) << show;
    w.FormShow();
    EXPECT_TRUE(rig.view.full_screen_panel) << show;
  }
  w.FullScreen().Set(false);
  w.FormHide();
  w.FormShow();
  EXPECT_FALSE(rig.view.full_screen_panel);
}

}  // namespace
}  // namespace kd
