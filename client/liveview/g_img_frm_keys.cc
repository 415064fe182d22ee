// The window's key handler: one case per key.

#include "client/core/kd_event_queue.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/event.h"

namespace kd {

void TGImgFrm::FormKeyDown(void*, int& key, ShiftState) {
  const bool typing_key = key == vk::kSpace || (key >= vk::kNumpad1 && key <= vk::kNumpad9);
  if (typing_key && view_.FocusTakesText()) return;
  switch (key) {
    case vk::kEscape:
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

}  // namespace kd
