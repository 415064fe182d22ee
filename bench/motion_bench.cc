// Motion analysis against decoding on the same camera frames: the detector must stay a small share of
// what decoding the frame already costs (goal: at most 10 % at the default grid for 2 MP frames).

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "camsim/scene_renderer.h"
#include "client/core/frame_records.h"
#include "client/motion/motion_detect.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"

namespace kd {
namespace {

// Two frames of the emulator's scene 5 s apart (box moved), JPEG and decoded.
struct Pair {
  // Index i is the same scene in both arrays: BM_Decode reads jpeg[i], BM_MotionProcess reads
  // decoded[i].
  std::vector<std::uint8_t> jpeg[2];
  LCommonInfo decoded[2];
};

std::unique_ptr<GMemoryStream> StreamOf(const std::vector<std::uint8_t>& jpeg) {
  auto stream = std::make_unique<GMemoryStream>();
  stream->Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  // The write leaves the position behind the data, so it goes back to the first JPEG byte for the
  // reader.
  stream->SetPosition(0);
  return stream;
}

// Renders and decodes a size on the first request for it and hands out the cached pair afterwards.
// Callers ask before their timed loop, so this work is not measured. The reference stays valid
// because std::map does not move its elements when others are added.
const Pair& Frames(int width, int height) {
  static std::map<std::pair<int, int>, Pair> pairs;
  auto [it, fresh] = pairs.try_emplace({width, height});
  if (fresh) {
    ImcodecImport codec;
    for (int i = 0; i < 2; ++i) {
      camsim::SceneRequest request;
      request.sensor_width = request.width = width;
      request.sensor_height = request.height = height;
      request.time_ms = 1'765'000'000'000 + i * 5000;
      it->second.jpeg[i] = camsim::SceneRenderer::Render(request);
      LCommonInfo& frame = it->second.decoded[i];
      frame.camera = 1;
      frame.bitmap = KdBitmap(width, height, 24);
      auto stream = StreamOf(it->second.jpeg[i]);
      codec.Decompress(*stream, frame.bitmap.GetBitmap(), 1, 0, 0, 0);
    }
  }
  return it->second;
}

// Arguments are width, height, columns and rows, in the order Sizes() gives them. One detector
// serves the whole loop, and i++ & 1 yields 0, 1, 0, 1, so successive calls get different
// pictures.
void BM_MotionProcess(benchmark::State& state) {
  const Pair& pair = Frames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  MotionDetect detector(1);
  detector.SetColumns(static_cast<int>(state.range(2)));
  detector.SetRows(static_cast<int>(state.range(3)));
  detector.SetTrigger(1, 10);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(detector.Process(pair.decoded[i++ & 1]));
}

// Streams and the target bitmap are made before the loop, so their allocation is not timed.
void BM_Decode(benchmark::State& state) {
  const Pair& pair = Frames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  ImcodecImport codec;
  KdBitmap target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 24);
  std::unique_ptr<GMemoryStream> streams[2] = {StreamOf(pair.jpeg[0]), StreamOf(pair.jpeg[1])};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(codec.Decompress(*streams[i++ & 1], target.GetBitmap(), 1, 0, 0, 0));
}

// With grids each size is registered twice, giving six runs, otherwise three. The header's goal
// concerns {1600, 1200, 30, 40}, as 1600 x 1200 is 1.92 MP.
void Sizes(benchmark::internal::Benchmark* bench, bool grids) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1600, 1200}, std::pair{2592, 1944}}) {
    if (grids) {
      bench->Args({w, h, 30, 40});
      bench->Args({w, h, 80, 60});
    } else {
      bench->Args({w, h});
    }
  }
}

// Apply passes only the benchmark, so a lambda supplies the grids flag.
BENCHMARK(BM_MotionProcess)->Apply([](auto* b) { Sizes(b, true); }) -> Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->Apply([](auto* b) { Sizes(b, false); }) -> Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kd
