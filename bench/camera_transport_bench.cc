// What a frame costs between the camera and the client: the emulator's own rendering and encoding as the
// baseline, the same frames fetched through the camera library over loopback TFTP, and one register read
// against bare datagram round trips.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "adapters/camlib/camera_library.h"
#include "camsim/camera_emulator.h"
#include "camsim/scene_renderer.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kFramesPerThread = 3;
constexpr int kCameras = 16;
constexpr int kPortOffset = 31000;

std::string CameraAddress(int n) { return "127.0.9." + std::to_string(n); }

// Processor time of the calling thread (user and kernel), in milliseconds.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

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

// One full-resolution frame from client `client`; its size, 0 on failure. Adds the calling thread's processor
// time to `cpu_us`.
std::uint32_t FetchFrame(int client, std::atomic<std::int64_t>& cpu_us) {
  std::uint8_t* image = nullptr;
  std::uint32_t size = 0, third = 0;
  const double before = ThreadCpuMs();
  try {
    kd::camlib::GetWindowImageQ(client, &image, &size, &third, 0, 0, 0, 0, 0, 0, 0);
  } catch (const std::exception&) {
    size = 0;
  }
  cpu_us += static_cast<std::int64_t>((ThreadCpuMs() - before) * 1e3);
  return size;
}

void PrepareClients() {
  Emulator();
  for (int n = 1; n <= kCameras; ++n) {
    kd::camlib::CreateClient(n);
    kd::camlib::SetClientIp(n, CameraAddress(n).c_str());
    kd::camlib::SetClientBuffer(n, Buffers()[n].data(), static_cast<std::uint32_t>(Buffers()[n].size()));
  }
  // A camera's first frame warms its render thread (buffers, encoder); on a loaded machine that can outlast
  // the packet time-out and count as a failed fetch. It is not what a running client pays.
  static const bool warm = [] {
    std::atomic<std::int64_t> ignored{0};
    for (int n = 1; n <= kCameras; ++n) FetchFrame(n, ignored);
    return true;
  }();
  benchmark::DoNotOptimize(warm);
}

// Runs `frame(thread)` kFramesPerThread times on each of `threads` threads at once; returns the seconds taken.
template <typename Frame>
double Round(int threads, const Frame& frame) {
  const auto start = SteadyClock::now();
  std::vector<std::thread> workers;
  for (int t = 1; t <= threads; ++t) {
    workers.emplace_back([t, &frame] {
      for (int i = 0; i < kFramesPerThread; ++i) frame(t);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// One frame rendered and encoded as the emulator makes a QV0420's, without any transport.
void ProduceFrame(int camera) {
  static std::atomic<std::uint64_t> counter{0};
  kd::camsim::SceneRequest request;
  request.sensor_width = request.width = 1600;
  request.sensor_height = request.height = 1200;
  request.camera = camera;
  request.frame = ++counter;
  request.time_ms = static_cast<std::int64_t>(request.frame) * 40;
  benchmark::DoNotOptimize(kd::camsim::SceneRenderer::Render(request));
}

void BM_CamsimProduce(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) seconds += Round(cameras, ProduceFrame);
  const std::int64_t frames = state.iterations() * cameras * kFramesPerThread;
  state.SetItemsProcessed(frames);
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
}
BENCHMARK(BM_CamsimProduce)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same number of frames fetched through the camera library. Each iteration also runs a production round
// just before its fetch round, and the ratio compares the two sums: on a machine that others load too, both
// then see the same load (runs seconds apart do not). The time reported is the fetch rounds' alone.
void BM_CamlibFetch(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  PrepareClients();
  std::atomic<int> failures{0};
  std::atomic<std::int64_t> cpu_us{0};
  const auto fetch = [&failures, &cpu_us](int client) {
    if (FetchFrame(client, cpu_us) == 0) ++failures;
  };
  double produce_seconds = 0;
  double fetch_seconds = 0;
  for (auto _ : state) {
    produce_seconds += Round(cameras, ProduceFrame);
    const double seconds = Round(cameras, fetch);
    fetch_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const std::int64_t frames = state.iterations() * cameras * kFramesPerThread;
  state.SetItemsProcessed(frames);
  state.counters["frames_per_s"] = static_cast<double>(frames) / fetch_seconds;
  state.counters["failures"] = failures.load();
  // The client side's processor time per frame: the library, its system calls and what the kernel does in them.
  state.counters["client_cpu_ms_per_frame"] = static_cast<double>(cpu_us.load()) / 1e3 / static_cast<double>(frames);
  state.counters["vs_produce"] = produce_seconds / fetch_seconds;  // goal: at least 0.8
}
BENCHMARK(BM_CamlibFetch)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// What receiving a frame costs the client against what decoding that frame costs it: the client thread's
// processor time per fetched frame, then per full-size decode of the same bytes through the codec layer.
void BM_ReceiveVsDecode(benchmark::State& state) {
  PrepareClients();
  constexpr int kClient = 1;
  std::atomic<std::int64_t> receive_us{0};
  std::int64_t decode_us = 0;
  std::int64_t frames = 0;
  kd::ImcodecImport codec;
  kd::WinBitmap picture;
  kd::GMemoryStream stream;
  for (auto _ : state) {
    const std::uint32_t size = FetchFrame(kClient, receive_us);
    if (size == 0) {
      state.SkipWithError("no frame");
      return;
    }
    stream.Clear();
    stream.Write(reinterpret_cast<const char*>(Buffers()[kClient].data()), size);
    stream.SetPosition(0);
    const double before = ThreadCpuMs();
    codec.Decompress(stream, &picture, 1, 0, 1, 0);
    decode_us += static_cast<std::int64_t>((ThreadCpuMs() - before) * 1e3);
    ++frames;
  }
  const double receive_ms = static_cast<double>(receive_us.load()) / 1e3 / static_cast<double>(frames);
  const double decode_ms = static_cast<double>(decode_us) / 1e3 / static_cast<double>(frames);
  state.counters["receive_cpu_ms"] = receive_ms;
  state.counters["decode_cpu_ms"] = decode_ms;
  state.counters["receive_vs_decode"] = receive_ms / decode_ms;  // goal: at most 0.1
}
BENCHMARK(BM_ReceiveVsDecode)->UseRealTime()->Unit(benchmark::kMillisecond);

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
