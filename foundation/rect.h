#pragma once

namespace kd {

// The class library's rectangle: right and bottom lie just outside it.
struct TRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const TRect&) const = default;
};

// A rectangle of the same size placed in `area`: 0 centred, 1 top-left, 2 bottom-right, 3 top-right,
// 4 left and 5 right, both vertically centred. Centring halves towards zero, also when the area is smaller.
// Any other code throws the class library's Exception "position is unknown".
TRect PlaceRect(signed char code, const TRect& rect, const TRect& area);
// The rectangle scaled to fit `area` keeping its aspect ratio (a 0-wide or 0-high one becomes 0 x 0),
// then placed as PlaceRect does.
TRect FitRect(signed char code, const TRect& rect, const TRect& area);

}  // namespace kd
