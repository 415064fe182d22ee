#pragma once

#include <QColor>
#include <QSlider>
#include <functional>

#include "client/liveview/controls/click_tracker.h"

class QKeyEvent;
class QMouseEvent;

namespace kd {

// The client's track bar: a horizontal slider that also shows its background colour and reports clicks,
// pointer and key events to handlers (the forms' OnClick, OnMouseDown … OnKeyUp). Handlers run inside Qt's
// event delivery and must not throw; forms wrap them as they wrap every slot. A position change is the
// slider's own valueChanged signal.
class GTTrackBar : public QSlider {
 public:
  using NotifyEvent = std::function<void(GTTrackBar& sender)>;
  using MouseEvent = std::function<void(GTTrackBar& sender, QMouseEvent& event)>;
  using KeyEvent = std::function<void(GTTrackBar& sender, QKeyEvent& event)>;

  // The colour starts as the window colour of the application's palette (the system colour clWindow).
  explicit GTTrackBar(QWidget* parent);

  QColor Color() const { return color_; }
  void SetColor(const QColor& color);

  void SetOnClick(NotifyEvent handler) { onClick_ = std::move(handler); }
  void SetOnMouseDown(MouseEvent handler) { onMouseDown_ = std::move(handler); }
  void SetOnMouseMove(MouseEvent handler) { onMouseMove_ = std::move(handler); }
  void SetOnMouseUp(MouseEvent handler) { onMouseUp_ = std::move(handler); }
  void SetOnKeyDown(KeyEvent handler) { onKeyDown_ = std::move(handler); }
  void SetOnKeyUp(KeyEvent handler) { onKeyUp_ = std::move(handler); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QColor color_;
  ClickTracker click_;
  NotifyEvent onClick_;
  MouseEvent onMouseDown_;
  MouseEvent onMouseMove_;
  MouseEvent onMouseUp_;
  KeyEvent onKeyDown_;
  KeyEvent onKeyUp_;
};

}  // namespace kd
