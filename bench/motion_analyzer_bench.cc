// Frames per second through the analysis thread's step, with detection on (save mode 1) and off (save mode
// 0), and the detector with and without the row hook's yield. Reported without a goal.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camsim/scene_renderer.h"
#include "client/motion/analyzer.h"
#include "client/motion/tests/analyzer_rig.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"

namespace kd {
namespace {

constexpr int kW = 1600;
constexpr int kH = 1200;

// Two decoded frames of the emulator's scene 5 s apart, as the decoders hand them on.
struct ScenePair {
  LCommonInfo frames[2];

  ScenePair() {
    ImcodecImport codec;
    for (int i = 0; i < 2; ++i) {
      camsim::SceneRequest request;
      request.sensor_width = request.width = kW;
      request.sensor_height = request.height = kH;
      request.time_ms = 1'765'000'004'000 + i * 5000;
      const std::vector<std::uint8_t> jpeg = camsim::SceneRenderer::Render(request);
      LCommonInfo& frame = frames[i];
      frame.camera = 1;
      frame.flags = kFrameForRecording;
      frame.regime = IMAGE_REGIME{1};
      frame.stream = KdStream(static_cast<int>(jpeg.size()));
      frame.stream.GetStream()->Write(reinterpret_cast<const char*>(jpeg.data()),
                                      static_cast<std::uint32_t>(jpeg.size()));
      frame.bitmap = KdBitmap(kW, kH, 24);
      GMemoryStream input;
      input.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
      input.SetPosition(0);
      codec.Decompress(input, frame.bitmap.GetBitmap(), 1, 0, 0, 0);
    }
  }
};

const ScenePair& Scene() {
  static const ScenePair pair;
  return pair;
}

void BM_AnalyzerStep(benchmark::State& state) {
  const bool detection = state.range(0) != 0;
  testing::AnalyzerRig rig(std::string("[camera1]\r\nsave_mode=") + (detection ? "1" : "0") + "\r\n");
  rig.Build();
  const ScenePair& scene = Scene();
  int i = 0;
  for (auto _ : state) {
    rig.Run(scene.frames[i++ & 1]);
    state.PauseTiming();
    rig.Recorded('D');
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

// An owner whose row hook gives up the time slice on every eighth row, as the analysis thread once did: the cost
// of that yield, which it no longer makes.
struct YieldingOwner {
  unsigned rows = 0;
  void OnRow() {
    if ((++rows & 7) == 0) std::this_thread::yield();
  }
};

void BM_DetectorRowYield(benchmark::State& state) {
  YieldingOwner owner;
  MotionDetectUse<YieldingOwner> detector(&owner, 1);
  if (state.range(0) != 0) detector.on_row = &YieldingOwner::OnRow;
  detector.SetColumns(30);
  detector.SetRows(40);
  detector.SetTrigger(1, 10);
  const ScenePair& scene = Scene();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(detector.Process(scene.frames[i++ & 1]));
}

BENCHMARK(BM_AnalyzerStep)->ArgName("detection")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectorRowYield)->ArgName("yield")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kd
