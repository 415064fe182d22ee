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
    default:
      break;
  }
}

}  // namespace kd
