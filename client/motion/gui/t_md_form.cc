/*
 * Shows the zone editor's bitmap in a widget and feeds the editor the widget's size and mouse
 * input. The editor draws back through Present, which fills the canvas; paintEvent shows that
 * canvas and lays the drag band on top. The mouse handlers ask for repaints because the band is
 * not part of the canvas.
 */
#include "client/motion/gui/t_md_form.h"

#include <QMouseEvent>
#include <QPainter>

#include "client/core/widgets/form_services.h"

namespace kd {
namespace {

// The size the form has before its panel sizes it.
constexpr int kDesignWidth = 400;
constexpr int kDesignHeight = 300;

ZoneEditor::Button ButtonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return ZoneEditor::Button::kLeft;
    case Qt::RightButton:
      return ZoneEditor::Button::kRight;
    default:
      return ZoneEditor::Button::kOther;
  }
}

}  // namespace

TMDForm* MDForm = nullptr;

TMDForm::TMDForm(QWidget* parent) : DisplaySurface(parent), editor_(*this, kDesignWidth, kDesignHeight) {
  setObjectName("MDForm");
  resize(kDesignWidth, kDesignHeight);
  // Qt holds back the resize event of a hidden widget until it is shown, so the editor gets its
  // size directly.
  editor_.Resize(kDesignWidth, kDesignHeight);
  MDForm = this;
}

TMDForm::~TMDForm() {
  // A form created later may own the pointer by now; then it is left alone.
  if (MDForm == this) MDForm = nullptr;
}

void TMDForm::Present(WinBitmap& bitmap, const TRect& client) {
  bitmap.StretchDraw(Canvas(), client, kStretchHalftone);
  DisplaySurface::Present(rect());
}

void TMDForm::paintEvent(QPaintEvent* event) {
  DisplaySurface::paintEvent(event);
  if (!editor_.Dragging()) return;
  // The band lies over the picture, never in it, so the next paint without a drag shows none.
  const TRect& band = editor_.Band();
  QPainter painter(this);
  QPen pen(Qt::gray);
  pen.setStyle(Qt::DotLine);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(QPoint(band.left, band.top), QPoint(band.right, band.bottom)));
}

void TMDForm::resizeEvent(QResizeEvent* event) {
  DisplaySurface::resizeEvent(event);
  Guarded(this, [this] {
    editor_.Resize(width(), height());
    editor_.Redraw();
  });
}

void TMDForm::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  Guarded(this, [&] { editor_.MouseDown(at.x(), at.y()); });
  update();
}

void TMDForm::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  Guarded(this, [&] { editor_.MouseMove(at.x(), at.y()); });
  if (editor_.Dragging()) update();
}

void TMDForm::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  Guarded(this, [&] { editor_.MouseUp(ButtonOf(event->button()), at.x(), at.y()); });
  // Unconditional, since the drag is over by now and its band still has to leave the screen.
  update();
}

}  // namespace kd
