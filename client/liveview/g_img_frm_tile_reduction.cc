#include <string>

#include "client/core/kd_event_queue.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/event.h"

namespace kd {

namespace {

// The decoders' smallest scaled decode is an eighth; a picture decoded at scale 2 goes to a quarter.
constexpr int kMostReduction = 8;

}  // namespace

// The largest power of two by which the picture, divided exactly, still has at least the pixels the tile
// shows in both directions: a tile draws the same rectangle from it, only from fewer pixels.
int TGImgFrm::TileReduction(const TRect& nominal, const TRect& destination) {
  int reduction = 1;
  for (int k = 2; k <= kMostReduction; k *= 2) {
    const int width = nominal.right - nominal.left;
    const int height = nominal.bottom - nominal.top;
    if (width % k != 0 || height % k != 0) break;
    if (width / k < destination.right - destination.left || height / k < destination.bottom - destination.top) break;
    reduction = k;
  }
  return reduction;
}

// Only a change is posted: a tile keeps its size from frame to frame.
void TGImgFrm::TellTileReduction(int camera, int reduction) {
  auto [told, fresh] = tileReductions_.try_emplace(camera, 1);
  if (told->second == reduction) return;
  told->second = reduction;
  Event event("kdm_tile_reduction", Event::kDefaultPriority);
  event.Set("cam", std::to_string(camera));
  event.Set("value", std::to_string(reduction));
  PostEvent(event);
}

}  // namespace kd
