#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/paint/gpen.h"
#include "client/core/frame_records.h"
#include "client/motion/net_motion.h"
#include "foundation/rect.h"
#include "foundation/win_bitmap.h"

namespace kd {

// The zone editor's logic without its widget: the grid, the picture with motion marks and crosses, and the
// drag that ignores (left button) or watches (right button) the cells under a rectangle. The widget
// presents the bitmap and draws the band while a drag lasts. GUI thread only.
class ZoneEditor {
 public:
  enum class Button { kLeft, kRight, kOther };

  // How the editor shows its bitmap: stretched over the client rectangle.
  class View {
   public:
    virtual ~View() = default;
    virtual void Present(WinBitmap& bitmap, const TRect& client) = 0;
  };

  // The bitmap and the client rectangle start at the widget's size; the grid at 40 rows by 30 columns
  // over 640 x 480.
  ZoneEditor(View& view, int width, int height);
  ZoneEditor(const ZoneEditor&) = delete;
  ZoneEditor& operator=(const ZoneEditor&) = delete;

  void SetGridSize(int rows, int columns) { grid_.SetGridSize({rows, columns}); }
  void SetArea(int width, int height) { grid_.SetArea({width, height}); }
  void SetOrigin(int x, int y) { grid_.SetOrigin(x, y); }
  // Copies the picture into the editor's own 24-bit bitmap at its size.
  void SetPicture(const WinBitmap& picture);
  // (column, row) cells.
  void MarkCells(const std::vector<Ordinate>& cells);
  void Redraw();
  // 1 diagonals, 2 outline, anything else no marks; shows from the next MarkCells.
  void SetMarkStyle(int style) { mark_style_ = style; }
  int MarkStyle() const { return mark_style_; }
  void SetZonesChangedHandler(std::function<void()> handler) { handler_ = std::move(handler); }
  // The text at the grid's current size; false (grid unchanged) when the grid rejects it.
  bool SetMatrix(std::string_view text);
  std::string GetMatrix() const { return grid_.GetMatrix(); }

  // Widget events, in client coordinates.
  void Resize(int width, int height) { client_ = {0, 0, width, height}; }
  void MouseDown(int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(Button button, int x, int y);

  // The band in bitmap pixels.
  TRect ScaleToImage(const TRect& band) const;

  bool Dragging() const { return dragging_; }
  // The normalised rectangle of the press point and the current point, in client coordinates.
  const TRect& Band() const { return band_; }
  bool HasPicture() const { return has_picture_; }
  const NetMotion& Grid() const { return grid_; }
  const WinBitmap& Bitmap() const { return bitmap_; }
  const TRect& Client() const { return client_; }

 private:
  void DrawMark(const Ordinate& cell);
  void UpdateBand();

  View& view_;
  NetMotion grid_;
  WinBitmap bitmap_;
  TRect client_;
  bool has_picture_ = false;
  int mark_style_ = 1;
  GPen mark_pen_;
  bool dragging_ = false;
  PixelPoint press_;
  PixelPoint current_;
  TRect band_;
  std::function<void()> handler_;
};

}  // namespace kd
