// How long a standard camera's loader takes to stop while its camera stalls (its connection left open, nothing
// sent or answered), stalled in its read or in its open, with time-outs of an hour: the stop must end at once,
// never at the camera's deadline. Each iteration starts a loader on camsim's H.264 camera, waits until it reads
// (or, stalled in the open, until the camera holds its connection), and times the loader's stop and join alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/loader_services.h"
#include "camsim/standard_camera.h"

namespace {

using namespace std::chrono_literals;
using StopClock = std::chrono::steady_clock;

kd::camsim::StandardCamera& StalledStopCamera() {
  static const std::unique_ptr<kd::camsim::StandardCamera> camera = [] {
    kd::camsim::StandardCameraConfig config;
    config.port = 0;
    config.width = 320;
    config.height = 240;
    config.sub_width = 0;
    config.sub_height = 0;
    config.key_interval = 10;
    config.loop_seconds = 1;
    config.user = "viewer";
    config.password = "s3cret";
    auto made = std::make_unique<kd::camsim::StandardCamera>(config, 1, 0);
    made->Start();
    return made;
  }();
  return *camera;
}

// Until `condition` holds or 30 s have passed, looking every 10 ms: what it waits for is the camera's, which
// announces nothing.
template <class Condition>
bool StalledStopAwait(Condition condition) {
  const auto deadline = StopClock::now() + 30s;
  while (!condition()) {
    if (StopClock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void BM_StandardLoaderStopWhileTheCameraStalls(benchmark::State& state) {
  const bool reading = state.range(0) == 1;
  kd::camsim::StandardCamera& camera = StalledStopCamera();
  const std::string ini =
      "[common]\r\ncameras=1\r\n[camera1]\r\nurl=rtsp://127.0.0.1:" + std::to_string(camera.Port()) +
      "/main\r\nuser=viewer\r\npassword=s3cret\r\n";
  LoaderServices services(1, ini);
  kd::StandardLimits patient;
  patient.openTimeout = 1h;
  patient.readTimeout = 1h;
  kd::camsim::FaultPlan stall;
  stall.stall = true;
  for (auto _ : state) {
    camera.SetFaults(reading ? kd::camsim::FaultPlan{} : stall);
    const std::uint64_t connections = camera.Connections();
    auto loader = services.MakeStandardLoader(1, patient);
    loader->Activate();
    const std::uint64_t sent = camera.FramesSent();
    const bool ready = StalledStopAwait([&] {
      return camera.Connections() > connections && camera.Sessions() == 1 && (!reading || camera.FramesSent() > sent);
    });
    if (!ready) {
      state.SkipWithError("the loader never reached the camera");
      break;
    }
    if (reading) camera.SetFaults(stall);
    std::this_thread::sleep_for(300ms);  // into the stalled call
    const auto start = StopClock::now();
    loader.reset();
    state.SetIterationTime(std::chrono::duration<double>(StopClock::now() - start).count());
    {
      std::lock_guard hold(services.FifosLock());
      services.Fifos()[0] = kd::FrameFifo();
    }
    StalledStopAwait([&] { return camera.Sessions() == 0; });
  }
  camera.SetFaults({});
}
BENCHMARK(BM_StandardLoaderStopWhileTheCameraStalls)
    ->ArgName("reading")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
