/*
 * Sends key codes straight to the window's key handler and checks what Escape does: it leaves full
 * screen when that is on, and otherwise posts a tray request. The tests read the mode from the
 * window and the requests from the rig's event queue.
 */
#include <gtest/gtest.h>

#include "adapters/paint/tests/gui_application.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/tests/liveview_rig.h"

namespace kd {
namespace {

using testing::LiveviewRig;

class KeysTest : public GuiTest {
 protected:
  KeysTest() { rig_.Make(); }
  void Key(int code, ShiftState shift = 0) {
    int key = code;
    rig_.Window().FormKeyDown(&rig_.Window(), key, shift);
    EXPECT_EQ(key, code);  // the handler never consumes a key
  }
  LiveviewRig rig_{4};
};

TEST_F(KeysTest, EscapeLeavesFullScreenFirstThenAsksForTheTray) {
  TGImgFrm& w = rig_.Window();
  w.FullScreen().Set(true);
  // The first press is used up by leaving full screen, so no tray request may follow it.
  Key(vk::kEscape);
  EXPECT_FALSE(w.FullScreen().Get());
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  Key(vk::kEscape);
  const std::vector<Event> tray = rig_.Take("kdm_to_tray");
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0].GetPriority(), Event::kDefaultPriority);
  EXPECT_TRUE(tray[0].IsEmpty());
  EXPECT_FALSE(w.FullScreen().Get());
}

TEST_F(KeysTest, EscapeActsWhateverHasTheFocusAndOtherKeysDoNothingHere) {
  rig_.view.focus_takes_text = true;
  Key(vk::kEscape, kShiftHeld);
  EXPECT_EQ(rig_.Take("kdm_to_tray").size(), 1u);
  rig_.view.focus_takes_text = false;
  // The list needs a single element type, hence int{'A'}.
  for (int key : {0, int{'A'}, vk::kReturn, vk::kF12, 255}) Key(key);
  EXPECT_TRUE(rig_.Take("kdm_to_tray").empty());
  EXPECT_FALSE(rig_.Window().FullScreen().Get());
}

}  // namespace
}  // namespace kd
