#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kd::camsim {

// One picture to make: a window of the sensor at full or half resolution, at a time.
struct SceneRequest {
  int sensor_width = 1280;
  int sensor_height = 1024;
  int x = 0;  // window in sensor pixels
  int y = 0;
  int width = 1280;
  int height = 1024;
  bool half = false;
  int brightness = 100;  // the brightness register: 100 neutral, 1 darkest, 200 brightest
  int jpeg_quality = 75;
  std::int64_t time_ms = 0;  // wall time, milliseconds since the epoch (the scene moves with it)
  int camera = 1;
  int sensor = 1;
  std::uint64_t frame = 0;
};

// A moving synthetic scene in sensor coordinates, so that windows of one frame fit together, with the frame's
// time (HH:MM:SS.mmm UTC), camera, sensor and frame counter burned in at the bottom left by a built-in bitmap
// font; encoded with TurboJPEG (4:2:0). Stateless apart from one compressor per thread: any thread may call it.
class SceneRenderer {
 public:
  static std::vector<std::uint8_t> Render(const SceneRequest& request);
  // The same picture before compression: 3 bytes a pixel (R, G, B), rows top-down, of the window's size
  // (halved when asked, at least 8 × 8).
  static std::vector<std::uint8_t> RenderRgb(const SceneRequest& request);
  // The caption burned into the picture.
  static std::string Caption(const SceneRequest& request);
};

}  // namespace kd::camsim
