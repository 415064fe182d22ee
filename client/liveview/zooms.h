#pragma once

// The four floating zoom windows of the live view, their registry and the marks that frame what each looks
// at on its tile. All headless: the Qt window target hands each piece the view it draws through.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/core/frame_records.h"
#include "client/liveview/g_img_frm.h"
#include "foundation/gdi_objects.h"
#include "foundation/rect.h"

namespace kd {

class WinBitmap;

// One floating zoom window: an enlarged region of one camera's picture. It never fetches pictures; the
// main window pushes them in. GUI thread only.
class TFormZoom {
 public:
  // What the window does to its widget. Bounds are the frame's, on the screen; the client rectangle is
  // (0, 0, client width, client height).
  class View {
   public:
    virtual ~View() = default;
    virtual WindowCanvas& Canvas() = 0;
    virtual ColorRef WindowColour() = 0;
    // Fills and invalidates the rectangle of the client area.
    virtual void FillRect(const TRect& rect, ColorRef colour) = 0;
    virtual void Invalidate(const TRect& rect) = 0;
    virtual void SetCaption(const std::u16string& caption) = 0;
    virtual bool IsVisible() = 0;
    virtual void Show() = 0;
    // Hides the window; the widget's hide calls FormHide.
    virtual void Hide() = 0;
    virtual void BringToFront() = 0;
    virtual void KeepOnTop() = 0;
    virtual TRect Bounds() = 0;
    virtual void Move(int left, int top) = 0;
    // Gives the frame that outer size as it stands; the resize rule has been applied.
    virtual void Resize(int width, int height) = 0;
    virtual TRect ClientRect() = 0;
  };

  static constexpr int kMaxWidth = 600;
  static constexpr int kMaxHeight = 400;

  TFormZoom(TGImgFrm* owner, int number, KDSetup* settings, KdLanguage* language, GDDraw* ddraw);
  TFormZoom(const TFormZoom&) = delete;
  TFormZoom& operator=(const TFormZoom&) = delete;

  // The widget of the window; null leaves the window hidden and drawing nothing.
  void SetView(View* view);
  View* GetView() const { return view_; }
  // "FormZoom", then "FormZoom_1" … for the windows made after the first.
  const std::string& Name() const { return name_; }
  int Number() const { return number_; }

  void SetCamera(int camera, int zoom_number);
  int GetCamera() const { return camera_; }
  void SetAspect(int client_height, float aspect);
  float Aspect() const { return aspect_; }
  bool Draw(WinBitmap* bitmap, const TRect& source);
  // A part made at the size shown: the whole bitmap, placed and named as `region` of the picture would be.
  bool DrawPart(WinBitmap* bitmap, const TRect& region);
  bool DrawWhole(WinBitmap* bitmap);
  const TRect& LastTarget() const { return lastTarget_; }
  const std::u16string& Caption() const { return caption_; }

  // Asks for an outer size through the resize rule; false when the rule refuses it and nothing changes.
  bool RequestSize(int width, int height);
  bool IsVisible() const { return view_ != nullptr && view_->IsVisible(); }
  void Hide();

  // The resize rule: the asked size limited to the maxima, the width following the height at the aspect.
  // False refuses the size.
  static bool CanResize(int& width, int& height, int border_width, int border_height, float aspect);

  // Widget events.
  void FormActivate();
  void FormHide();

 private:
  // `source` of the bitmap, drawn where `region` of the picture goes and named by the region's size.
  bool DrawPlaced(WinBitmap* bitmap, const TRect& source, const TRect& region);

  TGImgFrm* owner_;
  int number_;
  TRect lastTarget_;
  GDDraw* ddraw_;
  KDSetup* settings_;
  KdLanguage* language_;
  int camera_ = 0;
  int zoomNumber_ = 0;
  float aspect_ = 4.0f / 3.0f;
  std::u16string baseCaption_;
  std::u16string caption_;
  std::u16string nextCaption_;  // the caption being made, kept for its room
  std::string name_;
  View* view_ = nullptr;
};

// Owns the zoom windows, ids 1 to count; hands out free ids and keeps the current one. An id is open while
// it is not free; closing leaves the current id as it is.
class TGImgFrm::Zooms {
 public:
  // One id's state: its camera (0 none), its view (zoom, dx, dy), its window, the band as corrected and the
  // region last shown, both in picture pixels.
  struct Type {
    int cam = 0;
    KDZoomInfo view;
    TFormZoom* form = nullptr;
    TRect selection;
    TRect region;
  };

  Zooms(TGImgFrm* owner, int count, KDSetup* settings, KdLanguage* language);
  ~Zooms();
  Zooms(const Zooms&) = delete;
  Zooms& operator=(const Zooms&) = delete;

  int Count() const { return static_cast<int>(entries_.size()); }
  int Open();
  int Close(TFormZoom* form);
  void SetCurrent(int id);
  int CurrentId() const { return currentId_; }
  Type* Current() const { return current_; }
  TFormZoom* CurrentForm() const { return current_ != nullptr ? current_->form : nullptr; }
  TRect& CurrentSelection() { return current_->selection; }
  KDZoomInfo& CurrentView() { return current_->view; }
  int& Camera(int id);
  KDZoomInfo& View(int id);
  TFormZoom* Form(int id);
  TRect& Region(int id);
  bool IsCameraShown(int camera) const;
  bool IsFree(int id) const { return freeIds_.count(id) != 0; }
  // Puts the current id straight back (a band that opened nothing) and clears the current id.
  void Release();

 private:
  Type& Entry(int id);

  TGImgFrm* owner_;
  int currentId_ = 0;
  Type* current_ = nullptr;
  std::map<int, Type> entries_;
  std::set<int> freeIds_;
  std::vector<std::unique_ptr<TFormZoom>> forms_;
};

// The frame of four thin edge widgets over a tile around the region an open zoom window shows. Touches its
// widgets only when something changed.
class TGImgFrm::ZoomShowRect {
 public:
  // The four edge widgets: 0 left, 1 top, 2 right, 3 bottom.
  class View {
   public:
    virtual ~View() = default;
    virtual void PlaceEdge(int edge, const TRect& rect) = 0;
    virtual void ShowEdges(bool visible) = 0;
    virtual void ColourEdges(ColorRef colour) = 0;
  };

  explicit ZoomShowRect(TGImgFrm* owner);
  void SetView(View* view);

  void SetRect(const TRect& rect);
  TRect GetRect() const { return rect_; }
  void Show(bool visible);
  bool Visible() const { return visible_; }
  void SetColor(ColorRef colour);
  ColorRef Color() const { return color_; }
  TRect ClampRect(TRect rect) const;

 private:
  void Layout();

  TGImgFrm* owner_;
  const int thickness_ = 1;
  TRect rect_;
  bool visible_ = false;
  ColorRef color_ = 0;
  View* view_ = nullptr;
};

// The zoom factors the wheel and keys step through.
struct TGImgFrm::ZOOM_OBJ {
  int index = 0;
  std::vector<int> steps{5, 6, 7, 8, 9, 10, 12, 15, 20, 30, 48};
  // A negative direction moves to the next larger factor; the index stops at both ends.
  int Step(int direction);
};

}  // namespace kd
