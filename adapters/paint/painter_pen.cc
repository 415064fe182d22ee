#include "adapters/paint/painter_pen.h"

#include <QPainter>
#include <QPointF>
#include <vector>

#include "adapters/paint/surface_image.h"

namespace kd {

PainterPen::PainterPen(int width, ColorRef colour, Qt::PenStyle style)
    : pen_(QBrush(ToQColor(colour)), width < 0 ? 0 : width, style, Qt::RoundCap, Qt::RoundJoin) {}

bool PainterPen::Polyline(const PixelSurface& surface, std::span<const PixelPoint> points) const {
  QImage image = WrapForDrawing(surface);
  if (image.isNull()) return false;
  QPainter painter(&image);
  if (!painter.isActive()) return false;
  FlipToPicture(painter, surface.height);
  painter.setPen(pen_);
  // A pixel's coordinates name the pixel, not its corner. Odd widths are drawn through the pixel centres,
  // even ones along the pixel edges, so that no edge of the stroke falls on a pixel centre and the flip to
  // bottom-up rows lands every pixel where it would land without it.
  const double offset = pen_.width() % 2 == 0 && pen_.width() != 0 ? 0.0 : 0.5;
  std::vector<QPointF> line;
  line.reserve(points.size());
  for (const PixelPoint& p : points) line.emplace_back(p.x + offset, p.y + offset);
  painter.drawPolyline(line.data(), static_cast<int>(line.size()));
  return true;
}

}  // namespace kd
