#include "adapters/display/display_surface.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace kd {

DisplaySurface::DisplaySurface(QWidget* parent) : QWidget(parent), canvas_(width(), height()) {
  // The canvas covers every pixel, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void DisplaySurface::Present(const QRect& area) { update(area); }

void DisplaySurface::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The canvas is opaque and replaces what was there, one rectangle of the exposed region at a time: such
  // a copy Qt makes line by line on this thread, where blending the whole region would hand its lines to
  // Qt's pool threads and wake them for every paint.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& area : event->region()) {
    painter.setClipRect(area);
    painter.drawImage(area.topLeft(), canvas_.Image(), area);
  }
}

void DisplaySurface::resizeEvent(QResizeEvent* event) {
  canvas_.Resize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

}  // namespace kd
