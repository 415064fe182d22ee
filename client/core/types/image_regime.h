#pragma once

#include <cstdint>

namespace kd {

// The image size a frame is fetched in, identified by number only: 1 full, 2 half, 4 quarter, 5 zoom
// window. Write a value as IMAGE_REGIME{1}.
enum IMAGE_REGIME : std::uint8_t {};

// Where a frame's picture comes from: 1 live from the camera, 2 archive playback.
enum IMAGE_SOURCE : std::uint8_t {};

}  // namespace kd
