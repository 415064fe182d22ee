// The window's key handler: one case per key.

#include "client/core/kd_event_queue.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/event.h"
#include "settings/kd_setup.h"

namespace kd {

void TGImgFrm::FormKeyDown(void*, int& key, ShiftState shift) {
  // Noted before any early return, so Ctrl counts even while a text field has the focus.
  if (shift & kCtrlHeld) ctrlHeld_ = true;
  // Blank and the numpad digits 1 to 9 belong to a focused text field. The other keys below, such
  // as the arrows and Escape, are handled here even then.
  const bool typing_key = key == vk::kSpace || (key >= vk::kNumpad1 && key <= vk::kNumpad9);
  if (typing_key && view_.FocusTakesText()) return;
  if (key >= vk::kNumpad1 && key <= vk::kNumpad9) {
    SwitchShowByKey(static_cast<unsigned>(key - vk::kNumpad0));
    return;
  }
  switch (key) {
    case vk::kCancel:
      // This key opens the panel but does not close it. Its top left corner goes to the middle of
      // the window: 800, 450 in a window of 1600x900.
      if (!developerPanel_.visible && DeveloperAllowed("developer panel")) {
        const TRect window = view_.WindowBounds();
        developerPanel_.left = window.Width() / 2;
        developerPanel_.top = window.Height() / 2;
        developerPanel_.visible = true;
        developerPanel_.focusPassword = true;
        view_.DeveloperPanelChanged();
      }
      break;
    case vk::kSpace:
      if (!developerLoggedIn_ || !DeveloperAllowed("developer windows")) break;
      if (peers_.statistics != nullptr) {
        peers_.statistics->ShowFormAt(0, 0);
        // Placed right under the statistics window, whose bounds are read after it has been shown.
        if (peers_.messages != nullptr) peers_.messages->ShowFormAt(0, peers_.statistics->FormBounds().bottom);
      }
      break;
    case vk::kF2: {
      int x = 0;
      int y = 0;
      if (view_.CursorPos(x, y)) view_.PopupLangMenu(x, y);
      break;
    }
    case vk::kEscape:
      // Escape first leaves full screen; a second press sends the window to the tray.
      if (fullScreen_.Get()) {
        fullScreen_.Set(false);
      } else {
        PostEvent(Event("kdm_to_tray", Event::kDefaultPriority));
      }
      break;
    case vk::kPrior:
    case vk::kAdd:
      ZoomStep(0x20);
      break;
    case vk::kNext:
    case vk::kSubtract:
      ZoomStep(0x10);
      break;
    case vk::kLeft:
      // Each direction is a separate bit: 1 left, 2 up, 4 right, 8 down.
      ZoomShift(1);
      break;
    case vk::kUp:
      ZoomShift(2);
      break;
    case vk::kRight:
      ZoomShift(4);
      break;
    case vk::kDown:
      ZoomShift(8);
      break;
    default:
      break;
  }
}

// A key works as a toggle. With camera 4 already shown alone, 4 asks for all cameras again;
// otherwise it asks for camera 4 alone. Numbers beyond the configured cameras do nothing.
void TGImgFrm::SwitchShowByKey(unsigned n) {
  if (n < 1 || n > 10 || n > static_cast<unsigned>(settings_->GetCameraCount())) return;
  Event show("show", Event::kDefaultPriority);
  if (showRegime_.Get() != SHOW_REGIME{1} && static_cast<int>(n) == bigCamera_) {
    show.Set("show", "all");
  } else {
    show.Set("show", "single");
    show.Set("big_cam", std::to_string(n));
  }
  OnShowCommand(show);
}

}  // namespace kd
