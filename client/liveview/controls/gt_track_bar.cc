#include "client/liveview/controls/gt_track_bar.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>

namespace kd {

GTTrackBar::GTTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // Pointer moves without a button are events of the control too.
  setMouseTracking(true);
  setAutoFillBackground(true);
  SetColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Base));
}

void GTTrackBar::SetColor(const QColor& color) {
  color_ = color;
  QPalette colours = palette();
  colours.setColor(QPalette::Window, color);
  setPalette(colours);
}

void GTTrackBar::mousePressEvent(QMouseEvent* event) {
  QSlider::mousePressEvent(event);
  // A slider without a range refuses presses; the control still owns them, or its release would go elsewhere.
  event->accept();
  click_.Press(*event);
  if (onMouseDown_) onMouseDown_(*this, *event);
}

void GTTrackBar::mouseMoveEvent(QMouseEvent* event) {
  QSlider::mouseMoveEvent(event);
  if (onMouseMove_) onMouseMove_(*this, *event);
}

void GTTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  // The class library reports the click before the release.
  if (click_.Release(*event, *this) && onClick_) onClick_(*this);
  if (onMouseUp_) onMouseUp_(*this, *event);
}

void GTTrackBar::keyPressEvent(QKeyEvent* event) {
  QSlider::keyPressEvent(event);
  if (onKeyDown_) onKeyDown_(*this, *event);
}

void GTTrackBar::keyReleaseEvent(QKeyEvent* event) {
  QSlider::keyReleaseEvent(event);
  // A held key repeats its release here; the class library reports the one real release.
  if (onKeyUp_ && !event->isAutoRepeat()) onKeyUp_(*this, *event);
}

}  // namespace kd
