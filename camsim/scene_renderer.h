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
  bool frame_code = false;  // the frame counter also drawn as cells that survive lossy compression
};

// A moving synthetic scene in sensor coordinates, so that windows of one frame fit together, with the frame's
// time (HH:MM:SS.mmm UTC), camera, sensor and frame counter burned in at the bottom left by a built-in bitmap
// font; encoded with TurboJPEG (4:2:0). Stateless apart from one compressor per thread: any thread may call it.
//
// With frame_code the counter's low kFrameCodeBits bits are also drawn at the top left, for a reader of a
// decoded picture (a browser's canvas) that cannot read the small caption: two rows of kFrameCodeCells square
// cells of FrameCodeCell pixels from (0, 0), so aligned to a coder's blocks; row one a white and a black cell,
// then the bits, most significant first, white for 1; row two the same cells the other way.
class SceneRenderer {
 public:
  static constexpr int kFrameCodeBits = 12;
  static constexpr int kFrameCodeCells = kFrameCodeBits + 2;
  // The cells' side: 16 pixels (16 × width / 640 from 1280 on), less where the rows do not fit (at least 2).
  static int FrameCodeCell(int width, int height);

  static std::vector<std::uint8_t> Render(const SceneRequest& request);
  // The same picture before compression: 3 bytes a pixel (R, G, B), rows top-down, of the window's size
  // (halved when asked, at least 8 × 8).
  static std::vector<std::uint8_t> RenderRgb(const SceneRequest& request);
  // The caption burned into the picture.
  static std::string Caption(const SceneRequest& request);
};

}  // namespace kd::camsim
