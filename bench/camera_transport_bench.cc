// What a frame costs between the camera and the client: the emulator's own rendering and encoding as the
// baseline, the same frames fetched through the camera library over loopback TFTP, and one register read
// against bare datagram round trips.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "camsim/camera_emulator.h"
#include "camsim/scene_renderer.h"
#include "platform/camlib/camera_library.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kFramesPerThread = 3;
constexpr int kCameras = 16;
constexpr int kPortOffset = 31000;

std::string CameraAddress(int n) { return "127.0.9." + std::to_string(n); }

// QV0420 cameras 1..16, client n on camera n, started once for the whole run.
kd::camsim::CameraEmulator& Emulator() {
  static const std::unique_ptr<kd::camsim::CameraEmulator> emulator = [] {
    ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", std::to_string(kPortOffset).c_str(), 1);
    kd::camsim::CameraEmulator::Options options;
    options.port_offset = kPortOffset;
    auto created = std::make_unique<kd::camsim::CameraEmulator>(options);
    created->GetTranscript().KeepInMemory(false);
    for (int n = 1; n <= kCameras; ++n) {
      created->AddCamera(*kd::camsim::ParseCameraConfig(CameraAddress(n) + "=420/61705"));
    }
    created->Start();
    return created;
  }();
  return *emulator;
}

std::vector<std::vector<std::uint8_t>>& Buffers() {
  static std::vector<std::vector<std::uint8_t>> buffers(kCameras + 1, std::vector<std::uint8_t>(3u << 20));
  return buffers;
}

void PrepareClients() {
  Emulator();
  for (int n = 1; n <= kCameras; ++n) {
    kd::camlib::CreateClient(n);
    kd::camlib::SetClientIp(n, CameraAddress(n).c_str());
    kd::camlib::SetClientBuffer(n, Buffers()[n].data(), static_cast<std::uint32_t>(Buffers()[n].size()));
  }
}

// Frames a second of the last production run per camera count, for the fetch's ratio.
std::map<int, double>& ProduceRates() {
  static std::map<int, double> rates;
  return rates;
}

// Runs `frame(thread)` kFramesPerThread times on each of `threads` threads; returns frames a second.
template <typename Frame>
double RunRounds(benchmark::State& state, int threads, Frame frame) {
  std::int64_t frames = 0;
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 1; t <= threads; ++t) {
      workers.emplace_back([t, &frame] {
        for (int i = 0; i < kFramesPerThread; ++i) frame(t);
      });
    }
    for (std::thread& worker : workers) worker.join();
    frames += threads * kFramesPerThread;
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  state.SetItemsProcessed(frames);
  return static_cast<double>(frames) / seconds;
}

void BM_CamsimProduce(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  std::atomic<std::uint64_t> counter{0};
  const double rate = RunRounds(state, cameras, [&counter](int camera) {
    kd::camsim::SceneRequest request;
    request.sensor_width = request.width = 1600;
    request.sensor_height = request.height = 1200;
    request.camera = camera;
    request.frame = ++counter;
    request.time_ms = static_cast<std::int64_t>(request.frame) * 40;
    benchmark::DoNotOptimize(kd::camsim::SceneRenderer::Render(request));
  });
  ProduceRates()[cameras] = rate;
  state.counters["frames_per_s"] = rate;
}
BENCHMARK(BM_CamsimProduce)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CamlibFetch(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  PrepareClients();
  std::atomic<int> failures{0};
  const double rate = RunRounds(state, cameras, [&failures](int client) {
    std::uint8_t* image = nullptr;
    std::uint32_t size = 0, third = 0;
    try {
      kd::camlib::GetWindowImageQ(client, &image, &size, &third, 0, 0, 0, 0, 0, 0, 0);
    } catch (const std::exception&) {
      ++failures;
    }
    if (size == 0) ++failures;
  });
  state.counters["frames_per_s"] = rate;
  state.counters["failures"] = failures.load();
  if (const auto produce = ProduceRates().find(cameras); produce != ProduceRates().end()) {
    state.counters["vs_produce"] = rate / produce->second;  // goal: at least 0.8
  }
}
BENCHMARK(BM_CamlibFetch)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The transport alone: a frame-sized file (a tiny picture padded to 340 kB, about a QV0420 frame at the
// default quality) through the camera library, nearly nothing rendered.
void BM_CamlibTransport(benchmark::State& state) {
  PrepareClients();
  kd::camsim::EmulatedCamera& camera = *Emulator().Find(CameraAddress(kCameras));
  kd::camsim::FaultPlan padded;
  padded.large_image = 340000;
  camera.SetFaults(padded);
  for (auto _ : state) {
    std::uint8_t* image = nullptr;
    std::uint32_t size = 0, third = 0;
    kd::camlib::GetWindowImageQ(kCameras, &image, &size, &third, 0, 0, 0, 0, 0, 64, 64);
    if (size != 340000) state.SkipWithError("no image");
  }
  camera.SetFaults({});
  state.SetBytesProcessed(state.iterations() * 340000);
}
BENCHMARK(BM_CamlibTransport)->UseRealTime()->Unit(benchmark::kMillisecond);

// Mean loopback round trip of one small datagram to an echoing socket, in microseconds.
double BareRoundTripMicros() {
  const int echo = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(echo, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(echo, reinterpret_cast<sockaddr*>(&address), &length);
  constexpr int kTrips = 2000;
  std::thread echoer([echo] {
    std::uint8_t bytes[64];
    for (int i = 0; i < kTrips; ++i) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = ::recvfrom(echo, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
      ::sendto(echo, bytes, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  });
  const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::uint8_t bytes[8] = {0, 1, 0, 1, 2, 3, 4, 5};
  const auto start = SteadyClock::now();
  for (int i = 0; i < kTrips; ++i) {
    ::sendto(client, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::recv(client, bytes, sizeof bytes, 0);
  }
  const double micros = std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count() / kTrips;
  echoer.join();
  ::close(client);
  ::close(echo);
  return micros;
}

void BM_RegisterRead(benchmark::State& state) {
  PrepareClients();
  const double bare = BareRoundTripMicros();
  std::int64_t reads = 0;
  const auto start = SteadyClock::now();
  for (auto _ : state) {
    std::uint8_t value[2] = {};
    benchmark::DoNotOptimize(kd::camlib::GetQV0400Register(1, 122, value));
    ++reads;
  }
  const double micros = std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count() / reads;
  state.counters["bare_round_trip_us"] = bare;
  state.counters["in_round_trips"] = micros / bare;  // goal: at most 8
}
BENCHMARK(BM_RegisterRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
