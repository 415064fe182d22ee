// The digital zoom's cost on the GUI thread, on pictures decoded once from camsim frames: one camera's 25
// frames a second drawn into its tile with a mark (BM_TileOnly, the baseline), the same with one and four
// visible zoom windows fed from the tile pictures (BM_TileAndZooms; goal at most 1 + 0.5 x windows times
// the baseline), and the regime-5 frames of four zoom windows drawn whole against decoding the same frames
// (BM_ZoomFramesWhole/4 at most 0.5 x BM_DecodeZoomFrames/4). The counter edge_updates_per_frame counts the
// mark's edge-widget updates once placed (goal 0). BM_CodedZoom: a standard camera's 1080p H.264 frames through
// the real decoders into the real window, its cell and one zoom window at a console zoom step, processor time
// per frame of both (decoding included) with the zoom window's part made alone at its size (parts:1) and as
// before, the whole picture cut and halved by the window (parts:0).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QGuiApplication>

#include "adapters/media/stream_encoder.h"
#include "bench/liveview_allocations.h"
#include "camsim/scene_renderer.h"
#include "client/decoding/tests/decoder_rig.h"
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

// A standard camera's stream: the emulator's scene at 1920 x 1080, 25 frames a second, a key frame a second.
struct CodedZoomStream {
  std::shared_ptr<const StreamStretch> stretch;
  std::vector<media::Frame> frames;
};

const CodedZoomStream& CodedZoomFrames() {
  static const CodedZoomStream made = [] {
    media::StreamEncoder::Options options;
    options.codec = media::Codec::kH264;
    options.width = 1920;
    options.height = 1080;
    options.fps = kZoomFramesPerSecond;
    options.key_interval = kZoomFramesPerSecond;
    options.bit_rate = 4'000'000;
    media::StreamEncoder encoder(options);
    CodedZoomStream stream;
    for (int n = 0; n < 2 * kZoomFramesPerSecond; ++n) {
      camsim::SceneRequest request;
      request.sensor_width = request.width = options.width;
      request.sensor_height = request.height = options.height;
      request.time_ms = 1'765'000'000'000 + n * (1000 / kZoomFramesPerSecond);
      request.frame = static_cast<std::uint64_t>(n);
      stream.frames.push_back(encoder.Encode(camsim::SceneRenderer::RenderRgb(request)));
    }
    auto stretch = std::make_shared<StreamStretch>();
    stretch->codec = StreamCodec::kH264;
    stretch->width = options.width;
    stretch->height = options.height;
    stretch->parameter_sets = encoder.Format().parameter_sets;
    stream.stretch = std::move(stretch);
    return stream;
  }();
  return made;
}

double CodedZoomThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Arguments: the zoom step (the part a zoom-th of each side, in the middle), whether the decoders hear of the
// zoom window's part, and whether the camera is shown alone (in a 1280 x 720 window) or in its cell.
void BM_CodedZoom(benchmark::State& state) {
  ZoomApplication();
  const int zoom = static_cast<int>(state.range(0));
  const bool parts = state.range(1) != 0;
  const bool alone = state.range(2) != 0;
  const std::string camera =
      "[camera1]\r\nurl=rtsp://127.0.0.1:8554/main\r\nuser=\r\npassword=\r\ntransport=tcp\r\nsubstream_url=\r\n"
      "save_interval=0\r\nsave_enabled=1\r\n";
  testing::DecoderRig decoders(1, camera);
  auto decoder = decoders.MakeDecoder();
  decoders.Offer("kdm_idle", {{"value", "0"}});
  testing::ZoomRig rig(1, "[menu]\r\ntemplate_all=1\r\n" + camera, 1920, 1080);
  TGImgFrm& window = rig.Make();
  if (alone) {
    rig.base.view.client = {0, 0, 1280, 720};
    window.Relayout();
    Event show("show", Event::kDefaultPriority);
    show.Set("show", "single");
    show.Set("big_cam", "1");
    window.OnShowCommand(show);
  }
  const CodedZoomStream& stream = CodedZoomFrames();
  std::int32_t sequence = 0;
  std::size_t next = 0;
  std::int64_t frames = 0;
  std::int64_t parts_shown = 0;
  const auto show_next = [&] {
    for (const char* name : {"show_change", "kdm_tile_reduction", "kdm_view_size", "kdm_zoom"}) {
      for (const Event& event : rig.base.Take(name)) {
        bool zoom_part = false;
        try {
          event.Get("zoom");
          zoom_part = std::string(name) == "kdm_view_size";
        } catch (const std::exception&) {
          zoom_part = false;
        }
        if (!zoom_part || parts) decoders.Offer(event);
      }
    }
    decoder->Mailbox().ProcessEvents();
    testing::DecoderFrameSpec spec;
    spec.regime = IMAGE_REGIME{1};
    spec.model = CAMERA_MODEL{0};
    spec.flags = kFrameForRecording;
    spec.age_ms = 100;
    spec.sequence = ++sequence;
    const media::Frame& unit = stream.frames[next];
    next = (next + 1) % stream.frames.size();
    LoaderInfo frame = decoders.Frame(spec, unit.bytes);
    frame.coded.stretch = stream.stretch;
    frame.coded.key = unit.key;
    decoders.Queue(frame);
    while (decoders.CameraQueueSize(1) > 0) decoder->Step();
    decoders.DrainAnalysis();
    for (LCommonInfo& record : decoders.DrainDisplay(1)) {
      if (record.regime == IMAGE_REGIME{5}) ++parts_shown;
      benchmark::DoNotOptimize(window.ShowFrame(record));
    }
  };
  show_next();  // the window learns the stream's size
  TGImgFrm::Zooms& zooms = window.GetZooms();
  zooms.Open();
  zooms.CurrentView() = KDZoomInfo{zoom, 0, 0};
  window.ShowZoomWindow(1);
  // From the next key frame on, the decoders know the zoom window.
  while (next != 0) show_next();
  double spent = 0;
  parts_shown = 0;
  for (auto _ : state) {
    const double before = CodedZoomThreadSeconds();
    for (int f = 0; f < kZoomFramesPerSecond; ++f) {
      show_next();
      ++frames;
    }
    spent += CodedZoomThreadSeconds() - before;
  }
  state.counters["ms_per_frame"] = 1000.0 * spent / static_cast<double>(frames);
  state.counters["parts_per_frame"] = static_cast<double>(parts_shown) / static_cast<double>(frames);
  const TRect drawn = rig.ZoomView(1).drawn.empty() ? TRect{} : rig.ZoomView(1).drawn.back();
  state.counters["zoom_window_width"] = drawn.Width();
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_average"] = load[0];
}

BENCHMARK(BM_TileOnly)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileAndZooms)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZoomFrames)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomFramesWhole)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodedZoom)
    ->ArgNames({"zoom", "parts", "alone"})
    ->ArgsProduct({{2, 4, 10}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace kd
