/*
 * Stretches part of a bitmap onto a page through the job's QPainter, and leaves the painter's
 * transform and hints as it found them.
 */
#include "adapters/print/printer_canvas.h"

#include <QPainter>
#include <QTransform>

#include "adapters/paint/surface_image.h"

namespace kd {

bool PrinterCanvas::StretchFrom(const PixelSurface& source, const PixelArea& destination, const PixelArea& source_area,
                                int mode) {
  const QImage picture = WrapAsSource(source);
  // Returns before save(), so save() and restore() stay paired.
  if (picture.isNull() || !painter_.isActive()) return false;
  painter_.save();
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, mode == kStretchHalftone);
  // The source's rows run bottom-up; mirroring the destination rectangle onto itself stands the part upright.
  painter_.setTransform(QTransform(1, 0, 0, -1, 0, 2.0 * destination.y + destination.height), true);
  // With destination y 100 and height 50 the flip maps y to 250 - y: 100 and 150 change places,
  // and the rectangle covers the same rows.
  painter_.drawImage(QRectF(destination.x, destination.y, destination.width, destination.height), picture,
                     QRectF(source_area.x, source_area.y, source_area.width, source_area.height));
  painter_.restore();
  return true;
}

}  // namespace kd
