/*
 * Remembers a left press in one flag and judges the next left release against the control's
 * bounds.
 */
#include "client/liveview/controls/click_tracker.h"

#include <QMouseEvent>
#include <QWidget>

namespace kd {

void ClickTracker::Press(const QMouseEvent& event) {
  if (event.button() == Qt::LeftButton) pressed_ = true;
}

bool ClickTracker::Release(const QMouseEvent& event, const QWidget& control) {
  if (event.button() != Qt::LeftButton || !pressed_) return false;
  // Cleared before the position check, so a release outside the control also uses up the press.
  pressed_ = false;
  return control.rect().contains(event.position().toPoint());
}

}  // namespace kd
