#pragma once

#include <QImage>

#include "adapters/paint/picture_scaler.h"
#include "foundation/gdi_objects.h"
#include "foundation/rect.h"

namespace kd {

// The off-screen picture of one window: bitmaps are stretched into it, and the window paints it in its
// paint event. 24- and 32-bit bitmaps go through the canvas's own scaler, which allocates nothing once it
// has drawn a geometry; other depths through Qt. Used by the window's thread only.
class ImageCanvas : public WindowCanvas {
 public:
  ImageCanvas(int width, int height);

  bool StretchFrom(const PixelSurface& source, const PixelArea& destination, const PixelArea& source_area,
                   int mode) override;

  // Fills the rectangle, cut to the canvas, with the colour.
  void Fill(const TRect& rect, ColorRef colour);
  // The picture stays at the top left, cut to the new size; new parts start black.
  void Resize(int width, int height);
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
  PictureScaler scaler_;
};

}  // namespace kd
