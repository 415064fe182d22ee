/*
 * Keeps the state of the floating zoom windows without touching a widget. Zooms owns the forms,
 * gives out ids from 1 and remembers the current one. A form receives bitmaps, draws them through
 * its View and sizes its window by CanResize, while ZoomShowRect places the frame on the tile and
 * ZOOM_OBJ walks the zoom factors. SetCamera must give a form its zoom number before activation
 * can select it; hiding comes back through FormHide, which saves the place and tells the owner.
 * State is kept even while no view is attached.
 */
#include "client/liveview/zooms.h"

#include <algorithm>
#include <cstdio>

#include "client/core/window_helpers.h"
#include "foundation/kdexception.h"
#include "foundation/win_bitmap.h"
#include "localisation/kd_language.h"
#include "settings/kd_setup.h"

namespace kd {

namespace {

constexpr char kTooBig[] = "number of zoom id is too big";

}  // namespace

// --- TFormZoom -------------------------------------------------------------------------------------------------

TFormZoom::TFormZoom(TGImgFrm* owner, int number, KDSetup* settings, KdLanguage* language, GDDraw* ddraw)
    : owner_(owner),
      number_(number),
      ddraw_(ddraw),
      settings_(settings),
      language_(language),
      // The names a repeated form gets, so the stored keys keep their names.
      name_(number <= 1 ? "FormZoom" : "FormZoom_" + std::to_string(number - 1)) {}

// The height decides the final size. With a border of 10x30 and the aspect 4:3, the first request
// asks for a width of 330, which the rule replaces from the present height; the second asks for a
// height of 310 and gets 280 * 4 / 3 + 10 = 383 as width.
void TFormZoom::SetView(View* view) {
  view_ = view;
  if (view_ == nullptr) return;
  // Width first, then height, each through the rule.
  const TRect bounds = view_->Bounds();
  const TRect client = view_->ClientRect();
  RequestSize(320 + bounds.Width() - client.Width(), view_->Bounds().Height());
  RequestSize(view_->Bounds().Width(), 280 + bounds.Height() - client.Height());
}

bool TFormZoom::RequestSize(int width, int height) {
  if (view_ == nullptr) return false;
  const TRect bounds = view_->Bounds();
  const TRect client = view_->ClientRect();
  if (!CanResize(width, height, bounds.Width() - client.Width(), bounds.Height() - client.Height(), aspect_)) {
    return false;
  }
  view_->Resize(width, height);
  return true;
}

// Restarts the caption without a picture size; the next successful draw appends one. The zoom
// number kept here is the id that FormActivate selects.
void TFormZoom::SetCamera(int camera, int zoom_number) {
  camera_ = camera;
  zoomNumber_ = zoom_number;
  const std::u16string word = language_ != nullptr ? language_->Translate(u"Camera") : u"Camera";
  baseCaption_ = word + u" " + ToWideChar(std::to_string(camera));
  caption_ = baseCaption_;
  if (view_ != nullptr) view_->SetCaption(caption_);
}

void TFormZoom::SetAspect(int client_height, float aspect) {
  aspect_ = aspect;
  if (view_ == nullptr) return;
  const TRect bounds = view_->Bounds();
  RequestSize(bounds.Width(), client_height + bounds.Height() - view_->ClientRect().Height());
}

// Both sizes are outer sizes and are changed in place, even when the answer is false. The asked
// width matters only for the refusal; the resulting width comes from the height. With a border of
// 10x30 and 4:3, a request of 510x330 becomes 410x330.
bool TFormZoom::CanResize(int& width, int& height, int border_width, int border_height, float aspect) {
  width = std::min(width, kMaxWidth);
  height = std::min(height, kMaxHeight);
  if (width <= border_width || height <= border_height) return false;
  width = static_cast<int>(static_cast<float>(height - border_height) * aspect + static_cast<float>(border_width));
  return true;
}

bool TFormZoom::Draw(WinBitmap* bitmap, const TRect& source) { return DrawPlaced(bitmap, source, source); }

// The region gives the shape and the caption, and the bitmap is read in full because it holds that
// part alone.
bool TFormZoom::DrawPart(WinBitmap* bitmap, const TRect& region) {
  if (bitmap == nullptr) return false;
  return DrawPlaced(bitmap, TRect{0, 0, bitmap->Width(), bitmap->Height()}, region);
}

bool TFormZoom::DrawPlaced(WinBitmap* bitmap, const TRect& source, const TRect& region) {
  if (bitmap == nullptr) return false;
  const TRect area = view_ != nullptr ? view_->ClientRect() : TRect{};
  const TRect target = FitRect(0, TRect{0, 0, region.Width(), region.Height()}, area);
  // The picture is about to cover another area than last time, so the window is cleared first;
  // otherwise strips of the old picture would stay beside the new one. The frame's size is used,
  // which covers the smaller client area too.
  if (view_ != nullptr && !(target == lastTarget_)) {
    const TRect bounds = view_->Bounds();
    view_->FillRect(TRect{0, 0, bounds.Width(), bounds.Height()}, view_->WindowColour());
  }
  bool drawn = false;
  if (view_ != nullptr) {
    // No DirectDraw here: the picture always goes through the window's canvas.
    drawn = bitmap->StretchDraw(view_->Canvas(), target, source, kStretchHalftone);
    view_->Invalidate(target);
  }
  lastTarget_ = target;
  if (drawn) {
    // Made in a kept string and handed on only when it changed: a stream of frames allocates nothing.
    char size[32];
    // The size named is the region's, not that of the window: a 160x120 region of camera 3 gives
    // "Camera 3 160x120" when the word is untranslated.
    std::snprintf(size, sizeof size, " %dx%d", region.Width(), region.Height());
    nextCaption_.assign(baseCaption_);
    AppendWideChar(nextCaption_, size);
    if (nextCaption_ != caption_) {
      // The swap keeps both buffers alive, so the next frame's caption is built in the old one.
      caption_.swap(nextCaption_);
      view_->SetCaption(caption_);
    }
  }
  return drawn;
}

bool TFormZoom::DrawWhole(WinBitmap* bitmap) {
  if (bitmap == nullptr) return false;
  return Draw(bitmap, TRect{0, 0, bitmap->Width(), bitmap->Height()});
}

void TFormZoom::Hide() {
  if (view_ != nullptr) view_->Hide();
}

// Needs an earlier SetCamera: until then the number is 0, which SetCurrent refuses with an
// exception.
void TFormZoom::FormActivate() { owner_->GetZooms().SetCurrent(zoomNumber_); }

void TFormZoom::FormHide() {
  const TRect bounds = view_ != nullptr ? view_->Bounds() : TRect{};
  // The key holds the name and the number: the second window stores its left side under
  // "FormZoom_1left2". Without a view the place is stored as 0, 0.
  settings_->Put("video", name_ + "left" + std::to_string(number_), std::to_string(bounds.left), true);
  settings_->Put("video", name_ + "top" + std::to_string(number_), std::to_string(bounds.top), true);
  owner_->ZoomWindowClosed(this);
}

// --- Zooms -----------------------------------------------------------------------------------------------------

TGImgFrm::Zooms::Zooms(TGImgFrm* owner, int count, KDSetup* settings, KdLanguage* language) : owner_(owner) {
  for (int id = 1; id <= count; ++id) {
    forms_.push_back(std::make_unique<TFormZoom>(owner, id, settings, language, owner->GetDDraw()));
    // The map never moves its entries, so current_ and the references handed out stay valid while
    // other ids change.
    entries_[id].form = forms_.back().get();
    freeIds_.insert(id);
  }
}

TGImgFrm::Zooms::~Zooms() {
  forms_.clear();
  freeIds_.clear();
  entries_.clear();
}

TGImgFrm::Zooms::Type& TGImgFrm::Zooms::Entry(int id) {
  // The check must come before the lookup, since operator[] would create an entry for an unknown
  // id and so raise Count().
  if (id < 1 || id > Count()) throw EKDException(kTooBig, 0);
  return entries_[id];
}

// Takes the lowest free id and makes it current. When none is free it returns 0 and clears the
// current id, so CurrentForm() gives null afterwards.
int TGImgFrm::Zooms::Open() {
  if (freeIds_.empty()) {
    currentId_ = 0;
    current_ = nullptr;
    return 0;
  }
  const int id = *freeIds_.begin();
  freeIds_.erase(freeIds_.begin());
  currentId_ = id;
  current_ = &entries_[id];
  return id;
}

// Finds the id by the form's address. Closing the same form twice does no harm, as the free ids
// are a set; a form from elsewhere throws.
int TGImgFrm::Zooms::Close(TFormZoom* form) {
  for (auto& [id, entry] : entries_) {
    if (entry.form != form) continue;
    freeIds_.insert(id);
    return id;
  }
  throw EKDException("TGImgFrm::Zooms::Close(TFormZoom* form)", 0);
}

void TGImgFrm::Zooms::Release() {
  if (currentId_ != 0) freeIds_.insert(currentId_);
  currentId_ = 0;
  current_ = nullptr;
}

// Entry throws before anything is assigned, so a bad id leaves the current one in place. Selecting
// does not take the id out of the free set.
void TGImgFrm::Zooms::SetCurrent(int id) {
  Type& entry = Entry(id);
  currentId_ = id;
  current_ = &entry;
}

// Returns a reference, so callers set the camera through it.
int& TGImgFrm::Zooms::Camera(int id) { return Entry(id).cam; }

KDZoomInfo& TGImgFrm::Zooms::View(int id) { return Entry(id).view; }

TFormZoom* TGImgFrm::Zooms::Form(int id) { return Entry(id).form; }

TRect& TGImgFrm::Zooms::Region(int id) { return Entry(id).region; }

// Only the camera numbers count here, not whether an id is free: a closed id still answers until
// its camera is reset.
bool TGImgFrm::Zooms::IsCameraShown(int camera) const {
  return std::any_of(entries_.begin(), entries_.end(), [camera](const auto& e) { return e.second.cam == camera; });
}

// --- ZoomShowRect ------------------------------------------------------------------------------------------------

TGImgFrm::ZoomShowRect::ZoomShowRect(TGImgFrm* owner) : owner_(owner) {}

void TGImgFrm::ZoomShowRect::SetView(View* view) {
  view_ = view;
  if (view_ == nullptr) return;
  view_->ColourEdges(Rgb(0, 128, 0));
  view_->ShowEdges(false);
}

// Room for the edge thickness is left at the right and bottom. In a client area 320 wide, a right
// side of 320 becomes 318, so the edge fills the column at 318.
TRect TGImgFrm::ZoomShowRect::ClampRect(TRect rect) const {
  const TRect client = owner_->WindowView().VideoClientRect();
  rect.left = std::max(rect.left, 0);
  rect.top = std::max(rect.top, 0);
  if (client.Width() - 1 < rect.right + thickness_) rect.right = client.Width() - thickness_ - 1;
  if (client.Height() - 1 < rect.bottom + thickness_) rect.bottom = client.Height() - thickness_ - 1;
  return rect;
}

void TGImgFrm::ZoomShowRect::SetRect(const TRect& rect) {
  // The comparison uses the clamped rectangle, so moves beyond the border that clamp to the same
  // place cause no widget work.
  const TRect clamped = ClampRect(rect);
  if (clamped == rect_) return;
  rect_ = clamped;
  Layout();
}

void TGImgFrm::ZoomShowRect::Layout() {
  if (view_ == nullptr) return;
  const TRect& r = rect_;
  // The left and top edges lie inside the rectangle, the right and bottom ones just outside it,
  // which is the room ClampRect keeps free.
  view_->PlaceEdge(0, TRect{r.left, r.top, r.left + thickness_, r.bottom});
  view_->PlaceEdge(1, TRect{r.left, r.top, r.right, r.top + thickness_});
  view_->PlaceEdge(2, TRect{r.right, r.top, r.right + thickness_, r.bottom});
  view_->PlaceEdge(3, TRect{r.left, r.bottom, r.right, r.bottom + thickness_});
}

void TGImgFrm::ZoomShowRect::Show(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (view_ != nullptr) view_->ShowEdges(visible);
}

void TGImgFrm::ZoomShowRect::SetColor(ColorRef colour) {
  if (colour == color_) return;
  color_ = colour;
  if (view_ != nullptr) view_->ColourEdges(colour);
}

// --- ZOOM_OBJ ----------------------------------------------------------------------------------------------------

int TGImgFrm::ZOOM_OBJ::Step(int direction) {
  // From index 0 a step of -1 goes from 5 to 6, and a step of +1 goes back to 5. Direction 0
  // counts as positive, and at 48 a further negative step returns 48 again.
  if (direction < 0) {
    if (index + 1 < static_cast<int>(steps.size())) ++index;
  } else if (index > 0) {
    --index;
  }
  return steps[static_cast<std::size_t>(index)];
}

}  // namespace kd
