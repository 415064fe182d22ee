// The live grid's cost on the GUI thread against the decoding that feeds it, on camsim's 2 MP frames: a
// second of video of every camera (25 frames each) pushed into the display queues under the decoders'
// display-room rule and drained by RefreshTick into a 1920 x 1080 canvas, the copy a paint event makes of
// the invalidated regions included. Goals: BM_GridShow/16 at most 0.5 x BM_DecodeHalf/16; shown per
// pushed frame at least 0.99; no heap allocation per shown frame once warm. BM_HalveAndShow/16 (full
// pictures halved by the window) at most 0.5 x BM_DecodeFull/16.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <cstdlib>
#include <new>

#include "camsim/scene_renderer.h"
#include "client/liveview/tests/liveview_rig.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace {
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
// does.
class PaintingView : public testing::RecordingView {
 public:
  PaintingView() : RecordingView(1920, 1080), screen(1920, 1080, QImage::Format_RGB32) {}
  void Invalidate(const TRect& rect) override {
    ++shown;
    QPainter painter(&screen);
    const QRect area(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    painter.drawImage(area, canvas.Image(), area);
  }
  QImage screen;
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
      allocations_before = allocations.load();
      warm_shown = view.shown;
    }
  }
  state.counters["shown_per_pushed"] = static_cast<double>(view.shown - shown_before) / static_cast<double>(pushed);
  state.counters["allocs_per_shown"] =
      view.shown > warm_shown
          ? static_cast<double>(allocations.load() - allocations_before) / static_cast<double>(view.shown - warm_shown)
          : 0.0;
}
void BM_GridShow(benchmark::State& state) { Show(state, false); }
void BM_HalveAndShow(benchmark::State& state) { Show(state, true); }

BENCHMARK(BM_DecodeHalf)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFull)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridShow)->Arg(1)->Arg(4)->Arg(9)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalveAndShow)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
