// The zone editor's share of the motion window's 25 ms tick: one analysed picture copied into the editor's
// bitmap, its motion marks and zone crosses drawn, and the bitmap stretched onto the window's canvas, against
// a plain QImage copy of the same picture. No goal: the window shows one camera, at most four pictures a tick.

#include <benchmark/benchmark.h>

#include <QImage>
#include <vector>

#include "adapters/paint/image_canvas.h"
#include "client/motion/zone_editor.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

// Presents onto a canvas of the picture panel's size, as the window's display surface does.
class CanvasView : public ZoneEditor::View {
 public:
  CanvasView() : canvas_(570, 427) {}
  void Present(WinBitmap& bitmap, const TRect& client) override {
    bitmap.StretchDraw(canvas_, client, kStretchHalftone);
  }

 private:
  ImageCanvas canvas_;
};

WinBitmap& Picture() {
  static WinBitmap picture(nullptr, kWidth, kHeight, 24);
  static const bool filled = [] {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth * 3; ++x) picture.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  return picture;
}

// The default grid of 40 rows by 30 columns, a quarter of it ignored, 60 cells with motion.
void BM_ZoneEditorDrawFrame(benchmark::State& state) {
  CanvasView view;
  ZoneEditor editor(view, 570, 427);
  editor.SetGridSize(40, 30);
  editor.SetArea(kWidth, kHeight);
  std::string mask(300, 'F');
  for (int i = 0; i < 75; ++i) mask[static_cast<std::size_t>(i)] = '0';
  editor.SetMatrix(mask);
  std::vector<Ordinate> cells;
  for (int i = 0; i < 60; ++i) cells.push_back({i % 30, 20 + i / 30});
  const WinBitmap& picture = Picture();
  for (auto _ : state) {
    editor.SetArea(picture.Width(), picture.Height());
    editor.SetPicture(picture);
    editor.MarkCells(cells);
    editor.Redraw();
  }
}

void BM_QImageCopy(benchmark::State& state) {
  const WinBitmap& picture = Picture();
  const QImage source(picture.ScanLine(kHeight - 1), kWidth, kHeight, static_cast<qsizetype>(BitmapStride(kWidth, 24)),
                      QImage::Format_BGR888);
  for (auto _ : state) {
    QImage copy = source.copy();
    benchmark::DoNotOptimize(copy.constBits());
  }
}

BENCHMARK(BM_ZoneEditorDrawFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageCopy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
