/*
 * Copies a window's placement from a control and back, raising width and height to the control's
 * minimum both ways.
 */
#include "client/core/window_rect.h"

namespace kd {

void WindowRect::ApplyMinimum(const ControlGeometry& control) {
  const int min_width = control.MinWidth();
  if (min_width != 0 && width < min_width) width = min_width;
  const int min_height = control.MinHeight();
  if (min_height != 0 && height < min_height) height = min_height;
}

void WindowRect::ReadFrom(const ControlGeometry& control) {
  left = control.Left();
  top = control.Top();
  width = control.Width();
  height = control.Height();
  ApplyMinimum(control);
}

void WindowRect::ApplyTo(ControlGeometry& control) {
  // This changes the stored size itself, so the rectangle afterwards holds what was set.
  ApplyMinimum(control);
  control.SetGeometry(left, top, width, height);
}

}  // namespace kd
