// The canvas scaler on the live grid's tiles against Qt's smooth drawImage of the same areas (what the
// canvas drew with before it had its own scaler; Qt spreads it over its pool threads, so compare its real
// time) and against a plain copy of the target's bytes (the least a tile can cost). The station's tile: a
// 2 MP camera's picture decoded at a quarter (400 x 300, 24 bits) into a tile of the 4 x 4 grid on a
// 1920 x 1200 screen (373 x 280); the same picture at its own size; and the halved picture (800 x 600)
// into the same tile. The single view of a 1920 x 1080 standard camera shown at 1600 x 900: its whole
// picture stretched there, and a picture made at that size drawn one to one.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <vector>

#include "adapters/paint/picture_scaler.h"
#include "adapters/paint/surface_image.h"

namespace kd {
namespace {

struct Geometry {
  int source_width;
  int source_height;
  int target_width;
  int target_height;
};

constexpr Geometry kGeometries[] = {
    {400, 300, 373, 280}, {400, 300, 400, 300}, {800, 600, 373, 280}, {1920, 1080, 1600, 900}, {1600, 900, 1600, 900}};

// A bottom-up 24-bit picture with some detail, as a decoded camera frame is.
class Picture {
 public:
  Picture(int width, int height) : width_(width), height_(height) {
    stride_ = (width * 3 + 3) / 4 * 4;
    pixels_.resize(static_cast<std::size_t>(stride_) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &pixels_[static_cast<std::size_t>(y * stride_ + x * 3)];
        p[0] = static_cast<std::uint8_t>(x * 7 + y);
        p[1] = static_cast<std::uint8_t>((x ^ y) * 3);
        p[2] = static_cast<std::uint8_t>(y * 5 - x);
      }
    }
  }
  PixelSurface Surface() { return PixelSurface{pixels_.data(), width_, height_, stride_, 24, nullptr}; }

 private:
  int width_;
  int height_;
  int stride_ = 0;
  std::vector<std::uint8_t> pixels_;
};

void BM_ScaleTile(benchmark::State& state) {
  const Geometry g = kGeometries[state.range(0)];
  Picture picture(g.source_width, g.source_height);
  QImage canvas(1920, 1200, QImage::Format_RGB32);
  PictureScaler scaler;
  const PictureScaler::Target target{canvas.bits(), canvas.width(), canvas.height(), canvas.bytesPerLine()};
  for (auto _ : state) {
    scaler.Scale(picture.Surface(), PixelArea{0, 0, g.source_width, g.source_height}, target,
                 PixelArea{10, 20, g.target_width, g.target_height}, true);
    benchmark::DoNotOptimize(canvas.constBits());
  }
}

void BM_QtDrawTile(benchmark::State& state) {
  const Geometry g = kGeometries[state.range(0)];
  Picture picture(g.source_width, g.source_height);
  QImage canvas(1920, 1200, QImage::Format_RGB32);
  const QImage source = WrapAsSource(picture.Surface());
  for (auto _ : state) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(QTransform(1, 0, 0, -1, 0, 2.0 * 20 + g.target_height));
    painter.drawImage(QRectF(10, 20, g.target_width, g.target_height), source,
                      QRectF(0, 0, g.source_width, g.source_height));
    benchmark::DoNotOptimize(canvas.constBits());
  }
}

// The least a tile can cost: its target rows copied from an upright picture of the same layout.
void BM_CopyTarget(benchmark::State& state) {
  const Geometry g = kGeometries[state.range(0)];
  QImage from(g.target_width, g.target_height, QImage::Format_RGB32);
  from.fill(Qt::gray);
  QImage canvas(1920, 1200, QImage::Format_RGB32);
  for (auto _ : state) {
    for (int y = 0; y < g.target_height; ++y) {
      std::memcpy(canvas.scanLine(20 + y) + 10 * 4, from.constScanLine(y),
                  static_cast<std::size_t>(g.target_width) * 4);
    }
    benchmark::DoNotOptimize(canvas.constBits());
  }
}

BENCHMARK(BM_ScaleTile)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtDrawTile)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyTarget)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kd
