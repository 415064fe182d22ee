/*
 * Draws a moving test picture from a SceneRequest alone, so the same request gives the same
 * pixels. RenderRgb paints the background, a box and a bar, then lays the caption and, when asked,
 * the frame code over them; Render compresses that buffer to JPEG. Shapes and texture are computed
 * in sensor coordinates and only then sampled into the output, so windows of one sensor at one
 * time agree where they meet. The one thing kept between calls is each thread's TurboJPEG handle.
 */
#include "camsim/scene_renderer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace kd::camsim {

namespace {

// 5 x 7 glyphs, one row a byte, bit 4 leftmost.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
// Covers the characters Caption prints. A new letter in the caption needs a glyph here, or
// DrawText leaves its place blank.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
};

const Glyph* Find(char c) {
  for (const Glyph& glyph : kFont) {
    if (glyph.c == c) return &glyph;
  }
  return nullptr;
}

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// A TurboJPEG handle must not be used by two threads at once, so each thread gets its own,
// destroyed when the thread ends. If creation fails the null stays for the life of the thread, and
// later calls on it throw as well.
tjhandle Compressor() {
  thread_local std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
  if (!handle) throw std::runtime_error("tjInitCompress failed");
  return handle.get();
}

// The caption goes to the bottom left: the client's photo stamp and the clip export's stamp take the top left.
void DrawText(std::vector<std::uint8_t>& rgb, int width, int height, const std::string& text) {
  // Integer scale: at 1280 x 1024 it is 3, so the text starts at x 12, y 988 and a glyph is 15 x
  // 21 pixels.
  const int scale = std::max(1, width / 400);
  const int left = 4 * scale;
  const int top = std::max(scale, height - 12 * scale);
  // A character takes six columns, five of glyph and one of gap. The black box behind the text
  // reaches one scaled pixel beyond it on the left and on top, and is cut at the picture's edges.
  const int box_right = std::min(width, left + static_cast<int>(text.size()) * 6 * scale + 2 * scale);
  const int box_bottom = std::min(height, top + 9 * scale);
  for (int y = top - scale; y < box_bottom; ++y) {
    for (int x = left - scale; x < box_right; ++x) {
      if (x < 0 || y < 0) continue;
      std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      pixel[0] = pixel[1] = pixel[2] = 0;
    }
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = Find(text[i]);
    // The character's place is still counted through i, so the ones after it do not shift.
    if (glyph == nullptr) continue;
    const int origin = left + static_cast<int>(i) * 6 * scale;
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        // Column 0 tests 0x10 and column 4 tests 0x01, matching the font's bit order.
        if (!(glyph->rows[row] & (0x10 >> column))) continue;
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx) {
            const int x = origin + column * scale + dx;
            const int y = top + row * scale + dy;
            // Narrow or low pictures cannot hold the whole caption; without this check the write
            // would leave the buffer.
            if (x >= width || y >= height) continue;
            std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            pixel[0] = pixel[1] = pixel[2] = 255;
          }
        }
      }
    }
  }
}

// Cells 0 and 1 are the fixed white and black pair, and cell i from 2 on shows bit 13 - i of the
// counter. Frame 5 (binary 101) makes cells 11 and 13 white in the first row. Higher bits are
// dropped, so frame 4096 looks like frame 0.
void DrawFrameCode(std::vector<std::uint8_t>& rgb, int width, int height, std::uint64_t frame) {
  const int cell = SceneRenderer::FrameCodeCell(width, height);
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < SceneRenderer::kFrameCodeCells; ++i) {
      const int bit = i - 2;
      bool white = bit < 0 ? i == 0 : ((frame >> (SceneRenderer::kFrameCodeBits - 1 - bit)) & 1) != 0;
      if (row == 1) white = !white;
      const std::uint8_t value = white ? 255 : 0;
      for (int y = row * cell; y < (row + 1) * cell && y < height; ++y) {
        for (int x = i * cell; x < (i + 1) * cell && x < width; ++x) {
          std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
          pixel[0] = pixel[1] = pixel[2] = value;
        }
      }
    }
  }
}

}  // namespace

int SceneRenderer::FrameCodeCell(int width, int height) {
  // The side is rounded down to an even number and limited so that 14 cells fit across and two
  // rows fit down. Width 1280 gives 32; width 160 wants 16 but 160 / 14 = 11 is rounded to 10.
  const int wanted = 16 * std::max(1, width / 640);
  return std::max(2, std::min({wanted, width / kFrameCodeCells / 2 * 2, height / 2 / 2 * 2}));
}

std::string SceneRenderer::Caption(const SceneRequest& request) {
  // The second addition and remainder bring times before the epoch into the day: -1 ms becomes
  // 86399999, shown as 23:59:59.999.
  const std::int64_t day_ms = ((request.time_ms % 86400000) + 86400000) % 86400000;
  char text[96];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d CAM %d S %d F %llu", static_cast<int>(day_ms / 3600000),
                static_cast<int>(day_ms / 60000 % 60), static_cast<int>(day_ms / 1000 % 60),
                static_cast<int>(day_ms % 1000), request.camera, request.sensor,
                static_cast<unsigned long long>(request.frame));
  return text;
}

std::vector<std::uint8_t> SceneRenderer::Render(const SceneRequest& request) {
  const int step = request.half ? 2 : 1;
  // Must stay the same calculation as in RenderRgb: the buffer carries no dimensions, and a larger
  // size here would make the compressor read past its end.
  const int width = std::max(8, request.width / step);
  const int height = std::max(8, request.height / step);
  const std::vector<std::uint8_t> rgb = RenderRgb(request);
  // Null with size 0 lets TurboJPEG allocate the output itself, which is why it is released with
  // tjFree on both paths.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(Compressor(), rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420,
                  std::clamp(request.jpeg_quality, 1, 100), TJFLAG_FASTDCT) != 0) {
    tjFree(jpeg);
    throw std::runtime_error(std::string("tjCompress2: ") + tjGetErrorStr2(Compressor()));
  }
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

std::vector<std::uint8_t> SceneRenderer::RenderRgb(const SceneRequest& request) {
  const int step = request.half ? 2 : 1;
  const int width = std::max(8, request.width / step);
  const int height = std::max(8, request.height / step);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);

  // A bright box crossing the sensor every 8 s and a bar falling every 5 s over a textured background.
  const std::int64_t t = request.time_ms;
  const int box_size = std::max(16, request.sensor_width / 8);
  // The box travels from 0 to the sensor width less its own size, then jumps back. On a 1280 wide
  // sensor it is 160 wide and stands at x 560 when t is 4000.
  const int box_x = static_cast<int>((t % 8000) * (request.sensor_width - box_size) / 8000);
  const int box_y = request.sensor_height / 3 + request.sensor * 17;
  const int bar_y = static_cast<int>((t % 5000) * request.sensor_height / 5000);
  // The brightness gain as a table, and the terms of a column computed once a frame, keep divisions out of
  // the pixel loop.
  const int gain = std::clamp(request.brightness, 1, 200);
  // The largest index for a pixel inside the sensor is 50 + 63 + 31 + 40 + 59 = 243, well within
  // the table. A gain of 200 turns 200 into 400, cut to 255.
  std::array<std::uint8_t, 512> scaled;
  for (int v = 0; v < 512; ++v) scaled[v] = static_cast<std::uint8_t>(std::min(255, v * gain / 100));
  std::vector<int> red_of_column(width), column_texture(width);
  for (int ox = 0; ox < width; ++ox) {
    // At half resolution every second sensor pixel is taken, without averaging.
    const int sx = request.x + ox * step;
    red_of_column[ox] = sx * 60 / request.sensor_width;
    column_texture[ox] = sx * 7;
  }
  std::uint8_t* out = rgb.data();
  for (int oy = 0; oy < height; ++oy) {
    const int sy = request.y + oy * step;
    const bool in_bar = sy >= bar_y && sy < bar_y + 24;
    const bool box_rows = sy >= box_y && sy < box_y + box_size;
    const int blue_of_row = sy * 60 / request.sensor_height;
    const int row_texture = sy * 13;
    // The output pointer moves in the loop header, so the early continues below still advance it.
    for (int ox = 0; ox < width; ++ox, out += 3) {
      const int sx = request.x + ox * step;
      // Tested before the bar, so the box stays in front where they cross.
      if (box_rows && sx >= box_x && sx < box_x + box_size) {
        out[0] = scaled[230];
        out[1] = scaled[200];
        out[2] = scaled[40];
        continue;
      }
      if (in_bar) {
        out[0] = scaled[40];
        out[1] = scaled[90];
        out[2] = scaled[220];
        continue;
      }
      // The lowest five bits of the XOR give a fine pattern from 0 to 31; the checker below adds
      // squares of 32 sensor pixels.
      const int texture = (column_texture[ox] ^ row_texture) & 31;
      const int checker = ((sx >> 5) + (sy >> 5)) & 1 ? 40 : 0;
      const int g = 50 + ((sx + sy) >> 5) % 64 + texture + checker;
      out[0] = scaled[g + red_of_column[ox]];
      out[1] = scaled[g];
      out[2] = scaled[g + blue_of_row];
    }
  }
  // Drawn after the brightness table has been applied, so the overlays stay pure black and white
  // at any gain. The frame code comes last and wins where a tiny picture makes the two overlap.
  DrawText(rgb, width, height, Caption(request));
  if (request.frame_code) DrawFrameCode(rgb, width, height, request.frame);
  return rgb;
}

}  // namespace kd::camsim
