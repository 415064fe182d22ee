#include "platform/display/display_surface.h"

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
  const QRect area = event->rect();
  painter.drawImage(area, canvas_.Image(), area);
}

void DisplaySurface::resizeEvent(QResizeEvent* event) {
  canvas_.Resize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

}  // namespace kd
