#pragma once

#include <QObject>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "adapters/display/display_surface.h"
#include "client/core/screen_info.h"
#include "client/liveview/g_img_frm.h"
#include "client/liveview/zooms.h"

class QLabel;

namespace kd {

// One floating zoom window: a tool window that stays on top, its client area a display surface with its own
// canvas. Its activation, hiding, keys and wheel go to the main window's core.
class FormZoomWindow : public QWidget, public TFormZoom::View {
 public:
  // `video` is the main window's video widget, whose coordinates the wheel's position is given in.
  FormZoomWindow(TFormZoom& form, TGImgFrm& core, QWidget* video);

  DisplaySurface& Surface() { return *surface_; }

  // TFormZoom::View
  WindowCanvas& Canvas() override;
  ColorRef WindowColour() override;
  void FillRect(const TRect& rect, ColorRef colour) override;
  void Invalidate(const TRect& rect) override;
  void SetCaption(const std::u16string& caption) override;
  bool IsVisible() override { return isVisible(); }
  void Show() override { show(); }
  void Hide() override { hide(); }
  void BringToFront() override;
  void KeepOnTop() override;
  TRect Bounds() override;
  void Move(int left, int top) override { move(left, top); }
  void Resize(int width, int height) override;
  TRect ClientRect() override { return {0, 0, width(), height()}; }

 protected:
  bool event(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TFormZoom& form_;
  TGImgFrm& core_;
  QWidget* video_;
  DisplaySurface* surface_;  // child
  bool resizing_ = false;
};

// The four edge widgets of one zoom mark, children of the video widget.
class MarkEdges : public TGImgFrm::ZoomShowRect::View {
 public:
  explicit MarkEdges(QWidget* video);
  void PlaceEdge(int edge, const TRect& rect) override;
  void ShowEdges(bool visible) override;
  void ColourEdges(ColorRef colour) override;
  QWidget* Edge(int edge) const { return edges_[static_cast<std::size_t>(edge)]; }

 private:
  std::array<QWidget*, 4> edges_{};  // children of the video widget
};

// The screens as Qt sees them now.
class QtScreens : public ScreenInfo {
 public:
  Size Desktop() const override;
  Size PrimaryScreen() const override;
  std::vector<Size> Monitors() const override;
};

// Everything of the zoom and the tile drag on the main window: the four zoom windows, the marks, the drag
// icon TntPanel1 and the drop frame Image2 over the video widget, the wheel over the video widget and the
// drops of cameras dragged from the camera tree.
class ZoomWidgets : public QObject, public TGImgFrm::DragView {
 public:
  ZoomWidgets(TGImgFrm& core, QWidget* video);
  ~ZoomWidgets() override;

  FormZoomWindow& Window(int id) { return *windows_.at(static_cast<std::size_t>(id - 1)); }
  MarkEdges& Mark(int id) { return *marks_.at(static_cast<std::size_t>(id - 1)); }
  QLabel* DragIcon() const { return drag_icon_; }
  QLabel* DropFrame() const { return drop_frame_; }

  // TGImgFrm::DragView
  void ShowDragIcon(bool visible) override;
  void MoveDragIcon(int x, int y) override;
  void ShowDropFrame(const TRect& rect, bool visible) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The camera a drag from this process carries, 0 for any other drag.
  static int DraggedCamera(const QDropEvent& event);

  TGImgFrm& core_;
  QWidget* video_;
  QtScreens screens_;
  bool own_screens_ = false;  // the core had no screens of its own
  std::vector<std::unique_ptr<FormZoomWindow>> windows_;
  std::vector<std::unique_ptr<MarkEdges>> marks_;
  QLabel* drag_icon_;   // child of the video widget
  QLabel* drop_frame_;  // child of the video widget
};

}  // namespace kd
