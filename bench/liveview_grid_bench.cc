// The live grid's cost on the GUI thread against the decoding that feeds it, on camsim's 2 MP frames: a
// second of video of every camera (25 frames each) pushed into the display queues under the decoders'
// display-room rule and drained by RefreshTick into a 1920 x 1080 canvas, the copy a paint event makes of
// the invalidated regions included. Goals: BM_GridShow/16 at most 0.5 x BM_DecodeHalf/16; shown per
// pushed frame at least 0.99; no heap allocation per shown frame once warm. BM_HalveAndShow/16 (full
// pictures halved by the window) at most 0.5 x BM_DecodeFull/16. BM_ResizeRepaint/16 (one resize of the
// window with 16 cameras in template 4: relayout, canvas resize, repaint of every tile from the store, title
// panels) at most 1.5 x BM_ShowOnce/16 (the same 16 pictures shown once as new frames).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "bench/liveview_allocations.h"
#include "camsim/scene_renderer.h"
#include "client/liveview/tests/liveview_rig.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr int kFramesPerSecond = 25;
constexpr int kDisplayRoom = 5;

QGuiApplication& Application() {
  static int argc = 1;
  static char name[] = "bench_liveview";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication application(argc, argv);
  return application;
}

const std::vector<std::uint8_t>& CameraJpeg(bool half) {
  static std::map<bool, std::vector<std::uint8_t>> frames;
  auto& jpeg = frames[half];
  if (jpeg.empty()) {
    camsim::SceneRequest request;
    request.sensor_width = request.width = 1600;
    request.sensor_height = request.height = 1200;
    request.half = half;
    request.time_ms = 1'765'000'000'000;
    jpeg = camsim::SceneRenderer::Render(request);
  }
  return jpeg;
}

KdBitmap Decode(ImcodecImport& codec, const std::vector<std::uint8_t>& jpeg, int scale) {
  GMemoryStream stream;
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  KdBitmap bitmap(16, 16, 24);
  codec.Decompress(stream, bitmap.GetBitmap(), scale, 0, 0, 0);
  bitmap.SetScale(scale);
  return bitmap;
}

void DecodeSecond(benchmark::State& state, bool half) {
  ImcodecImport codec;
  const auto& jpeg = CameraJpeg(half);
  const int cameras = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < cameras * kFramesPerSecond; ++i) benchmark::DoNotOptimize(Decode(codec, jpeg, 1));
  }
}
void BM_DecodeHalf(benchmark::State& state) { DecodeSecond(state, true); }
void BM_DecodeFull(benchmark::State& state) { DecodeSecond(state, false); }

// The canvas as a window shows it: invalidated regions are copied to the screen image as a paint event
// does. Qt opens one painter a paint event, for all the regions invalidated since the one before; one
// painter for the view's life stands for those, so that allocations per shown frame are the grid's own.
class PaintingView : public testing::RecordingView {
 public:
  PaintingView() : RecordingView(1920, 1080), screen(1920, 1080, QImage::Format_RGB32), painter(&screen) {}
  void Invalidate(const TRect& rect) override {
    ++shown;
    const QRect area(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    painter.drawImage(area, canvas.Image(), area);
  }
  QImage screen;
  QPainter painter;
  std::int64_t shown = 0;
};

void Show(benchmark::State& state, bool full) {
  Application();
  const int cameras = static_cast<int>(state.range(0));
  const int templ = cameras <= 1 ? 1 : cameras <= 4 ? 2 : cameras <= 9 ? 3 : 4;
  testing::LiveviewRig rig(cameras, "[menu]\r\ntemplate_all=" + std::to_string(templ) + "\r\n");
  PaintingView view;
  TGImgFrm window(nullptr, nullptr, &rig.lock, &rig.display, &rig.statistic, nullptr, nullptr, rig.settings.get(),
                  &rig.root.Log(), view, TGImgFrm::Peers{}, rig.clock);
  ImcodecImport codec;
  // Half pictures as the grid gets them; continuous recording delivers half of the cameras' frames in full
  // size decoded at scale 2. For the halving case every picture is full and decoded at full size.
  const KdBitmap half = Decode(codec, CameraJpeg(true), 1);
  const KdBitmap recording = Decode(codec, CameraJpeg(false), 2);
  const KdBitmap whole = Decode(codec, CameraJpeg(false), 1);
  std::int64_t pushed = 0;
  std::int64_t shown_before = 0;
  std::int64_t frame_number = 0;
  const auto push = [&](int camera) {
    LCommonInfo frame;
    frame.camera = camera;
    frame.source = IMAGE_SOURCE{1};
    frame.model = CAMERA_MODEL{3};
    // Every frame a millisecond later than the one before, and a second old: past the live hold.
    ++frame_number;
    rig.clock.Advance(1ms);
    frame.time = DateTime::FromWallTime(rig.clock.WallNow() - 1s);
    if (full) {
      frame.regime = IMAGE_REGIME{1};
      frame.bitmap = whole;
    } else if (camera % 2 == 0 && frame_number % 2 == 0) {
      frame.regime = IMAGE_REGIME{1};
      frame.flags = kFrameForRecording;
      frame.bitmap = recording;
    } else {
      frame.regime = IMAGE_REGIME{2};
      frame.bitmap = half;
    }
    rig.Push(frame);
    ++pushed;
  };
  std::int64_t allocations_before = 0;
  std::int64_t warm_shown = 0;
  bool warm = false;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      for (int camera = 1; camera <= cameras; ++camera) push(camera);
      if ((f + 1) % kDisplayRoom == 0 || f + 1 == kFramesPerSecond) window.RefreshTick();
    }
    if (!warm) {
      warm = true;
      allocations_before = bench::Allocations();
      warm_shown = view.shown;
    }
  }
  // Read before the counters' own insertions allocate.
  const std::int64_t warm_allocations = bench::Allocations() - allocations_before;
  state.counters["shown_per_pushed"] = static_cast<double>(view.shown - shown_before) / static_cast<double>(pushed);
  state.counters["allocs_per_shown"] =
      view.shown > warm_shown ? static_cast<double>(warm_allocations) / static_cast<double>(view.shown - warm_shown)
                              : 0.0;
}
void BM_GridShow(benchmark::State& state) { Show(state, false); }
void BM_HalveAndShow(benchmark::State& state) { Show(state, true); }

// Sixteen cameras in template 4 on a 1920 x 1080 canvas, each with its half picture shown once, so that the
// store holds a picture for every tile.
class ResizeScene {
 public:
  explicit ResizeScene(int cameras)
      : cameras_(cameras),
        rig_(cameras, "[menu]\r\ntemplate_all=4\r\n"),
        window_(nullptr, nullptr, &rig_.lock, &rig_.display, &rig_.statistic, nullptr, nullptr, rig_.settings.get(),
                &rig_.root.Log(), view_, TGImgFrm::Peers{}, rig_.clock) {
    ImcodecImport codec;
    picture_ = Decode(codec, CameraJpeg(true), 1);
    ShowOnce();
  }

  // Every camera's picture as a new frame, drained by one refresh tick.
  void ShowOnce() {
    for (int camera = 1; camera <= cameras_; ++camera) {
      LCommonInfo frame;
      frame.camera = camera;
      frame.source = IMAGE_SOURCE{1};
      frame.model = CAMERA_MODEL{3};
      frame.regime = IMAGE_REGIME{2};
      rig_.clock.Advance(1ms);
      frame.time = DateTime::FromWallTime(rig_.clock.WallNow() - 1s);
      frame.bitmap = picture_;
      rig_.Push(frame);
    }
    window_.RefreshTick();
  }

  // What the window does when its video widget changes size.
  void Resize(int width, int height) {
    view_.canvas.Resize(width, height);
    view_.client = {0, 0, width, height};
    view_.canvas.Fill(view_.client, view_.WindowColour());
    view_.Invalidate(view_.client);
    window_.Relayout();
    window_.FormPaint();
  }

  std::int64_t Shown() const { return view_.shown; }
  std::size_t Stored() const { return window_.StoredCount(IMAGE_SOURCE{1}); }

 private:
  int cameras_;
  testing::LiveviewRig rig_;
  PaintingView view_;
  TGImgFrm window_;
  KdBitmap picture_;
};

void BM_ShowOnce(benchmark::State& state) {
  Application();
  ResizeScene scene(static_cast<int>(state.range(0)));
  const std::int64_t before = scene.Shown();
  for (auto _ : state) scene.ShowOnce();
  state.counters["shown_per_pass"] =
      static_cast<double>(scene.Shown() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_ResizeRepaint(benchmark::State& state) {
  Application();
  ResizeScene scene(static_cast<int>(state.range(0)));
  if (scene.Stored() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the store is not full");
  const std::int64_t before = scene.Shown();
  bool narrow = false;
  for (auto _ : state) {
    // Between the full and a slightly smaller window, as a corner drag goes.
    narrow = !narrow;
    scene.Resize(narrow ? 1904 : 1920, narrow ? 1064 : 1080);
  }
  state.counters["shown_per_pass"] =
      static_cast<double>(scene.Shown() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

BENCHMARK(BM_DecodeHalf)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFull)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridShow)->Arg(1)->Arg(4)->Arg(9)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalveAndShow)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowOnce)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeRepaint)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kd
