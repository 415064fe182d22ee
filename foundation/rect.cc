#include "foundation/rect.h"

#include "foundation/class_library.h"

namespace kd {

TRect PlaceRect(signed char code, const TRect& rect, const TRect& area) {
  const int w = rect.Width();
  const int h = rect.Height();
  // C++ integer division truncates towards zero, as the placement wants for negative room.
  const int centre_left = area.left + (area.Width() - w) / 2;
  const int middle_top = area.top + (area.Height() - h) / 2;
  int left = 0;
  int top = 0;
  switch (code) {
    case 0:
      left = centre_left, top = middle_top;
      break;
    case 1:
      left = area.left, top = area.top;
      break;
    case 2:
      left = area.right - w, top = area.bottom - h;
      break;
    case 3:
      left = area.right - w, top = area.top;
      break;
    case 4:
      left = area.left, top = middle_top;
      break;
    case 5:
      left = area.right - w, top = middle_top;
      break;
    default:
      throw Exception("position is unknown");
  }
  return TRect{left, top, left + w, top + h};
}

TRect FitRect(signed char code, const TRect& rect, const TRect& area) {
  TRect scaled;
  if (rect.Width() != 0 && rect.Height() != 0) {
    const float sx = static_cast<float>(static_cast<double>(area.Width()) / rect.Width());
    const float sy = static_cast<float>(static_cast<double>(area.Height()) / rect.Height());
    const float scale = sx < sy ? sx : sy;
    // The product is a float, as the scale is; only the rounding half is added in double.
    scaled.right = static_cast<int>(static_cast<float>(rect.Width()) * scale + 0.5);
    scaled.bottom = static_cast<int>(static_cast<float>(rect.Height()) * scale + 0.5);
  }
  return PlaceRect(code, scaled, area);
}

}  // namespace kd
