#pragma once

// What the zoom tests stand on beside the live-view rig: a main window made with the screen and the camera
// choosers the test gives, four zoom windows over real canvases, four marks and the drag widgets, each
// recording what the window asks of it.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "adapters/paint/image_canvas.h"
#include "client/core/screen_info.h"
#include "client/liveview/tests/liveview_rig.h"
#include "client/liveview/zooms.h"

namespace kd::testing {

// A zoom window's widget with a frame of the given border around its client area.
class RecordingZoomView : public TFormZoom::View {
 public:
  RecordingZoomView(TFormZoom& form, int border_width, int border_height);

  WindowCanvas& Canvas() override { return canvas; }
  ColorRef WindowColour() override { return colour; }
  void FillRect(const TRect& rect, ColorRef fill) override;
  void Invalidate(const TRect& rect) override { drawn.push_back(rect); }
  void SetCaption(const std::u16string& text) override { caption = text; }
  bool IsVisible() override { return visible; }
  void Show() override { visible = true; }
  void Hide() override;
  void BringToFront() override { ++raised; }
  void KeepOnTop() override { ++kept_on_top; }
  TRect Bounds() override { return {left, top, left + width, top + height}; }
  void Move(int x, int y) override {
    left = x;
    top = y;
  }
  void Resize(int w, int h) override;
  TRect ClientRect() override { return {0, 0, width - border_width, height - border_height}; }

  TFormZoom& form;
  int border_width;
  int border_height;
  ImageCanvas canvas{1, 1};
  ColorRef colour = Rgb(236, 233, 216);
  bool visible = false;
  int left = 600;
  int top = 680;
  int width = 389;
  int height = 291;
  int raised = 0;
  int kept_on_top = 0;
  std::u16string caption;
  std::vector<TRect> fills;
  std::vector<TRect> drawn;
};

class RecordingMarkView : public TGImgFrm::ZoomShowRect::View {
 public:
  void PlaceEdge(int edge, const TRect& rect) override {
    edges[static_cast<std::size_t>(edge)] = rect;
    ++touches;
  }
  void ShowEdges(bool shown) override {
    visible = shown;
    ++touches;
  }
  void ColourEdges(ColorRef c) override {
    colour = c;
    ++touches;
  }
  std::array<TRect, 4> edges{};
  bool visible = false;
  ColorRef colour = 0;
  int touches = 0;
};

class RecordingDragView : public TGImgFrm::DragView {
 public:
  void ShowDragIcon(bool shown) override { icon_visible = shown; }
  void MoveDragIcon(int x, int y) override { icon = {x, y}; }
  void ShowDropFrame(const TRect& rect, bool shown) override {
    frame = rect;
    frame_visible = shown;
  }
  bool icon_visible = false;
  TGImgFrm::TPoint icon;
  TRect frame;
  bool frame_visible = false;
};

class FixedScreen : public ScreenInfo {
 public:
  Size Desktop() const override { return primary; }
  Size PrimaryScreen() const override { return primary; }
  std::vector<Size> Monitors() const override { return std::vector<Size>(static_cast<std::size_t>(monitors), primary); }
  Size primary{1280, 1024};
  int monitors = 1;
};

class RecordingSelect : public CameraSelectRole {
 public:
  void SelectCamera(int camera) override { cameras.push_back(camera); }
  std::vector<int> cameras;
};

class ZoomRig {
 public:
  // Cameras get places 1 … n unless `extra_ini` says otherwise; template "2x2" unless it says otherwise.
  explicit ZoomRig(int cameras, const std::string& extra_ini = "", int width = 800, int height = 600);
  ~ZoomRig();

  TGImgFrm& Make();
  TGImgFrm& Window() { return *window_; }
  TFormZoom& Form(int id) { return *window_->GetZooms().Form(id); }
  RecordingZoomView& ZoomView(int id) { return *zoom_views_.at(static_cast<std::size_t>(id - 1)); }
  RecordingMarkView& Mark(int id) { return marks_.at(static_cast<std::size_t>(id - 1)); }

  // Shows a live frame of the camera now, as the refresh tick would.
  unsigned Show(const FrameSpec& spec);
  // A left press, a move and a release, each step after the debounce time.
  void Drag(int x0, int y0, int x1, int y1);
  std::vector<Event> Zooms() { return base.Take("kdm_zoom"); }

  LiveviewRig base;
  FixedScreen screen;
  RecordingSelect select;
  RecordingDragView drag;
  int border_width = 0;
  int border_height = 0;

 private:
  std::unique_ptr<TGImgFrm> window_;
  std::vector<std::unique_ptr<RecordingZoomView>> zoom_views_;
  std::array<RecordingMarkView, 4> marks_{};
};

}  // namespace kd::testing
