#pragma once

#include <array>

#include "client/core/frame_records.h"

namespace kd {

// The part of a base window (x0, y0, x1, y1) that a zoom window shows, moved by the sensor origin: 1/zoom of it each
// way, placed by dx and dy (percent of the room left; 0 centred, +50 at the left or top edge), on the steps a
// camera's sensor window takes (32 x 16). A factor below 1 counts as 1, offsets are held to -50..50 and the window
// is at least one step. A maker's camera is asked for this part of its sensor; a standard camera's decoded picture
// is cut to it, so both show the same part for the same request.
std::array<int, 4> ZoomWindow(const KDZoomInfo& zoom, const std::array<int, 4>& base, int origin_x, int origin_y);

}  // namespace kd
