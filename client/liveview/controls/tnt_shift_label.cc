/*
 * Draws a plain-text label with its text moved in from the aligned side and widens the size hints
 * by the same amount. paintEvent hands the label over to QLabel whenever there is nothing to shift
 * or the text needs more than plain drawing; otherwise it repeats QLabel's layout with the shift
 * added.
 */
#include "client/liveview/controls/tnt_shift_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace kd {

TTntShiftLabel::TTntShiftLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void TTntShiftLabel::SetShift(int pixels) {
  if (pixels == shift_) return;
  shift_ = pixels;
  // The size hints depend on the shift, so layouts have to ask for them again.
  updateGeometry();
}

// A negative shift moves the text outwards and must not make the label narrower than a plain one.
QSize TTntShiftLabel::sizeHint() const { return QLabel::sizeHint() + QSize(std::max(shift_, 0), 0); }

QSize TTntShiftLabel::minimumSizeHint() const { return QLabel::minimumSizeHint() + QSize(std::max(shift_, 0), 0); }

void TTntShiftLabel::paintEvent(QPaintEvent* event) {
  const Qt::LayoutDirection direction = text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  // Turns leading and trailing alignment into real left or right for the text's direction, so the
  // side tests below hold for right-to-left text too.
  const Qt::Alignment align = QStyle::visualAlignment(direction, alignment());
  const bool shifted = align & (Qt::AlignLeft | Qt::AlignRight);
  // Selectable text is left to QLabel, which draws the selection and the cursor.
  const bool selectable = textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (shift_ == 0 || !shifted || text().isEmpty() || textFormat() != Qt::PlainText || selectable) {
    QLabel::paintEvent(event);
    return;
  }
  // The text rectangle as a plain label lays it out (margin, then the indent a framed label gets), with the
  // aligned side moved in by the shift.
  QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  int inset = indent();
  // A negative indent means automatic: a framed label then gets half the width of an x, less the
  // margin already taken off.
  if (inset < 0 && frameWidth() > 0) inset = fontMetrics().horizontalAdvance(u'x') / 2 - margin();
  if (inset < 0) inset = 0;
  // With no inset and a shift of 10 the left edge moves 10 pixels right; on the right side the
  // same sum is subtracted.
  if (align & Qt::AlignLeft) area.setLeft(area.left() + inset + shift_);
  if (align & Qt::AlignRight) area.setRight(area.right() - inset - shift_);
  if (align & Qt::AlignTop) area.setTop(area.top() + inset);
  if (align & Qt::AlignBottom) area.setBottom(area.bottom() - inset);

  QPainter painter(this);
  drawFrame(&painter);
  QStyleOption option;
  option.initFrom(this);
  int flags =
      static_cast<int>(align) | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
  if (wordWrap()) flags |= Qt::TextWordWrap;
  if (buddy() != nullptr) {
    flags |= Qt::TextShowMnemonic;
    // The ampersand of a mnemonic is still removed, but its underline is hidden when the style
    // asks for none.
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this)) flags |= Qt::TextHideMnemonic;
  }
  style()->drawItemText(&painter, area, flags, option.palette, isEnabled(), text(), foregroundRole());
}

}  // namespace kd
