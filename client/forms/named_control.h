#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <utility>

#include "foundation/rect.h"

namespace kd {

// A control of a hand-laid window: built with `args` and its parent, named as the window's own control
// name (tests and the style find it so) and placed at `bounds`.
template <class Control, class... Args>
Control* MakeControl(QWidget* parent, const char* name, const QRect& bounds, Args&&... args) {
  auto* control = new Control(std::forward<Args>(args)..., parent);
  control->setObjectName(name);
  control->setGeometry(bounds);
  return control;
}

// The window's frame on the screen, as the live view places windows by it.
inline TRect FrameBounds(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

}  // namespace kd
