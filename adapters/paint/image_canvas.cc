/*
 * Keeps a picture in a 32-bit QImage and draws colour fills and stretched bitmaps into it.
 * StretchFrom lets the scaler write straight into the image's memory when it takes the source, and
 * otherwise draws through QPainter.
 */
#include "adapters/paint/image_canvas.h"

#include <QPainter>
#include <QTransform>
#include <utility>

#include "adapters/paint/surface_image.h"

namespace kd {

ImageCanvas::ImageCanvas(int width, int height) { Resize(width, height); }

void ImageCanvas::Fill(const TRect& rect, ColorRef colour) {
  // QRect includes its second corner while right and bottom lie just outside the rectangle, hence
  // the - 1: left 0 and right 10 cover columns 0 to 9.
  const QRect area = QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)) & image_.rect();
  if (area.isEmpty()) return;
  QPainter painter(&image_);
  // Red sits in the lowest byte: 0x0000FF is pure red.
  painter.fillRect(area, QColor(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF));
}

void ImageCanvas::Resize(int width, int height) {
  if (!image_.isNull() && image_.width() == width && image_.height() == height) return;
  QImage resized(width, height, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so it is filled before the old picture is copied over
  // it.
  resized.fill(Qt::black);
  if (!image_.isNull()) {
    QPainter painter(&resized);
    painter.drawImage(0, 0, image_);
  }
  image_ = std::move(resized);
}

bool ImageCanvas::StretchFrom(const PixelSurface& source, const PixelArea& destination, const PixelArea& source_area,
                              int mode) {
  if (PictureScaler::Takes(source) && !source.Empty() && !image_.isNull()) {
    scaler_.Scale(source, source_area,
                  PictureScaler::Target{image_.bits(), image_.width(), image_.height(), image_.bytesPerLine()},
                  destination, mode == kStretchHalftone);
    return true;
  }
  const QImage picture = WrapAsSource(source);
  if (picture.isNull() || image_.isNull()) return false;
  QPainter painter(&image_);
  if (!painter.isActive()) return false;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, mode == kStretchHalftone);
  // The source's image rows run bottom-up; mirroring the destination rectangle onto itself stands the
  // part upright.
  painter.setTransform(QTransform(1, 0, 0, -1, 0, 2.0 * destination.y + destination.height));
  painter.drawImage(QRectF(destination.x, destination.y, destination.width, destination.height), picture,
                    QRectF(source_area.x, source_area.y, source_area.width, source_area.height));
  return true;
}

}  // namespace kd
