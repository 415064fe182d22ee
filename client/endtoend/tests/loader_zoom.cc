/*
 * Passes a zoom and a base window to the loader's ZoomWindow and returns the four numbers it gives
 * as an ImageWindow.
 */
#include "client/endtoend/tests/loader_zoom.h"

#include "client/acquisition/qv_loader_regime.h"

namespace kd::testing {

camproto::ImageWindow LoaderZoomWindow(int zoom, int dx, int dy, const camproto::ImageWindow& base) {
  KDZoomInfo info;
  info.zoom = zoom;
  info.dx = dx;
  info.dy = dy;
  const std::array<int, 4> w = ZoomWindow(info, {base.x0, base.y0, base.x1, base.y1}, base.x0, base.y0);
  return {w[0], w[1], w[2], w[3]};
}

}  // namespace kd::testing
