#pragma once

#include <cstdint>

namespace kd {

// What WindowRect reads and sets of a window; the widget layer adapts a QWidget to it.
class ControlGeometry {
 public:
  virtual ~ControlGeometry() = default;
  virtual int Left() const = 0;
  virtual int Top() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int MinWidth() const = 0;
  virtual int MinHeight() const = 0;
  virtual void SetGeometry(int left, int top, int width, int height) = 0;
};

// Where a window was, in screen pixels. A restored window is never smaller than the minimum size its
// control declares (a minimum of 0 means none); maximum sizes are not consulted.
struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  void ReadFrom(const ControlGeometry& control);
  void ApplyTo(ControlGeometry& control);

 private:
  void ApplyMinimum(const ControlGeometry& control);
};

}  // namespace kd
