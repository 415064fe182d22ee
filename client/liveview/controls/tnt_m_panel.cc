#include "client/liveview/controls/tnt_m_panel.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace kd {

TTntMPanel::TTntMPanel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setAutoFillBackground(true);
}

void TTntMPanel::enterEvent(QEnterEvent* event) {
  if (onMouseEnter_) onMouseEnter_(*this);
  QLabel::enterEvent(event);
}

void TTntMPanel::leaveEvent(QEvent* event) {
  if (onMouseLeave_) onMouseLeave_(*this);
  QLabel::leaveEvent(event);
}

void TTntMPanel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  // A label passes presses on to its parent; a panel keeps them, or its release would go there too.
  event->accept();
  click_.Press(*event);
}

void TTntMPanel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (click_.Release(*event, *this) && onClick_) onClick_(*this);
}

}  // namespace kd
