// The print thread's work for one queued frame against a raw TurboJPEG decode of the same frame: the copy,
// the decode, the overlay, "Snapshot.bmp" written and read back, and the picture stretched onto an A4 page
// at 150 dpi (an image canvas, so no PDF engine is measured). Goal: at most 3 x the raw decode.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QGuiApplication>
#include <memory>
#include <vector>

#include "adapters/paint/image_canvas.h"
#include "camsim/scene_renderer.h"
#include "client/forms/print/thread_print.h"
#include "foundation/tests/mailbox_test_support.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

constexpr int kPageWidth = 1754;  // A4 landscape at 150 dpi
constexpr int kPageHeight = 1240;

std::vector<std::uint8_t> CameraFrame(int width, int height) {
  camsim::SceneRequest request;
  request.sensor_width = request.width = width;
  request.sensor_height = request.height = height;
  request.time_ms = 1'765'000'000'000;
  return camsim::SceneRenderer::Render(request);
}

void EnsurePrintApplication() {
  if (QGuiApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_forms";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}

void BM_PrintFrame(benchmark::State& state) {
  EnsurePrintApplication();
  const auto jpeg = CameraFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  kd::testing::MailboxWorld world;
  kd::testing::SettingsTestRoot root;
  root.WriteIni("[common]\r\ncameras=1\r\n[print]\r\ntext=Gate 3\r\n");
  const auto settings = root.Build();
  PrintQueue queue;
  auto thread = KDBaseThread::Create<ThreadPrint>(&root.Log(), settings.get(), nullptr, &queue);
  LoaderInfo frame;
  frame.stream = KdStream(static_cast<int>(jpeg.size()));
  GStream& stream = *frame.stream.GetStream()->GetStream();
  stream.SetSize(0);
  stream.Write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::uint32_t>(jpeg.size()));
  ImageCanvas page(kPageWidth, kPageHeight);
  for (auto _ : state) {
    if (!thread->PreparePicture(frame)) state.SkipWithError("the frame was not prepared");
    thread->DrawPicture(page, TRect{0, 0, kPageWidth, kPageHeight});
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawDecode(benchmark::State& state) {
  const auto jpeg = CameraFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int pitch = (width * 3 + 3) / 4 * 4;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(pitch) * height);
  for (auto _ : state) {
    tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), pixels.data(), width, pitch, height, TJPF_BGR,
                  TJFLAG_BOTTOMUP);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// QV0420 (2 MP) and QV0450 (5 MP) frames.
BENCHMARK(BM_PrintFrame)->Args({1600, 1200})->Args({2592, 1944})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDecode)->Args({1600, 1200})->Args({2592, 1944})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kd
