#pragma once

class QMouseEvent;
class QWidget;

namespace kd {

// Tells a click from a press and a release: the left button pressed and released again over the same
// control, as the class library's controls report OnClick.
class ClickTracker {
 public:
  void Press(const QMouseEvent& event);
  // True when this release ends a click over `control`.
  bool Release(const QMouseEvent& event, const QWidget& control);

 private:
  bool pressed_ = false;
};

}  // namespace kd
