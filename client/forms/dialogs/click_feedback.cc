#include "client/forms/dialogs/click_feedback.h"

#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kd {

namespace {

// Lies over the area and paints only its two edge frames; the pointer goes through it.
class FlashFrame : public QWidget {
 public:
  FlashFrame(QWidget& canvas, const QRect& area, const QColor& colour) : QWidget(&canvas), colour_(colour) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(area);
    lower();  // drawn as if on the canvas itself: the canvas's child controls stay above it
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(colour_, 0));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }

 private:
  QColor colour_;
};

}  // namespace

void FlashCanvasRect(QWidget& canvas, const QRect& area, const QColor& colour, std::function<void()> then) {
  QPointer<FlashFrame> frame = new FlashFrame(canvas, area, colour);  // a child of the canvas
  QTimer::singleShot(kFlashMs, &canvas, [frame, then = std::move(then)] {
    if (frame != nullptr) {
      frame->hide();
      frame->deleteLater();
    }
    if (then) then();
  });
}

void FlashImageFrame(QWidget& image, std::function<void()> then) {
  FlashCanvasRect(image, image.rect(), Qt::black, std::move(then));
}

void FlashPanel(QFrame& panel) {
  panel.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel.setLineWidth(1);
  panel.repaint();
  auto* timer = panel.findChild<QTimer*>("FlashPanelTimer", Qt::FindDirectChildrenOnly);
  if (timer == nullptr) {
    timer = new QTimer(&panel);  // a child of the panel, so it goes with it
    timer->setObjectName("FlashPanelTimer");
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, &panel, [&panel] { panel.setFrameStyle(QFrame::NoFrame); });
  }
  timer->start(kFlashMs);
}

}  // namespace kd
