// A standard camera's live JPEG pictures for the servers' viewers (CodedLiveViewer over CodedLiveFeeds): what one
// viewer costs in processor time, on the emulator's scene at 1920 x 1080, 25 frames a second, a key frame a second,
// about 4 Mbit/s; the same run times the console's live decode of the same frames (StreamDecode, no picture), the
// decoding every viewer's figure holds.
// - BM_LiveCodedStream/{full,half}: a multipart viewer: each frame decoded as it is published, a JPEG (quality 85
//   full, 50 half) 10 times a second. `cpu_share` is processor seconds per second of the camera's stream.
// - BM_LiveCodedPicture/{full,half}: one /api/live picture (or the line protocol's "live") decoded from the group's
//   key frame to its newest frame, the group half a second long (the mean for a key frame a second): ms a picture.
// - BM_LiveCodedGridFollow/{main,sub}: the all-cameras stream's pictures of a camera (CodedGridPictures), what they
//   cost all its viewers together: every frame decoded once, at most 10 pictures a second made (the main stream
//   halved by block means, a sub-stream of 640 x 360 at its size; quality 50). `cpu_share` as above.
// The load average is reported with the figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/media/stream_encoder.h"
#include "camsim/scene_renderer.h"
#include "client/server/coded_live_pictures.h"
#include "foundation/imcodec_import.h"

namespace kd {
namespace {

constexpr int kLiveBenchWidth = 1920;
constexpr int kLiveBenchHeight = 1080;
constexpr int kLiveBenchFps = 25;
constexpr int kLiveBenchFrames = 100;
constexpr int kLiveBenchPictures = 10;  // a second, as the servers' streams send

struct LiveBenchStream {
  std::shared_ptr<const StreamStretch> stretch;
  std::vector<LoaderInfo> frames;
};

double LiveBenchThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The emulator's scene at width x height, 25 frames a second, a key frame a second, as the camera's main stream or its
// sub-stream.
LiveBenchStream MakeLiveStream(int width, int height, int bit_rate, bool substream) {
  LiveBenchStream stream;
  {
    media::StreamEncoder::Options options;
    options.width = width;
    options.height = height;
    options.fps = kLiveBenchFps;
    options.key_interval = kLiveBenchFps;
    options.bit_rate = bit_rate;
    media::StreamEncoder encoder(options);
    auto stretch = std::make_shared<StreamStretch>();
    for (int n = 0; n < kLiveBenchFrames; ++n) {
      camsim::SceneRequest request;
      request.sensor_width = request.width = width;
      request.sensor_height = request.height = height;
      request.time_ms = 1'765'000'000'000 + n * (1000 / kLiveBenchFps);
      request.frame = static_cast<std::uint64_t>(n);
      const media::Frame frame = encoder.Encode(camsim::SceneRenderer::RenderRgb(request));
      LoaderInfo info;
      info.camera = 1;
      info.time = DateTime(DateTime::EncodeDate(2026, 1, 1).Value() + n / (kLiveBenchFps * 86'400.0));
      info.coded.key = frame.key;
      info.coded.substream = substream;
      info.stream = KdStream(static_cast<int>(frame.bytes.size()));
      info.stream.GetStream()->Write(reinterpret_cast<const char*>(frame.bytes.data()),
                                     static_cast<std::int32_t>(frame.bytes.size()));
      stream.frames.push_back(std::move(info));
    }
    stretch->codec = StreamCodec::kH264;
    stretch->width = width;
    stretch->height = height;
    stretch->parameter_sets = encoder.Format().parameter_sets;
    stream.stretch = stretch;
    for (LoaderInfo& info : stream.frames) info.coded.stretch = stretch;
  }
  return stream;
}

const LiveBenchStream& LiveStream() {
  static const LiveBenchStream made = MakeLiveStream(kLiveBenchWidth, kLiveBenchHeight, 4'000'000, false);
  return made;
}

const LiveBenchStream& LiveSubStream() {
  static const LiveBenchStream made = MakeLiveStream(640, 360, 512'000, true);
  return made;
}

// The console's live decode of the stream's frames: processor seconds.
double LiveBenchDecodeSeconds(const LiveBenchStream& stream) {
  StreamDecode decode;
  const double before = LiveBenchThreadSeconds();
  for (const LoaderInfo& frame : stream.frames) {
    std::string refusal;
    benchmark::DoNotOptimize(decode.Feed(frame, refusal));
  }
  return LiveBenchThreadSeconds() - before;
}

void LiveBenchLoad(benchmark::State& state) {
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_average"] = load[0];
}

// A run that followed the stream: its CPU share of the stream's time against the decoding alone (the better of
// `decode_only` and a measure taken again now), and the pictures it made a second.
void LiveBenchFollowCounters(benchmark::State& state, const LiveBenchStream& stream, double decode_only, double spent,
                             std::int64_t pictures) {
  const double again = LiveBenchDecodeSeconds(stream);
  if (again < decode_only) decode_only = again;
  const double stream_seconds = static_cast<double>(state.iterations()) * kLiveBenchFrames / kLiveBenchFps;
  state.counters["cpu_share"] = spent / stream_seconds;
  state.counters["decode_cpu_share"] = decode_only / (static_cast<double>(kLiveBenchFrames) / kLiveBenchFps);
  state.counters["pictures_per_s"] = static_cast<double>(pictures) / stream_seconds;
  LiveBenchLoad(state);
}

// Argument: 1 full size (quality 85), 2 the grid's half of each side (quality 50).
void BM_LiveCodedStream(benchmark::State& state) {
  const int divisor = static_cast<int>(state.range(0));
  const LiveBenchStream& stream = LiveStream();
  ImcodecImport codec;
  double spent = 0;
  double decode_only = LiveBenchDecodeSeconds(stream);
  std::int64_t pictures = 0;
  for (auto _ : state) {
    CodedLiveFeeds feeds;
    std::unique_ptr<CodedLiveViewer> viewer = CodedLiveViewer::Open(feeds, 1, false, divisor);
    if (!viewer) {
      state.SkipWithError("no live decode slot");
      return;
    }
    const double before = LiveBenchThreadSeconds();
    for (int n = 0; n < kLiveBenchFrames; ++n) {
      feeds.Publish(stream.frames[static_cast<std::size_t>(n)]);
      const bool fresh = viewer->Follow(std::chrono::steady_clock::now());
      // 10 of each 25 frames make a picture, as the stream's bound on pictures a second lets them.
      const bool due = n * kLiveBenchPictures / kLiveBenchFps != (n + 1) * kLiveBenchPictures / kLiveBenchFps;
      if (fresh && due) {
        benchmark::DoNotOptimize(viewer->Jpeg(codec, divisor == 1 ? 85 : 50));
        ++pictures;
      }
    }
    spent += LiveBenchThreadSeconds() - before;
  }
  LiveBenchFollowCounters(state, stream, decode_only, spent, pictures);
}

void BM_LiveCodedPicture(benchmark::State& state) {
  const int divisor = static_cast<int>(state.range(0));
  const LiveBenchStream& stream = LiveStream();
  CodedLiveFeeds feeds;
  // A key frame and the half second after it.
  for (int n = 0; n <= kLiveBenchFps / 2; ++n) feeds.Publish(stream.frames[static_cast<std::size_t>(n)]);
  ImcodecImport codec;
  double spent = 0;
  for (auto _ : state) {
    const double before = LiveBenchThreadSeconds();
    std::unique_ptr<CodedLiveViewer> viewer = CodedLiveViewer::Open(feeds, 1, false, divisor);
    viewer->Follow(std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(viewer->Jpeg(codec, divisor == 1 ? 85 : 50));
    spent += LiveBenchThreadSeconds() - before;
  }
  state.counters["cpu_ms_per_picture"] = spent * 1000 / static_cast<double>(state.iterations());
  LiveBenchLoad(state);
}

// Argument: 0 the main stream, 1 the sub-stream.
void BM_LiveCodedGridFollow(benchmark::State& state) {
  const bool substream = state.range(0) != 0;
  const LiveBenchStream& stream = substream ? LiveSubStream() : LiveStream();
  ImcodecImport codec;
  double spent = 0;
  double decode_only = LiveBenchDecodeSeconds(stream);
  std::int64_t pictures = 0;
  for (auto _ : state) {
    CodedLiveFeeds feeds;
    CodedGridPictures grid;
    // The stream's own clock: a frame every 40 ms, whatever the run takes.
    auto now = std::chrono::steady_clock::now();
    std::shared_ptr<const CodedGridPictures::Picture> shown;
    const double before = LiveBenchThreadSeconds();
    for (const LoaderInfo& frame : stream.frames) {
      feeds.Publish(frame);
      now += std::chrono::milliseconds(1000 / kLiveBenchFps);
      std::shared_ptr<const CodedGridPictures::Picture> picture = grid.Newest(feeds, 1, codec, now);
      if (picture != shown) ++pictures;
      shown = std::move(picture);
    }
    spent += LiveBenchThreadSeconds() - before;
  }
  LiveBenchFollowCounters(state, stream, decode_only, spent, pictures);
}

BENCHMARK(BM_LiveCodedStream)->ArgName("divisor")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LiveCodedPicture)->ArgName("divisor")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LiveCodedGridFollow)->ArgName("substream")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kd
