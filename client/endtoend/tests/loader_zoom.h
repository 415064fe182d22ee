#pragma once

#include "platform/camproto/camera_protocol.h"

namespace kd::testing {

// The sensor window a camera's loader reads for a zoom of this factor and offsets within the window `base`
// its tile shows (the loader's own arithmetic; its headers and the live view's cannot share a file).
camproto::ImageWindow LoaderZoomWindow(int zoom, int dx, int dy, const camproto::ImageWindow& base);

}  // namespace kd::testing
