#pragma once

#include <QPen>

#include "foundation/gdi_objects.h"

namespace kd {

// A pen drawn with QPainter, without smoothing, with round ends and joins; solid unless another style is
// given. Width 0 draws one pixel.
class PainterPen : public Pen {
 public:
  PainterPen(int width, ColorRef colour, Qt::PenStyle style = Qt::SolidLine);

  bool Polyline(const PixelSurface& surface, std::span<const PixelPoint> points) const override;

  const QPen& Get() const { return pen_; }

 private:
  QPen pen_;
};

}  // namespace kd
