#pragma once

#include <QLabel>
#include <functional>

#include "client/liveview/controls/click_tracker.h"

class QEnterEvent;
class QMouseEvent;

namespace kd {

// A flat panel that acts as a button: a caption centred in a raised bevel, reporting clicks and the pointer
// entering and leaving it to handlers (the forms highlight the panel there). Without handlers a crossing
// changes nothing. Handlers must not throw; forms wrap them as they wrap every slot.
class TTntMPanel : public QLabel {
 public:
  using NotifyEvent = std::function<void(TTntMPanel& sender)>;

  explicit TTntMPanel(QWidget* parent);

  void SetOnMouseEnter(NotifyEvent handler) { onMouseEnter_ = std::move(handler); }
  void SetOnMouseLeave(NotifyEvent handler) { onMouseLeave_ = std::move(handler); }
  void SetOnClick(NotifyEvent handler) { onClick_ = std::move(handler); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ClickTracker click_;
  NotifyEvent onMouseEnter_;
  NotifyEvent onMouseLeave_;
  NotifyEvent onClick_;
};

}  // namespace kd
