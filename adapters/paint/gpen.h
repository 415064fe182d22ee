#pragma once

#include "adapters/paint/painter_pen.h"
#include "foundation/gdi_objects.h"

namespace kd {

// Owns one pen for as long as the bitmaps that select it draw with it.
class GPen {
 public:
  GPen(int width, ColorRef colour) : pen_(width, colour) {}
  GPen(const GPen&) = delete;
  GPen& operator=(const GPen&) = delete;

  const Pen& Get() const { return pen_; }

 private:
  PainterPen pen_;
};

}  // namespace kd
