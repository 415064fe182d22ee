/*
 * Helpers between the client's window code and Qt widgets: colour values, geometry, enabling,
 * placing on the screen and repeating slider signals. Colours are integers with red in the low
 * byte, then green and blue; negative ones name a system colour that is looked up in the
 * application's palette. Placement works with the outer frame, which Qt knows reliably only once a
 * window is shown, so ShowFormAt corrects the position a second time. Most functions taking a
 * widget pointer accept null and then do nothing.
 */
#include "client/core/widgets/window_helpers_qt.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <algorithm>

#include "adapters/paint/painter_font.h"

namespace kd {
namespace {

// The system colour indexes the settings use, as palette roles.
QPalette::ColorRole RoleOfSystemColor(int index) {
  // Unlisted indexes end in the window colour, so any low byte gives a usable role.
  switch (index) {
    case 5:  // window
      return QPalette::Base;
    case 8:  // window text
      return QPalette::Text;
    case 7:  // menu text
      return QPalette::WindowText;
    case 13:
      return QPalette::Highlight;
    case 14:
      return QPalette::HighlightedText;
    case 15:  // button face
      return QPalette::Button;
    case 16:  // button shadow
      return QPalette::Dark;
    case 18:
      return QPalette::ButtonText;
    case 20:  // button highlight
      return QPalette::Light;
    case 23:
      return QPalette::ToolTipText;
    case 24:
      return QPalette::ToolTipBase;
    default:  // desktop, menu, captions and the rest
      return QPalette::Window;
  }
}

}  // namespace

TextAttributesInherit1::TextAttributesInherit1(int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                               std::string_view face)
    : owned_(std::make_unique<PainterFont>(face, height, 400)) {
  // `font` only points at the PainterFont that owned_ holds, so it must not be used after this
  // object is gone.
  font = owned_.get();
  colour = red + 256u * green + 65536u * blue;
}

QColor ColorFromTColor(int color) {
  if (color < 0) {
    const QPalette palette = QGuiApplication::palette();
    // The Active group is named so that the colour does not change when a window loses the focus.
    return palette.color(QPalette::Active, RoleOfSystemColor(color & 0xFF));
  }
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

int TColorFromColor(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

int WidgetGeometry::Left() const { return widget_.x(); }
int WidgetGeometry::Top() const { return widget_.y(); }
int WidgetGeometry::Width() const { return widget_.width(); }
int WidgetGeometry::Height() const { return widget_.height(); }
int WidgetGeometry::MinWidth() const { return widget_.minimumWidth(); }
int WidgetGeometry::MinHeight() const { return widget_.minimumHeight(); }
// For a top-level window move() places the frame's corner while resize() sets the size without the
// frame. Qt raises a size below the widget's minimum to that minimum.
void WidgetGeometry::SetGeometry(int left, int top, int width, int height) {
  widget_.move(left, top);
  widget_.resize(width, height);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->move(left, top);
  // The label is in no layout, so it has to take the size of its text itself.
  label->adjustSize();
  return label;
}

// Without `recursive` Qt still disables the children along with the control, and they return with
// it. With it each descendant gets its own flag, so children disabled that way stay disabled until
// they are enabled themselves.
void EnableControls(QWidget* control, bool enabled, bool recursive) {
  if (control == nullptr) return;
  if (recursive) {
    for (QWidget* child : control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EnableControls(child, enabled, true);
    }
  }
  control->setEnabled(enabled);
}

void KeepStayOnTop(QWidget* form) {
  if (form == nullptr || !form->isVisible()) return;
  if (form->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) form->raise();
}

void MoveToScreenCentre(QWidget* form) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame is centred rather than the client area, because move() takes the frame's top left
  // corner.
  QRect frame = form->frameGeometry();
  frame.moveCenter(screen->geometry().center());
  form->move(frame.topLeft());
}

TRect FrameBounds(const QWidget& form) {
  const QRect frame = form.frameGeometry();
  // Right and bottom lie one past the last pixel: left 10 and width 200 give 210, where
  // QRect::right() would say 209.
  return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

// The box's width less its edit field is what the arrow and borders take, and that is added to the
// widest item. With a widest text of 80, a box of 100 and a field of 75 the result is 80 + 2 + 25
// = 107.
int WidthForItems(const QComboBox& combo) {
  QStyleOptionComboBox option;
  option.initFrom(&combo);
  const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
  int widest = 0;
  for (int i = 0; i < combo.count(); ++i) {
    widest = std::max(widest, combo.fontMetrics().horizontalAdvance(combo.itemText(i)));
  }
  // The box draws its text one pixel in from each side of the field.
  return widest + 2 + combo.width() - field.width();
}

namespace {

// Pulls a position left and up until the whole window, its frame included, ends inside the first screen's
// area for windows (the desktop's panels excluded). A position is not moved towards 0.
QPoint InsideFirstScreen(const QWidget& form, int left, int top) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return {left, top};
  const QRect area = screens.first()->availableGeometry();
  const QSize frame = form.frameGeometry().size();
  // QRect::right() is the last pixel inside, hence the + 1. In an area 1280 wide starting at 0, a
  // frame of 200 at 1230 would end at 1430 and is moved to 1080.
  if (left + frame.width() > area.right() + 1) left = area.right() + 1 - frame.width();
  if (top + frame.height() > area.bottom() + 1) top = area.bottom() + 1 - frame.height();
  return {left, top};
}

}  // namespace

void ShowFormAt(QWidget* form, int left, int top) {
  if (form == nullptr) return;
  form->move(InsideFirstScreen(*form, left, top));
  if (!form->isVisible()) form->show();
  // Shown, the window knows its frame: a title bar may have pushed it out again.
  const QPoint inside = InsideFirstScreen(*form, form->x(), form->y());
  if (inside != form->pos()) form->move(inside);
  form->raise();
}

// Setting a slider to the value it already has emits nothing, so the signal is sent directly to
// make its listeners run. The walk goes down through the children and stops at each slider.
void FireTrackBarChanges(QWidget* control) {
  if (control == nullptr) return;
  if (auto* slider = qobject_cast<QSlider*>(control)) {
    Q_EMIT slider->valueChanged(slider->value());
    return;
  }
  for (QWidget* child : control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) FireTrackBarChanges(child);
}

void FillFormRect(QWidget* form, const QRect& rect) {
  if (form == nullptr) return;
  form->setAutoFillBackground(true);
  // Only schedules the repaint of `rect`; the background fill itself applies to the whole form and
  // stays on.
  form->update(rect);
}

}  // namespace kd
