/*
 * Measures the captions a window shows against the room they have and returns those too wide, all
 * in pixels. For each visible descendant, CaptionOf picks the text and its room by the widget's
 * type, HiddenWidth takes off what the parents cut away, and TextWidth gives the need. Widgets of
 * other types are passed over.
 */
#include "adapters/ui/tests/clipped_captions.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>
#include <sstream>

namespace kd::testing {

// Without a wrap flag the empty rectangle sets no limit, so lines break only where the text itself
// does.
int TextWidth(const QWidget& widget, const QString& text) {
  return widget.fontMetrics().boundingRect(QRect(), Qt::TextShowMnemonic, text).width();
}

bool Measurable(const QLabel& label) {
  return !label.wordWrap() && label.pixmap().isNull() && !Qt::mightBeRichText(label.text());
}

namespace {

struct Caption {
  QString text;
  int room = 0;  // the width available to the text
};

// The caption `widget` shows and the room its text has; false for a widget without one to measure.
bool CaptionOf(const QWidget& widget, const TextShift& shift, Caption& caption) {
  const QStyle& style = *widget.style();
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (!Measurable(*label)) return false;
    caption.text = label->text();
    // The margin counts on both sides, the indent once. A negative indent means the label picks
    // its own and counts as 0 here: contents of 100 with margin 2 and indent -1 leave 96.
    caption.room = label->contentsRect().width() - 2 * std::max(label->margin(), 0) - std::max(label->indent(), 0);
    // A centred label has no aligned side, so the shift takes nothing from it.
    if (shift && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)) != 0) caption.room -= shift(widget);
  } else if (qobject_cast<const QCheckBox*>(&widget) != nullptr || qobject_cast<const QRadioButton*>(&widget)) {
    const bool check = qobject_cast<const QCheckBox*>(&widget) != nullptr;
    caption.text = static_cast<const QAbstractButton&>(widget).text();
    caption.room = widget.width() -
                   style.pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth) -
                   style.pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing);
  } else if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
    // An icon would share the width with the text, so such a button is not measured.
    if (!button->icon().isNull()) return false;
    caption.text = button->text();
    caption.room = widget.width() - style.pixelMetric(QStyle::PM_ButtonMargin);
  } else if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) {
    caption.text = group->title();
    caption.room = widget.width() - 8;
  } else {
    return false;
  }
  return !caption.text.trimmed().isEmpty();
}

// The part of the widget's width its parents cut off: a window narrower than its content hides the rest.
int HiddenWidth(const QWidget& widget, const QWidget& window) {
  // Every edge is taken in the window's coordinates, so that parents at different depths compare.
  // A widget from 80 to 130 in a parent from 0 to 100 shows 20 of its 50, and 30 are hidden.
  const int left = widget.mapTo(&window, QPoint(0, 0)).x();
  int shown_left = left;
  int shown_right = left + widget.width();
  for (const QWidget* parent = widget.parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    const int parent_left = parent->mapTo(&window, QPoint(0, 0)).x();
    shown_left = std::max(shown_left, parent_left);
    shown_right = std::min(shown_right, parent_left + parent->width());
    if (parent == &window) break;
  }
  // A widget wholly outside a parent would give a negative shown width; held at 0, its whole width
  // counts as hidden.
  return widget.width() - std::max(shown_right - shown_left, 0);
}

}  // namespace

std::vector<ClippedCaption> ClippedCaptions(QWidget& window, const std::function<bool(const QWidget&)>& skip,
                                            const TextShift& shift) {
  std::vector<ClippedCaption> clipped;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // Visibility is asked relative to the window, so the window itself need not be shown.
    if (!widget->isVisibleTo(&window) || (skip && skip(*widget))) continue;
    Caption caption;
    if (!CaptionOf(*widget, shift, caption)) continue;
    // The room may fall below zero here, and then the caption is reported.
    caption.room -= HiddenWidth(*widget, window);
    const int need = TextWidth(*widget, caption.text);
    if (need > caption.room) {
      clipped.push_back({widget->objectName().toStdString(), caption.text.toStdString(), need, caption.room});
    }
  }
  return clipped;
}

std::string Describe(const std::vector<ClippedCaption>& clipped) {
  std::ostringstream out;
  for (const ClippedCaption& c : clipped)
    out << "  " << c.widget << " \"" << c.text << "\" " << c.need << " > " << c.room << "\n";
  return out.str();
}

}  // namespace kd::testing
