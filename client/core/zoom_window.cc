#include "client/core/zoom_window.h"

#include <algorithm>

#include "client/core/types/numeric_helpers.h"
#include "foundation/conversions.h"

namespace kd {

std::array<int, 4> ZoomWindow(const KDZoomInfo& zoom, const std::array<int, 4>& base, int origin_x, int origin_y) {
  constexpr int kStepX = 32;
  constexpr int kStepY = 16;
  // The factor and offsets come from the live view and remote clients: hold them to what makes a window.
  const int factor = std::max(zoom.zoom, 1);
  const int dx = std::clamp(zoom.dx, -50, 50);
  const int dy = std::clamp(zoom.dy, -50, 50);
  const int width = base[2] - base[0];
  const int height = base[3] - base[1];
  int w = std::max(width / factor, std::min(width, kStepX));
  int h = std::max(height / factor, std::min(height, kStepY));
  int x = static_cast<int>((width - w) * (50 - dx) * 0.01);
  int y = static_cast<int>((height - h) * (50 - dy) * 0.01);
  x = RoundToMultiple(x, kStepX);
  FitWindowSegment(x, w, kStepX, width);
  FitWindowSegment(y, h, kStepY, height);
  x += origin_x;
  y += origin_y;
  return {x, y, x + w, y + h};
}

}  // namespace kd
