/*
 * Keeps a level, its maximum, a warning share and a segment height within drawable ranges and
 * paints them as a column of segments. The setters clamp their values and schedule a repaint, so
 * paintEvent can divide by the maximum and step by the segment height without checking either.
 */
#include "client/liveview/controls/led_bar.h"

#include <QPainter>
#include <algorithm>

namespace kd {

// paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
LedBar::LedBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void LedBar::SetPosition(int position) {
  position = std::clamp(position, 0, maxValue_);
  if (position == position_) return;
  position_ = position;
  update();
}

void LedBar::SetMaxValue(int max_value) {
  maxValue_ = std::max(1, max_value);
  // A lowered maximum pulls the position down with it, which keeps position_ / maxValue_ at one or
  // less.
  position_ = std::min(position_, maxValue_);
  update();
}

void LedBar::SetBreakPos(int percent) {
  breakPos_ = std::clamp(percent, 0, 100);
  update();
}

void LedBar::SetBarSize(int pixels) {
  barSize_ = std::max(1, pixels);
  update();
}

void LedBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const int h = height();
  // Widened to 64 bits because height times position can exceed an int.
  const int lit_height = static_cast<int>(static_cast<long long>(h) * position_ / maxValue_);
  const int warning_rows = h * breakPos_ / 100;  // the rows at the top drawn in the warning colour
  const int step = barSize_ > 1 ? barSize_ + 1 : 1;
  for (int bottom = h; bottom > 0; bottom -= step) {
    const int top = std::max(0, bottom - barSize_);
    // A segment is lit only once its top edge is reached: with 4-pixel segments on 100 rows, the
    // second starts at row 91 and needs a lit height of 9.
    const bool lit = h - top <= lit_height;
    const QColor colour = !lit ? kUnlitColour : (top < warning_rows ? kWarningColour : kLitColour);
    painter.fillRect(QRect(1, top, width() - 2, bottom - top), colour);
  }
}

}  // namespace kd
