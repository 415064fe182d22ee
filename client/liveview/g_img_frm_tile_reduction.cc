#include <algorithm>
#include <string>
#include <utility>

#include "client/core/kd_event_queue.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/zooms.h"
#include "foundation/event.h"
#include "foundation/rect.h"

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

void TGImgFrm::TellViewSize(int camera, int width, int height) {
  auto [told, fresh] = viewSizes_.try_emplace(camera, 0, 0);
  if (told->second == std::pair{width, height}) return;
  told->second = {width, height};
  Event event("kdm_view_size", Event::kDefaultPriority);
  event.Set("cam", std::to_string(camera));
  event.Set("width", std::to_string(width));
  event.Set("height", std::to_string(height));
  PostEvent(event);
}

void TGImgFrm::TellZoomParts(int camera) {
  const auto size = codedPictureSizes_.find(camera);
  if (size == codedPictureSizes_.end()) return;
  for (int id = 1; id <= zooms_->Count(); ++id) {
    TFormZoom* form = zooms_->Form(id);
    if (zooms_->IsFree(id) || zooms_->Camera(id) != camera || !form->IsVisible() || form->GetView() == nullptr) {
      continue;
    }
    ZoomPartTold part;
    part.camera = camera;
    part.pictureWidth = size->second.first;
    part.pictureHeight = size->second.second;
    // The part and the place the window gives it, as the window would cut and place it from the whole picture.
    part.region = ZoomRegionOf(zooms_->View(id), part.pictureWidth, part.pictureHeight);
    const TRect target =
        FitRect(0, TRect{0, 0, part.region.Width(), part.region.Height()}, form->GetView()->ClientRect());
    if (target.Width() > 0 && target.Height() > 0 && part.region.Width() > 0 && part.region.Height() > 0) {
      part.width = target.Width();
      part.height = target.Height();
    }
    TellZoomPart(id, part);
  }
}

void TGImgFrm::TellZoomPart(int id, const ZoomPartTold& part) {
  const auto told = zoomPartsTold_.find(id);
  if (told != zoomPartsTold_.end() && told->second == part) return;
  zoomPartsTold_[id] = part;
  Event event("kdm_view_size", Event::kDefaultPriority);
  event.Set("zoom", std::to_string(id));
  event.Set("cam", std::to_string(part.camera));
  event.Set("width", std::to_string(part.width));
  event.Set("height", std::to_string(part.height));
  event.Set("picture_width", std::to_string(part.pictureWidth));
  event.Set("picture_height", std::to_string(part.pictureHeight));
  event.Set("left", std::to_string(part.region.left));
  event.Set("top", std::to_string(part.region.top));
  event.Set("right", std::to_string(part.region.right));
  event.Set("bottom", std::to_string(part.region.bottom));
  PostEvent(event);
}

// A live main-stream picture of a standard camera stands for its stream's picture at the rules' scale, however
// small the decoders made it; a picture larger than that either way (a stream that changed its size before its
// stretch said so) stands for itself.
bool TGImgFrm::CodedNominalSize(const LCommonInfo& frame, int& width, int& height) {
  const WinBitmap* picture = frame.bitmap.GetBitmap();
  if (picture == nullptr || frame.source != IMAGE_SOURCE{1} || !frame.IsCoded() || frame.coded.substream) return false;
  // A whole picture the grid halved (regime 2, as a maker's camera's) stands for that half.
  const int scale = std::max(1, frame.bitmap.GetScale()) * (frame.regime == IMAGE_REGIME{2} ? 2 : 1);
  const int w = frame.coded.stretch->width / scale;
  const int h = frame.coded.stretch->height / scale;
  if (w < picture->Width() || h < picture->Height() || w < 1 || h < 1) return false;
  width = w;
  height = h;
  return true;
}

}  // namespace kd
