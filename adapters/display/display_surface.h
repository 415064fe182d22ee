#pragma once

#include <QRect>
#include <QWidget>

#include "adapters/paint/image_canvas.h"

class QPaintEvent;
class QResizeEvent;

namespace kd {

// One per window that shows pictures; GUI thread only. Painters stretch bitmaps into the canvas and
// present the area they changed; the paint event only copies canvas to screen, so a window that is
// exposed again repaints without asking anyone for pictures. One canvas pixel per logical pixel.
class DisplaySurface : public QWidget {
 public:
  explicit DisplaySurface(QWidget* parent = nullptr);

  ImageCanvas& Canvas() { return canvas_; }  // the widget's size; a WindowCanvas for painters
  void Present(const QRect& area);           // shows that part at the next paint event

 protected:
  void paintEvent(QPaintEvent* event) override;    // copies the exposed rectangles of the canvas, nothing else
  void resizeEvent(QResizeEvent* event) override;  // the canvas takes the new size; new parts start black

 private:
  ImageCanvas canvas_;
};

}  // namespace kd
