// The live view's digital zoom, zoom windows and tile rearrangement: members of TGImgFrm.

#include <algorithm>
#include <cstdlib>

#include "client/core/kd_event_queue.h"
#include "client/core/screen_info.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/g_img_frm_modes.h"
#include "client/liveview/zooms.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/kdexception.h"
#include "settings/camera_types/camera_property.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

// Colours are written with blue in the high byte and red in the low one, so 0xF0FBFF is red 255,
// green 251, blue 240.
constexpr ColorRef kCurrentMark = 0x8000;  // green
constexpr ColorRef kOtherMark = 0xF0FBFF;  // cream
constexpr int kBandMinimum = 8;            // client and picture pixels a band must exceed
// A pan step is skipped while the pointer is within this many client pixels of the anchor on both
// axes; 4 is still inside, 5 is a move.
constexpr int kPanDeadZone = 4;
constexpr int kLeftButton = 0;

// All four edges count as inside, so a point at x == right hits.
bool Inside(const TRect& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }

TRect Moved(const TRect& r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Guards the divisions by a rectangle's width and height further down. It tests for exactly 0, so
// a rectangle with swapped edges does not count as empty.
bool Empty(const TRect& r) { return r.Width() == 0 || r.Height() == 0; }

}  // namespace

// --- Zoom windows ----------------------------------------------------------------------------------------------

void TGImgFrm::ShowZoomWindow(int camera) {
  TFormZoom* form = zooms_->CurrentForm();
  const int id = zooms_->CurrentId();
  if (form == nullptr || !CommandAllowed("zoom window")) return;
  // The camera is recorded before FitZoomWindows, which picks the windows to fit by their camera.
  zooms_->Current()->cam = camera;
  form->SetCamera(camera, id);
  FitZoomWindows(camera);
  TFormZoom::View* view = form->GetView();
  if (view == nullptr) return;
  if (!view->IsVisible()) {
    const TRect bounds = view->Bounds();
    // Without stored keys: side by side in id order, on the bottom of the first monitor.
    const auto place_first_time = [&] {
      const bool monitor = peers_.screen != nullptr && !peers_.screen->Monitors().empty();
      // With a 320 x 240 window, id 2 and a monitor 1080 high, this gives (320, 840). Without a
      // monitor the top is negative, and the clamping below brings it to 0 if the screen is known.
      view->Move((id - 1) * bounds.Width(), (monitor ? peers_.screen->Monitors()[0].height : 0) - bounds.Height());
    };
    try {
      // The keys are the form's name, "left" or "top", and the id, so each window has a position
      // of its own. A missing key raises ESETException and takes the first-time placement.
      const int left = StrToTruncatedInt(settings_->Get("video", form->Name() + "left" + std::to_string(id)));
      const int top = StrToTruncatedInt(settings_->Get("video", form->Name() + "top" + std::to_string(id)));
      view->Move(left, top);
      form->RequestSize(ZoomMark(id).GetRect().Width(), bounds.Height());
    } catch (const ESETException&) {
      place_first_time();
    } catch (const EConvertError&) {
      // A stored position that is no number counts as none.
      place_first_time();
    }
    view->Show();
  }
  // This runs for a window that was already visible too, and for stored positions from a larger
  // screen: left 1800 with a width of 320 on a screen 1920 wide becomes 1600.
  if (peers_.screen != nullptr) {
    const ScreenInfo::Size screen = peers_.screen->PrimaryScreen();
    const TRect b = view->Bounds();
    int left = b.left;
    int top = b.top;
    if (left < 0) {
      left = 0;
    } else if (left + b.Width() > screen.width) {
      left = screen.width - b.Width();
    }
    if (top < 0) {
      top = 0;
    } else if (top + b.Height() > screen.height) {
      top = screen.height - b.Height();
    }
    view->Move(left, top);
  }
  view->BringToFront();
  // Posted after Show, because PostZoom reads the form's visibility: for a hidden form it would
  // send enabled 0 and clear the camera just assigned.
  PostCurrentZoom();
  TellZoomParts(camera);
}

// Gives every window on this camera the picture's proportion, keeping its width and deriving its
// height. When the settings hold no size, or one that is not positive, 4:3 stands in.
void TGImgFrm::FitZoomWindows(int camera) {
  for (int id = 1; id <= zooms_->Count(); ++id) {
    if (zooms_->Camera(id) != camera) continue;
    int w = 4;
    int h = 3;
    try {
      // The pixel count sits above the low 16 bits: a stored 31457280 is 480 * 65536 and yields
      // 480.
      h = StrToTruncatedInt(CameraProperty(camera, cmIMAGE_HEIGHT_SIZE)) >> 16;
      w = StrToTruncatedInt(CameraProperty(camera, cmIMAGE_WIDTH_SIZE)) >> 16;
    } catch (const EKDSetupException&) {
      w = 4;
      h = 3;
    }
    // A size with no width or height has no proportion.
    if (w <= 0 || h <= 0) {
      w = 4;
      h = 3;
    }
    TFormZoom* form = zooms_->Form(id);
    const int width = form->GetView() != nullptr ? form->GetView()->Bounds().Width() : 0;
    // The height is rounded to the nearest pixel: a window 320 wide on a 640 x 480 picture gets
    // 320 * 480 / 640 = 240. A form without a view counts as 0 wide but still receives the aspect.
    form->SetAspect(static_cast<int>(static_cast<double>(width) * h / w + 0.5),
                    static_cast<float>(w) / static_cast<float>(h));
  }
}

// Close yields the id that the remaining steps need. PostZoom then announces the window as
// disabled and sets its camera to 0.
void TGImgFrm::ZoomWindowClosed(TFormZoom* form) {
  const int id = zooms_->Close(form);
  PostZoom(id);
  // The decoders forget the window's part with its close.
  zoomPartsTold_.erase(id);
  ZoomMark(id).Show(false);
}

void TGImgFrm::OnZoomRemoved(Event& event) {
  const int id = StrToTruncatedInt(event.Get("id"));
  // Ids run from 1 to Count(), and the event's text is checked against that before it is used to
  // look up a form.
  if (id < 1 || id > zooms_->Count()) throw EConvertError("zoom id " + std::to_string(id) + " out of range");
  TFormZoom* form = zooms_->Form(id);
  if (form->IsVisible()) form->Hide();
}

void TGImgFrm::KeepZoomWindowsOnTop() {
  for (int id = 1; id <= zooms_->Count(); ++id) {
    if (TFormZoom::View* view = zooms_->Form(id)->GetView()) view->KeepOnTop();
  }
}

// A mark shows when its window is in use and its camera is on screen: each such window in the
// all-cameras regime, just those of bigCamera_ in the one-camera regime, none otherwise.
void TGImgFrm::UpdateZoomMarks() {
  for (int id = 1; id <= zooms_->Count(); ++id) {
    const bool visible = !zooms_->IsFree(id) && (showRegime_.Get() == kAllCameras ||
                                                 (showRegime_.Get() == kOneCamera && zooms_->Camera(id) == bigCamera_));
    ZoomMark(id).Show(visible);
  }
}

void TGImgFrm::PostZoom(int id) {
  TFormZoom* form = zooms_->Form(id);
  const bool enabled = form->IsVisible();
  // A reference, so the assignment below clears the stored camera. The event has taken the number
  // by then, and a disabling event still names the camera the window was showing.
  int& camera = zooms_->Camera(id);
  Event zoom("kdm_zoom", Event::kDefaultPriority);
  zoom.Set("id", std::to_string(id));
  zoom.Set("enabled", enabled ? "1" : "0");
  zoom.Set("cam", std::to_string(camera));
  if (enabled) {
    const KDZoomInfo& view = zooms_->View(id);
    zoom.Set("zoom", std::to_string(view.zoom));
    zoom.Set("dx", std::to_string(view.dx));
    zoom.Set("dy", std::to_string(view.dy));
  } else {
    camera = 0;
  }
  PostEvent(zoom);
}

void TGImgFrm::PostCurrentZoom() {
  if (zooms_->CurrentId() != 0) PostZoom(zooms_->CurrentId());
}

// --- Zoom arithmetic ---------------------------------------------------------------------------------------------

TRect TGImgFrm::ZoomRegionOf(const KDZoomInfo& view, int width, int height) {
  // A zoom of 0 or less counts as 1, the whole picture, which also keeps the divisions below
  // defined.
  const int zoom = std::max(view.zoom, 1);
  const int w = static_cast<int>(static_cast<double>(width) / zoom + 0.5);
  const int h = static_cast<int>(static_cast<double>(height) / zoom + 0.5);
  const int left = static_cast<int>((width - w) * (50 - view.dx) * 0.01 + 0.5);
  const int top = static_cast<int>((height - h) * (50 - view.dy) * 0.01 + 0.5);
  return {left, top, left + w, top + h};
}

// Besides returning the region it stores it in zooms_, where HitZoomMarker later reads it to find
// the marker under the pointer. A picture without a bitmap gives an empty region.
TRect TGImgFrm::ZoomRegion(int id, const LCommonInfo& picture) {
  const WinBitmap* bitmap = picture.bitmap.GetBitmap();
  const int width = bitmap != nullptr ? bitmap->Width() : 0;
  const int height = bitmap != nullptr ? bitmap->Height() : 0;
  TRect& region = zooms_->Region(id);
  region = ZoomRegionOf(zooms_->View(id), width, height);
  return region;
}

// Takes the region from the zoom frame last kept for this id instead of from the view's zoom and
// offsets. Like ZoomRegion, it leaves the result in zooms_ for hit testing.
TRect TGImgFrm::ZoomFrameRegion(int id, const LCommonInfo& picture) {
  TRect& region = zooms_->Region(id);
  const LCommonInfo& zoom_frame = zoomFrames_[id];
  const WinBitmap* frame_bitmap = zoom_frame.bitmap.GetBitmap();
  const WinBitmap* tile = picture.bitmap.GetBitmap();
  if (frame_bitmap == nullptr || tile == nullptr || tile->Width() == 0 || tile->Height() == 0) {
    region = {};
    return region;
  }
  // Zoom frame coordinates are divided by twice the picture's scale: at scale 1, a frame at left
  // 320 with a width of 320 covers 160 to 320 in the tile's picture. A scale below 1 counts as 1.
  const double s = 2.0 * std::max(picture.bitmap.GetScale(), 1);
  const auto at = [s](int v) { return static_cast<int>(v / s + 0.5); };
  region = {at(zoom_frame.left), at(zoom_frame.top), at(zoom_frame.left + frame_bitmap->Width()),
            at(zoom_frame.top + frame_bitmap->Height())};
  return region;
}

// Brings the current view into range and points the step index at it. The step list must be sorted
// and not empty.
void TGImgFrm::ClampZoom() {
  Zooms::Type* current = zooms_->Current();
  if (current == nullptr) return;
  KDZoomInfo& view = current->view;
  const std::vector<int>& steps = zoomSteps_->steps;
  view.zoom = std::clamp(view.zoom, steps.front(), steps.back());
  // Finds the first step not below the zoom. With steps 1, 2, 4 and 8, a zoom of 3 stays 3 while
  // the index goes to 2, the position of step 4.
  const auto at = std::lower_bound(steps.begin(), steps.end(), view.zoom);
  zoomSteps_->index = static_cast<int>(at - steps.begin());
  view.dx = std::clamp(view.dx, -50, 50);
  view.dy = std::clamp(view.dy, -50, 50);
}

TRect TGImgFrm::BandRectInPicture(const TRect& destination, int w, int h) {
  // The picture size is kept for ZoomFromBand, which runs at button release and has no picture at
  // hand.
  bandPictureWidth_ = w;
  bandPictureHeight_ = h;
  // A destination without area maps nothing.
  if (Empty(destination)) return {};
  // For a 640 x 480 picture shown 320 x 240 at (100, 50), a drag from (200, 150) to (150, 100) is
  // {100, 100, 50, 50} here, doubles to {200, 200, 100, 100} and becomes {100, 100, 200, 200} once
  // its edges are put in order.
  const TRect client{bandStart_.x - destination.left, bandStart_.y - destination.top, currentPos_.x - destination.left,
                     currentPos_.y - destination.top};
  TRect r = ScaleRect(client, static_cast<float>(w) / static_cast<float>(destination.Width()),
                      static_cast<float>(h) / static_cast<float>(destination.Height()));
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  if (r.right >= w) r.right = w - 1;
  if (r.bottom >= h) r.bottom = h - 1;
  return r;
}

// Turns the band into the current window's zoom and offsets. It works on bandRect_ and the picture
// size as DrawBand last left them, and returns false with the view untouched when the band cannot
// be used.
bool TGImgFrm::ZoomFromBand() {
  const TRect& r = bandRect_;
  const int w = bandPictureWidth_;
  const int h = bandPictureHeight_;
  if (r.Width() <= kBandMinimum || r.Height() <= kBandMinimum || w <= 0 || h <= 0) return false;
  const float picture_aspect = static_cast<float>(w) / static_cast<float>(h);
  const float band_aspect = static_cast<float>(r.Width()) / static_cast<float>(r.Height());
  TRect corrected = r;
  // A band narrower than the picture's proportion is widened, a flatter one is heightened, by
  // scaling both edges of that axis. In a 640 x 480 picture {100, 100, 200, 200} has aspect 1, so
  // f is 1.33 and left and right become 133 and 266.
  if (band_aspect < picture_aspect) {
    const float f = picture_aspect / band_aspect;
    corrected.left = static_cast<int>(static_cast<float>(r.left) * f);
    corrected.right = static_cast<int>(static_cast<float>(r.right) * f);
  } else {
    const float f = band_aspect / picture_aspect;
    corrected.top = static_cast<int>(static_cast<float>(r.top) * f);
    corrected.bottom = static_cast<int>(static_cast<float>(r.bottom) * f);
  }
  // A corrected band as wide or as high as the picture leaves no room to place it: no zoom.
  if (w == corrected.Width() || h == corrected.Height() || corrected.Width() == 0) return false;
  zooms_->CurrentSelection() = corrected;
  KDZoomInfo& view = zooms_->CurrentView();
  // The inverse of ZoomRegionOf, with fractions cut off. For that band the corrected width is 133,
  // so zoom is 640 / 133 = 4, dx is 50 - 10000 / 507 = 30 and dy is 50 - 10000 / 380 = 23. A
  // corrected band wider than the picture gives zoom 0, which ClampZoom then brings into range.
  view.zoom = static_cast<int>(static_cast<double>(w) / corrected.Width());
  view.dx = static_cast<int>(50.0 - 100.0 * r.left / (w - corrected.Width()));
  view.dy = static_cast<int>(50.0 - 100.0 * r.top / (h - corrected.Height()));
  ClampZoom();
  return true;
}

// Paints the camera's last archive picture again, so that a changed band or zoom shows without a
// new frame. It returns 0 when nothing is stored or the regime is neither of the two handled.
unsigned TGImgFrm::RepaintStored(int camera) {
  auto& archive = storedPictures_[kArchive];
  const auto found = archive.find(camera);
  if (found == archive.end() || found->second.bitmap.IsEmpty()) return 0;
  LCommonInfo copy = found->second;
  switch (showRegime_.Get()) {
    case kAllCameras:
      return PaintAllCamerasFrame(copy);
    case kOneCamera:
      return PaintOneCameraFrame(copy);
    default:
      return 0;
  }
}

// The common end of every zoom change. Clamping comes first, so the event and the decoders get
// values within range. Just archive tiles are repainted here, from their stored picture.
void TGImgFrm::ApplyZoom() {
  ClampZoom();
  PostCurrentZoom();
  Zooms::Type* current = zooms_->Current();
  if (current == nullptr || current->cam == 0) return;
  TellZoomParts(current->cam);
  if (Source(current->cam).Get() == kArchive) RepaintStored(current->cam);
}

bool TGImgFrm::CurrentZoomVisible() const {
  const TFormZoom* form = zooms_->CurrentForm();
  return zooms_->CurrentId() != 0 && form != nullptr && form->IsVisible();
}

void TGImgFrm::ZoomStep(int flags) {
  if (!CurrentZoomVisible()) return;
  // Step works from the index, which may belong to another window or to a zoom set by a band;
  // clamping first aligns it with the current view.
  ClampZoom();
  KDZoomInfo& view = zooms_->CurrentView();
  if ((flags & 0x10) != 0) view.zoom = zoomSteps_->Step(-1);
  if ((flags & 0x20) != 0) view.zoom = zoomSteps_->Step(+1);
  ApplyZoom();
}

// Bits 1 and 4 move dx up and down by 5, bits 2 and 8 do the same for dy. A larger dx shifts the
// shown part to the left, a larger dy shifts it up. A step past the limit, such as 48 to 53, is
// cut to 50 in ApplyZoom.
void TGImgFrm::ZoomShift(int flags) {
  if (!CurrentZoomVisible()) return;
  KDZoomInfo& view = zooms_->CurrentView();
  if ((flags & 1) != 0 && view.dx < 50) view.dx += 5;
  if ((flags & 4) != 0 && view.dx > -50) view.dx -= 5;
  if ((flags & 2) != 0 && view.dy < 50) view.dy += 5;
  if ((flags & 8) != 0 && view.dy > -50) view.dy -= 5;
  ApplyZoom();
}

// Unlike ZoomShift, the flags here just choose the axis: 1 or 4 takes dx, 2 or 8 takes dy, as
// absolute values. The window need not be visible.
void TGImgFrm::ZoomSetOffsets(int flags, int dx, int dy) {
  if (zooms_->Current() == nullptr) return;
  KDZoomInfo& view = zooms_->CurrentView();
  if ((flags & (1 | 4)) != 0) view.dx = dx;
  if ((flags & (2 | 8)) != 0) view.dy = dy;
  ApplyZoom();
}

// The picture rectangle and the picture size of the tile under the camera, or of the single tile.
TGImgFrm::DRECT& TGImgFrm::PictureTile(int camera) {
  return showRegime_.Get() == kAllCameras ? cameraTiles_[camera] : singleTile_;
}

// Places the zoomed part by where the pointer stands in the tile, not by how far it moved; the
// anchor serves the dead zone alone.
void TGImgFrm::PanZoom() {
  if (!panAnchor_) panAnchor_ = currentPos_;
  if (std::abs(currentPos_.x - panAnchor_->x) <= kPanDeadZone &&
      std::abs(currentPos_.y - panAnchor_->y) <= kPanDeadZone) {
    return;
  }
  const TFormZoom* form = zooms_->CurrentForm();
  if (form == nullptr) return;
  const TRect p = PictureTile(form->GetCamera()).pictureRect;
  if (Empty(p)) return;
  // The position becomes a percentage counted from the tile's centre. In a tile 400 wide starting
  // at 100, a pointer at 400 gives 300 * 100 / 400 - 50 = 25, so dx is set to -25 and the part
  // lies three quarters of the way to the right.
  const int px = (currentPos_.x - p.left) * 100 / p.Width() - 50;
  const int py = (currentPos_.y - p.top) * 100 / p.Height() - 50;
  int flags = 0;
  if (px < 0) flags |= 1;
  if (px > 0) flags |= 4;
  if (py < 0) flags |= 2;
  if (py > 0) flags |= 8;
  ZoomSetOffsets(flags, -px, -py);
  panAnchor_ = currentPos_;
}

// Tests the press point against the zoom markers of the camera under it and makes the first
// visible hit, in id order, the current zoom.
bool TGImgFrm::HitZoomMarker() {
  const int camera = CameraAtPoint(downPos_.x, downPos_.y);
  const DRECT& tile = PictureTile(camera);
  const TRect& p = tile.pictureRect;
  if (Empty(p) || tile.sourceWidth == 0 || tile.sourceHeight == 0) return false;
  for (int id = 1; id <= zooms_->Count(); ++id) {
    if (zooms_->Camera(id) != camera) continue;
    // The region is in picture pixels and the press in client pixels. With a 640 x 480 source in a
    // 320 x 240 tile at (10, 20), region {160, 120, 480, 360} becomes {90, 80, 250, 200}.
    const TRect mark = Moved(ScaleRect(zooms_->Region(id), static_cast<float>(p.Width()) / tile.sourceWidth,
                                       static_cast<float>(p.Height()) / tile.sourceHeight),
                             p.left, p.top);
    if (zooms_->Form(id)->IsVisible() && Inside(mark, downPos_.x, downPos_.y)) {
      zooms_->SetCurrent(id);
      return true;
    }
  }
  return false;
}

// --- Overlays and feeding -------------------------------------------------------------------------------------------

void TGImgFrm::DrawBand(LCommonInfo& picture, int w, int h, const TRect& destination) {
  // Event 3 is the button's release. From then on bandRect_ stays as the last paint left it, and
  // repaints no longer draw the band.
  if (bandCamera_ == 0 || picture.camera != bandCamera_ || lastMouseEvent_ == 3) return;
  bandRect_ = BandRectInPicture(destination, w, h);
  WinBitmap* bitmap = picture.bitmap.GetBitmap();
  if (bitmap == nullptr || Empty(destination)) return;
  bitmap->SelectPen(*bandPen_);
  bitmap->DrawRect(bandRect_);
  // Two more outlines, one pixel to either side diagonally, thicken the line.
  bitmap->DrawRect(Moved(bandRect_, 1, 1));
  bitmap->DrawRect(Moved(bandRect_, -1, -1));
}

// Positions and colours the marker of each zoom window on this picture's camera. The region in
// source pixels is scaled to the destination and moved to its corner.
void TGImgFrm::DrawZoomMarkers(LCommonInfo& picture, const TRect& source, const TRect& destination) {
  if (source.Width() == 0 || source.Height() == 0) return;
  for (int id = 1; id <= zooms_->Count(); ++id) {
    if (zooms_->IsFree(id) || zooms_->Camera(id) != picture.camera) continue;
    ZoomShowRect& mark = ZoomMark(id);
    mark.SetColor(id == zooms_->CurrentId() ? kCurrentMark : kOtherMark);
    // Live tiles in the all-cameras regime whose camera has a save interval follow the zoom
    // frames; others compute the region from the view.
    const bool follows_frames = showRegime_.Get() == kAllCameras && picture.source == kLive &&
                                StrToTruncatedInt(CameraProperty(picture.camera, cmSAVE_INTERVAL)) != 0;
    const TRect region = follows_frames ? ZoomFrameRegion(id, picture) : ZoomRegion(id, picture);
    mark.SetRect(Moved(ScaleRect(region, static_cast<float>(destination.Width()) / source.Width(),
                                 static_cast<float>(destination.Height()) / source.Height()),
                       destination.left, destination.top));
    mark.Show(true);
  }
}

int TGImgFrm::FeedZoomWindows(LCommonInfo& frame) {
  // Archive pictures go to the windows unconditionally. Pictures from other sources do so just
  // when the camera's save interval is 0 and saving is enabled.
  if (frame.source != kArchive) {
    if (StrToTruncatedInt(CameraProperty(frame.camera, cmSAVE_INTERVAL)) != 0) return 0;
    if (StrToTruncatedInt(CameraProperty(frame.camera, cmSAVE_ENABLED)) == 0) return 0;
  }
  return FeedZoomWindowsOneCamera(frame);
}

int TGImgFrm::FeedZoomWindowsOneCamera(LCommonInfo& frame) {
  // A standard camera's live picture: its zoom windows ask the decoders for their parts, and a picture whose
  // windows got them feeds none of those windows.
  const bool coded_live = frame.IsCoded() && frame.source == kLive && !frame.coded.substream;
  if (coded_live) {
    codedPictureSizes_[frame.camera] = {frame.coded.stretch->width, frame.coded.stretch->height};
    TellZoomParts(frame.camera);
  } else if (frame.source == kLive && !frame.IsCoded()) {
    codedPictureSizes_.erase(frame.camera);  // a camera set up anew as one of the maker's
  }
  const bool parts_apart = coded_live && (frame.flags & kFrameZoomParts) != 0;
  int drawn = 0;
  for (int id = 1; id <= zooms_->Count(); ++id) {
    TFormZoom* form = zooms_->Form(id);
    if (zooms_->Camera(id) != frame.camera || !form->IsVisible()) continue;
    // A window is skipped when the frame says the parts come apart and this window's part was told
    // for this camera with a real width. A window without such a part is still drawn from the
    // whole picture.
    if (parts_apart) {
      const auto told = zoomPartsTold_.find(id);
      if (told != zoomPartsTold_.end() && told->second.camera == frame.camera && told->second.width > 0) continue;
    }
    const TRect region = ZoomRegion(id, frame);
    if ((frame.flags & kFrameModeMark) != 0) {
      const LCommonInfo* stored = Stored(frame.source, frame.camera);
      // When the frame shares its bitmap with the stored picture, it gets its own copy before the
      // window draws from it. The pointers differ afterwards, so further windows reuse that copy.
      if (stored != nullptr && stored->bitmap.GetBitmap() == frame.bitmap.GetBitmap()) {
        frame.bitmap = CopyPicture(frame.bitmap);
      }
    }
    drawn += form->Draw(frame.bitmap.GetBitmap(), region) ? 1 : 0;
  }
  return drawn;
}

// Draws a part that a decoder made for one zoom window. A part whose window has since been freed,
// hidden or given to another camera is dropped and 0 returned.
unsigned TGImgFrm::DrawZoomPart(LCommonInfo& frame) {
  const int id = frame.zoom.id;
  if (id < 1 || id > zooms_->Count() || zooms_->IsFree(id) || zooms_->Camera(id) != frame.camera) return 0;
  TFormZoom* form = zooms_->Form(id);
  WinBitmap* part = frame.bitmap.GetBitmap();
  if (!form->IsVisible() || part == nullptr) return 0;
  // Placed and named by the part of the picture it shows (made at the window's former size, it is stretched
  // to its place); a part of another zoom, by its own size until the next frame brings the new one.
  const auto told = zoomPartsTold_.find(id);
  const bool current = told != zoomPartsTold_.end() && told->second.camera == frame.camera &&
                       told->second.region.left == frame.left && told->second.region.top == frame.top;
  return form->DrawPart(part, current ? told->second.region : TRect{0, 0, part->Width(), part->Height()}) ? 1 : 0;
}

// Copies the pixels of r at their own size into a new 24-bit bitmap. Scale and reduction go along,
// since region arithmetic such as ZoomFrameRegion's reads the scale from the bitmap.
KdBitmap TGImgFrm::CopyPictureRegion(const KdBitmap& source, const TRect& r) {
  KdBitmap copy(r.Width(), r.Height(), 24);
  copy.SetScale(source.GetScale());
  copy.SetReduction(source.GetReduction());
  if (WinBitmap* target = copy.GetBitmap(); target != nullptr && source.GetBitmap() != nullptr) {
    target->StretchDraw(*source.GetBitmap(), TRect{0, 0, r.Width(), r.Height()}, r, 1);
  }
  return copy;
}

KdBitmap TGImgFrm::CopyPicture(const KdBitmap& source) {
  const WinBitmap* bitmap = source.GetBitmap();
  return CopyPictureRegion(
      source, TRect{0, 0, bitmap != nullptr ? bitmap->Width() : 0, bitmap != nullptr ? bitmap->Height() : 0});
}

// --- Gestures ------------------------------------------------------------------------------------------------------

void TGImgFrm::GestureDown(int button, int x, int y) {
  lastMouseEvent_ = 1;
  // Modes: 0 nothing, 1 drawing a band, 2 panning a zoom marker, 3 dragging a tile. A press with
  // another button, or one too soon after the last accepted press, stays at 0.
  mouseMode_ = 0;
  lastButton_ = button;
  downPos_ = previousPos_ = currentPos_ = {x, y};
  const std::int64_t now = clock_.TickNow().count();
  if (button == kLeftButton && now - lastDownTick_ > kDownDebounceMs) {
    lastDownTick_ = now;
    selectedCamera_ = CameraAtPoint(x, y);
    if (selectedCamera_ != 0) {
      for (CameraSelectRole* peer : {peers_.selectSettings, peers_.selectSettings2, peers_.selectTree}) {
        if (peer != nullptr) peer->SelectCamera(selectedCamera_);
      }
    }
    // A marker under the pointer wins over a new band, so pressing on it pans that zoom.
    if (HitZoomMarker()) {
      mouseMode_ = 2;
    } else {
      const bool single_sensor_zoomed = selectedCamera_ != 0 && zooms_->IsCameraShown(selectedCamera_) &&
                                        settings_->GetCamera(selectedCamera_).model == CAMERA_MODEL{8};
      if (!single_sensor_zoomed) StartBand();
    }
  }
  trackLeave_ = mouseMode_ != 0;
}

// Opens a zoom for the band to fill. Open returning 0 means there is none to be had, and the
// gesture stays without a mode. zoomOpened_ stays false until the band succeeds, which tells
// CancelBand to release that zoom.
void TGImgFrm::StartBand() {
  bandCamera_ = showRegime_.Get() == kAllCameras ? CameraAtPoint(currentPos_.x, currentPos_.y) : bigCamera_;
  if (bandCamera_ > 0 && zooms_->Open() != 0) {
    bandStart_ = currentPos_;
    zoomOpened_ = false;
    mouseMode_ = 1;
  } else {
    bandCamera_ = 0;
  }
}

void TGImgFrm::GestureMove(int x, int y) {
  lastMouseEvent_ = 2;
  previousPos_ = currentPos_;
  currentPos_ = {x, y};
  if (trackLeave_ && !Inside(view_.VideoClientRect(), x, y)) {
    // The pointer is held by the window while a button is down; leaving its rectangle is the leave.
    trackLeave_ = false;
    GestureLeave();
    return;
  }
  if (showRegime_.Get() == kAllCameras && mouseMode_ == 1) {
    const int place = PlaceAt(x, y);
    // A band pulled into another tile's place turns into a tile drag. CancelBand gives the opened
    // zoom back first, and the switch below handles this same move as a drag already.
    if (place != 0 && place != cameraPlaces_[selectedCamera_]) {
      CancelBand();
      if (dragView_ != nullptr) dragView_->ShowDragIcon(true);
      mouseMode_ = 3;
    }
  }
  switch (mouseMode_) {
    case 1:
      RepaintBandTile();
      break;
    case 2:
      PanZoom();
      break;
    case 3:
      if (dragView_ != nullptr) dragView_->MoveDragIcon(x, y);
      dropTarget_.Set(PlaceAt(x, y));
      break;
    default:
      PointerMovedInFullScreen();
      break;
  }
}

void TGImgFrm::RepaintBandTile() {
  if (bandCamera_ != 0 && Source(bandCamera_).Get() == kArchive) RepaintStored(bandCamera_);
}

void TGImgFrm::GestureUp(int button, int x, int y) {
  // Set before FinishBand, so the repaint it triggers leaves the band out.
  lastMouseEvent_ = 3;
  lastButton_ = button;
  previousPos_ = currentPos_;
  currentPos_ = {x, y};
  if (button == kLeftButton) {
    if (mouseMode_ == 1) FinishBand();
    if (mouseMode_ == 3) DropTile();
  }
  mouseMode_ = 0;
  trackLeave_ = false;
}

void TGImgFrm::GestureLeave() {
  if (mouseMode_ == 1) CancelBand();
  if (mouseMode_ == 3) EndTileDrag();
}

// The band must exceed the minimum on both axes twice: here in client pixels, then in picture
// pixels inside ZoomFromBand.
void TGImgFrm::FinishBand() {
  if (bandCamera_ != 0 && std::abs(bandStart_.x - currentPos_.x) > kBandMinimum &&
      std::abs(bandStart_.y - currentPos_.y) > kBandMinimum && ZoomFromBand()) {
    const int camera = bandCamera_;
    ShowZoomWindow(camera);
    // Set before the CancelBand at the end, which would otherwise release the new zoom.
    zoomOpened_ = true;
    if (Source(camera).Get() == kArchive) {
      const LCommonInfo* stored = Stored(kArchive, camera);
      if (stored != nullptr && !stored->bitmap.IsEmpty()) {
        const LCommonInfo picture = *stored;
        // The new window is filled from the stored archive picture at once instead of waiting for
        // a frame.
        zooms_->CurrentForm()->Draw(picture.bitmap.GetBitmap(), ZoomRegion(zooms_->CurrentId(), picture));
        RepaintStored(camera);
      }
    }
  }
  CancelBand();
}

void TGImgFrm::CancelBand() {
  if (!zoomOpened_ && zooms_->CurrentId() != 0) zooms_->Release();
  bandCamera_ = 0;
}

void TGImgFrm::MouseWheel(bool up, int x, int y) {
  const std::int64_t now = clock_.TickNow().count();
  // Wheel events closer together than the interval are dropped. Dropped ones do not move the tick,
  // so a steady stream still gets through at that pace.
  if (now - lastWheelTick_ <= kWheelIntervalMs) return;
  lastWheelTick_ = now;
  if (CurrentZoomVisible()) {
    // Wheel up takes the previous entry of the step list, wheel down the next one.
    ZoomStep(up ? 0x10 : 0x20);
  } else if (CameraAtPoint(x, y) != 0) {
    ToggleShowRegime();
  }
}

// --- Tile drag and camera drop ------------------------------------------------------------------------------------

void TGImgFrm::WritePlace(int camera, int place) {
  if (placeWriter_) {
    placeWriter_(camera, place);
  } else {
    settings_->SetCameraProperty(camera, cmVIDEO_ALL_PLACE, std::to_string(place));
  }
}

// Moves a camera to a place and, when target is not 0, the camera found there to the freed place.
// Dropping camera 3 from place 1 onto camera 5 at place 2 writes 5 to place 1, then 3 to place 2.
// It returns false when the command is not allowed or a write is refused.
bool TGImgFrm::PlaceCamera(int camera, int place, int target) {
  if (!CommandAllowed("camera place")) return false;
  const int old_place = cameraPlaces_[camera];
  const std::map<int, int> places_before = cameraPlaces_;
  const auto tiles_before = cameraTiles_;
  bool target_written = false;
  try {
    if (target != 0) {
      cameraTiles_[target].tileRect = placeRects_[old_place];
      cameraPlaces_[target] = old_place;
      WritePlace(target, old_place);
      target_written = true;
    }
    cameraTiles_[camera].tileRect = placeRects_[place];
    cameraPlaces_[camera] = place;
    WritePlace(camera, place);
    return true;
  } catch (const ESETException& e) {
    // A refused write puts both cameras back, in memory and in the settings.
    cameraPlaces_ = places_before;
    cameraTiles_ = tiles_before;
    if (target_written) {
      try {
        // If the second write failed, the target's first one has already reached the settings, so
        // it is written back to the place it came from.
        WritePlace(target, place);
      } catch (const ESETException&) {
        // The first write of that value succeeded; its undo is logged with the refusal below.
      }
    }
    PostPrintMessage("[GImageForm] camera " + std::to_string(camera) + " stays at place " + std::to_string(old_place) +
                     ": " + e.what());
    return false;
  }
}

// The area is refilled just after a successful move. The title panels are updated and the drag
// ended in either case, so a refused drop leaves no icon or frame behind.
void TGImgFrm::DropTile() {
  const int camera = selectedCamera_;
  const int place = PlaceAt(currentPos_.x, currentPos_.y);
  if (camera != 0 && place != 0 && place != cameraPlaces_[camera] &&
      PlaceCamera(camera, place, CameraAtPoint(currentPos_.x, currentPos_.y))) {
    FillArea(videoArea_);
  }
  UpdateAllTitlePanels();
  EndTileDrag();
}

void TGImgFrm::EndTileDrag() {
  dropTarget_.Set(0);
  if (dragView_ != nullptr) dragView_->ShowDragIcon(false);
}

// Place 0 hides the drop frame. Otherwise the frame surrounds the place, and the flag says whether
// no camera is under the pointer.
void TGImgFrm::DropTargetChanged(GProperty<TGImgFrm, int>& p) {
  if (dragView_ == nullptr) return;
  if (p.Get() == 0) {
    dragView_->ShowDropFrame({}, false);
    return;
  }
  dragView_->ShowDropFrame(placeRects_[p.Get()], CameraAtPoint(currentPos_.x, currentPos_.y) == 0);
}

// A drop is accepted in the all-cameras regime alone, for a valid camera, over a place, and not on
// the camera's own tile.
bool TGImgFrm::CameraDragOver(int camera, int x, int y) {
  return showRegime_.Get() == kAllCameras && ValidCamera(camera) && camera != CameraAtPoint(x, y) &&
         PlaceAtPoint(x, y) != 0;
}

void TGImgFrm::CameraDragDrop(int camera, int x, int y) {
  // The drop repeats the drag-over test at its own point, as the pointer or the regime may have
  // changed since the last drag-over.
  if (!CameraDragOver(camera, x, y)) return;
  PlaceCamera(camera, PlaceAtPoint(x, y), CameraAtPoint(x, y));
  FillArea(videoArea_);
  UpdateAllTitlePanels();
  FormPaint();
}

}  // namespace kd
