// The digital zoom's cost on the GUI thread, on pictures decoded once from camsim frames: one camera's 25
// frames a second drawn into its tile with a mark (BM_TileOnly, the baseline), the same with one and four
// visible zoom windows fed from the tile pictures (BM_TileAndZooms; goal at most 1 + 0.5 x windows times
// the baseline), and the regime-5 frames of four zoom windows drawn whole against decoding the same frames
// (BM_ZoomFramesWhole/4 at most 0.5 x BM_DecodeZoomFrames/4). The counter edge_updates_per_frame counts the
// mark's edge-widget updates once placed (goal 0).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "bench/liveview_allocations.h"
#include "camsim/scene_renderer.h"
#include "client/liveview/tests/zoom_rig.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

constexpr int kZoomFramesPerSecond = 25;

QGuiApplication& ZoomApplication() {
  static int argc = 1;
  static char name[] = "bench_liveview";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication application(argc, argv);
  return application;
}

std::vector<std::uint8_t> Render(int x, int y, int width, int height, bool half) {
  camsim::SceneRequest request;
  request.sensor_width = 1600;
  request.sensor_height = 1200;
  request.x = x;
  request.y = y;
  request.width = width;
  request.height = height;
  request.half = half;
  request.time_ms = 1'765'000'000'000;
  return camsim::SceneRenderer::Render(request);
}

KdBitmap DecodeJpeg(ImcodecImport& codec, const std::vector<std::uint8_t>& jpeg) {
  GMemoryStream stream;
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  stream.SetPosition(0);
  KdBitmap bitmap(16, 16, 24);
  codec.Decompress(stream, bitmap.GetBitmap(), 1, 0, 0, 0);
  bitmap.SetScale(1);
  return bitmap;
}

// The zoom windows' sensor regions of a 1600 x 1200 camera, a quarter of its width each.
const std::vector<std::vector<std::uint8_t>>& ZoomJpegs() {
  static const std::vector<std::vector<std::uint8_t>> jpegs = [] {
    std::vector<std::vector<std::uint8_t>> made;
    for (int id = 0; id < 4; ++id) made.push_back(Render(id * 400, id * 300, 400, 300, false));
    return made;
  }();
  return jpegs;
}

// One camera alone in a 1920 x 1080 window, save interval 0 so that tile pictures feed its zoom windows;
// `windows` zoom windows open on it, the first one's mark placed and visible.
void TileWithZooms(benchmark::State& state, int windows) {
  ZoomApplication();
  testing::ZoomRig rig(1, "[menu]\r\ntemplate_all=1\r\n[camera1]\r\nsave_interval=0\r\n", 1920, 1080);
  TGImgFrm& window = rig.Make();
  ImcodecImport codec;
  const KdBitmap half = DecodeJpeg(codec, Render(0, 0, 1600, 1200, true));
  TGImgFrm::Zooms& zooms = window.GetZooms();
  for (int id = 1; id <= std::max(windows, 1); ++id) {
    zooms.Open();
    zooms.CurrentView() = KDZoomInfo{5 + id, 0, 0};
    window.ShowZoomWindow(1);
  }
  // The baseline shows the mark of a window that is not on the screen, so nothing feeds it.
  if (windows == 0) rig.ZoomView(1).visible = false;
  LCommonInfo frame;
  frame.camera = 1;
  frame.source = IMAGE_SOURCE{1};
  frame.regime = IMAGE_REGIME{2};
  frame.model = CAMERA_MODEL{3};
  frame.bitmap = half;
  window.ShowFrame(frame);
  const int touches_before = rig.Mark(1).touches;
  std::int64_t frames = 0;
  std::int64_t allocations_before = 0;
  std::int64_t warm_frames = 0;
  for (auto _ : state) {
    for (int f = 0; f < kZoomFramesPerSecond; ++f) {
      LCommonInfo shown = frame;
      benchmark::DoNotOptimize(window.ShowFrame(shown));
      ++frames;
    }
    if (warm_frames == 0) {
      warm_frames = frames;
      allocations_before = bench::Allocations();
    }
  }
  // Read before the counters' own insertions allocate.
  const std::int64_t warm_allocations = bench::Allocations() - allocations_before;
  state.counters["allocs_per_frame"] =
      frames > warm_frames ? static_cast<double>(warm_allocations) / static_cast<double>(frames - warm_frames) : 0.0;
  state.counters["edge_updates_per_frame"] =
      static_cast<double>(rig.Mark(1).touches - touches_before) / static_cast<double>(frames);
  rig.base.Take("kdm_zoom");
}
void BM_TileOnly(benchmark::State& state) { TileWithZooms(state, 0); }
void BM_TileAndZooms(benchmark::State& state) { TileWithZooms(state, static_cast<int>(state.range(0))); }

void BM_DecodeZoomFrames(benchmark::State& state) {
  ImcodecImport codec;
  const int windows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int f = 0; f < kZoomFramesPerSecond; ++f) {
      for (int id = 0; id < windows; ++id) benchmark::DoNotOptimize(DecodeJpeg(codec, ZoomJpegs()[id]));
    }
  }
}

void BM_ZoomFramesWhole(benchmark::State& state) {
  ZoomApplication();
  const int windows = static_cast<int>(state.range(0));
  testing::ZoomRig rig(1, "[menu]\r\ntemplate_all=1\r\n", 1920, 1080);
  TGImgFrm& window = rig.Make();
  ImcodecImport codec;
  std::vector<LCommonInfo> frames;
  for (int id = 1; id <= windows; ++id) {
    window.GetZooms().Open();
    window.ShowZoomWindow(1);
    LCommonInfo frame;
    frame.camera = 1;
    frame.source = IMAGE_SOURCE{1};
    frame.regime = IMAGE_REGIME{5};
    frame.zoom.id = id;
    frame.bitmap = DecodeJpeg(codec, ZoomJpegs()[static_cast<std::size_t>(id - 1)]);
    frames.push_back(frame);
  }
  for (auto _ : state) {
    for (int f = 0; f < kZoomFramesPerSecond; ++f) {
      for (const LCommonInfo& frame : frames) {
        LCommonInfo shown = frame;
        benchmark::DoNotOptimize(window.ShowFrame(shown));
      }
    }
  }
  rig.base.Take("kdm_zoom");
}

BENCHMARK(BM_TileOnly)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileAndZooms)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZoomFrames)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomFramesWhole)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
