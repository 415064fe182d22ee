#pragma once

#include <QFrame>
#include <functional>

class QToolButton;

namespace kd {

// TntPanel3: the small panel in the window's top right corner whose button, TntSpeedButton1, leaves full
// screen. Hidden until the window is shown while full screen is on.
class FullScreenPanel : public QFrame {
 public:
  FullScreenPanel(QWidget* window, std::function<void()> leave);

  QToolButton* SpeedButton() const { return button_; }
  // Shown above everything else in the window's corner, or hidden.
  void Place(bool visible);

 private:
  QToolButton* button_;
};

}  // namespace kd
