#pragma once

#include "foundation/gdi_objects.h"

class QPainter;

namespace kd {

// A window canvas over a print job's painter, so a bitmap is stretched onto the page as onto a window:
// right side up. The painter belongs to the job and outlives the canvas.
class PrinterCanvas : public WindowCanvas {
 public:
  explicit PrinterCanvas(QPainter& painter) : painter_(painter) {}

  bool StretchFrom(const PixelSurface& source, const PixelArea& destination, const PixelArea& source_area,
                   int mode) override;

 private:
  QPainter& painter_;
};

}  // namespace kd
