// What the loaders cost between the camera library and the frame queues: QV0420 cameras at full window and
// default quality fetched by bare threads through the library (the baseline), then by real loaders into the
// client core's queues, with a thread popping frames as the decoders do and one emptying the message list as
// the dispatcher does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "adapters/camlib/camera_library.h"
#include "adapters/camlib/qv0400f.h"
#include "bench/loader_services.h"
#include "camsim/camera_emulator.h"
#include "client/acquisition/qv_loader.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kCameras = 16;
constexpr int kFramesPerCamera = 8;  // a round's frames per camera
constexpr int kBareClient = 100;     // the bare threads' clients are 101.., the loaders' 1..
constexpr int kPortOffset = 32000;

std::string CameraAddress(int n) { return "127.0.10." + std::to_string(n); }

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

// The bare clients, one per camera, made once.
void PrepareBareClients() {
  static const bool made = [] {
    Emulator();
    static std::vector<std::vector<std::uint8_t>> buffers(kCameras, std::vector<std::uint8_t>(3u << 20));
    for (int n = 1; n <= kCameras; ++n) {
      const int client = kBareClient + n;
      kd::camlib::CreateClient(client);
      kd::camlib::SetClientIp(client, CameraAddress(n).c_str());
      kd::camlib::SetClientBuffer(client, buffers[n - 1].data(), static_cast<std::uint32_t>(buffers[n - 1].size()));
    }
    return true;
  }();
  benchmark::DoNotOptimize(made);
}

// cameras × kFramesPerCamera full frames from the first `cameras` cameras, a thread per camera fetching one
// frame after the other until that many have come in all; the seconds until then. Counted in all, as the
// loaders' frames are, so a camera whose frames take longer does not hold up the figure. Failed fetches
// are counted and do not count as frames.
std::atomic<std::int64_t> bare_bytes{0};
double BareRound(int cameras, std::atomic<int>& failures) {
  const std::int64_t wanted = static_cast<std::int64_t>(cameras) * kFramesPerCamera;
  std::atomic<std::int64_t> got{0};
  std::atomic<std::int64_t> done_at{0};
  const auto start = SteadyClock::now();
  std::vector<std::thread> threads;
  for (int n = 1; n <= cameras; ++n) {
    threads.emplace_back([&, n] {
      while (got.load() < wanted) {
        std::uint8_t* image = nullptr;
        std::uint32_t size = 0, third = 0;
        try {
          kd::camlib::GetWindowImageQ(kBareClient + n, &image, &size, &third, 0, 0, 0, 0, 0, 0, 0);
        } catch (const std::exception&) {
          size = 0;
        }
        if (size == 0) {
          ++failures;
          continue;
        }
        const std::int64_t count = ++got;
        if (count <= wanted) bare_bytes += size;
        if (count == wanted) done_at = (SteadyClock::now() - start).count();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return std::chrono::duration<double>(SteadyClock::duration(done_at.load())).count();
}

void BM_CamlibFetchAlone(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  PrepareBareClients();
  bare_bytes = 0;
  std::atomic<int> failures{0};
  double seconds = 0;
  for (auto _ : state) {
    const double round = BareRound(cameras, failures);
    seconds += round;
    state.SetIterationTime(round);
  }
  const std::int64_t frames = state.iterations() * cameras * kFramesPerCamera;
  state.SetItemsProcessed(frames);
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
  state.counters["failures"] = failures.load();
  state.counters["kb_per_frame"] = static_cast<double>(bare_bytes.load()) / 1024.0 / static_cast<double>(frames);
}
BENCHMARK(BM_CamlibFetchAlone)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// A client as the program builds it around its loaders: settings over a temporary root, the mailbox services,
// the queues, and the two threads that take what the loaders give.
class LoaderRig {
 public:
  explicit LoaderRig(int cameras) : services_(cameras, Ini(cameras)) {
    drainer_ = std::thread([this] { Drain(); });
    dispatcher_ = std::thread([this] { EmptyMessages(); });
    for (int n = 1; n <= cameras; ++n) {
      loaders_.push_back(services_.MakeLoader(n, 1));
      loaders_.back()->Activate();
    }
  }

  ~LoaderRig() {
    loaders_.clear();
    stop_ = true;
    drainer_.join();
    dispatcher_.join();
  }

  // Frames taken out of the queues so far.
  std::int64_t Taken() const { return taken_.load(); }
  std::int64_t Bytes() const { return bytes_.load(); }
  // While off, the queues fill up and the loaders stop fetching (more than the capacity waiting).
  void SetDraining(bool on) { draining_ = on; }
  bool AllQueuesFull() {
    std::lock_guard hold(services_.FifosLock());
    for (const kd::FrameFifo& fifo : services_.Fifos()) {
      if (fifo.size() <= 4) return false;
    }
    return true;
  }

 private:
  void Drain() {
    while (!stop_) {
      std::int64_t taken = 0;
      if (draining_) {
        std::lock_guard hold(services_.FifosLock());
        for (kd::FrameFifo& fifo : services_.Fifos()) {
          for (; !fifo.empty(); fifo.pop()) {
            if (fifo.front().stream.IsEmpty()) continue;
            ++taken;
            bytes_ += fifo.front().stream.GetStream()->GetStream()->GetSize();
          }
        }
      }
      taken_ += taken;
      if (taken == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void EmptyMessages() {
    while (!stop_) {
      while (!services_.Messages().Empty()) benchmark::DoNotOptimize(services_.Messages().Receive());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static std::string Ini(int cameras) {
    Emulator();
    std::string ini = "[common]\r\ncameras=" + std::to_string(cameras) + "\r\n";
    for (int n = 1; n <= cameras; ++n) {
      ini +=
          "[camera" + std::to_string(n) + "]\r\nip=" + CameraAddress(n) + "\r\nsave_interval=0\r\nsave_enabled=1\r\n";
    }
    return ini;
  }

  LoaderServices services_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> draining_{true};
  std::atomic<std::int64_t> taken_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::thread drainer_;
  std::thread dispatcher_;
  std::vector<kd::KDBaseThread::Owned<kd::QVLoader>> loaders_;
};

bool AwaitTaken(const LoaderRig& rig, std::int64_t count, SteadyClock::time_point& when) {
  const auto limit = SteadyClock::now() + std::chrono::seconds(60);
  while (rig.Taken() < count) {
    if (SteadyClock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  when = SteadyClock::now();
  return true;
}

// Each iteration fetches a bare round while the loaders stand still behind full queues, then lets the
// loaders run and times kFramesPerCamera frames a camera once every loader is past its first frames: both
// rounds see the same load, so their ratio holds on a shared machine.
void BM_LoadersIntoQueues(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  PrepareBareClients();
  LoaderRig rig(cameras);
  std::atomic<int> failures{0};
  double bare_seconds = 0;
  double loader_seconds = 0;
  for (auto _ : state) {
    rig.SetDraining(false);
    const auto stop_limit = SteadyClock::now() + std::chrono::seconds(60);
    while (!rig.AllQueuesFull()) {
      if (SteadyClock::now() > stop_limit) {
        state.SkipWithError("the loaders never filled their queues");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bare_seconds += BareRound(cameras, failures);

    const std::int64_t before = rig.Taken();
    rig.SetDraining(true);
    SteadyClock::time_point start;
    SteadyClock::time_point end;
    // The frames that waited in the queues and one more round's start are not timed.
    if (!AwaitTaken(rig, before + 7 * cameras, start) ||
        !AwaitTaken(rig, before + 7 * cameras + kFramesPerCamera * cameras, end)) {
      state.SkipWithError("the loaders stopped delivering");
      return;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    loader_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const std::int64_t frames = state.iterations() * cameras * kFramesPerCamera;
  state.SetItemsProcessed(frames);
  state.counters["frames_per_s"] = static_cast<double>(frames) / loader_seconds;
  state.counters["bare_frames_per_s"] = static_cast<double>(frames) / bare_seconds;
  state.counters["bare_failures"] = failures.load();
  state.counters["kb_per_frame"] = static_cast<double>(rig.Bytes()) / 1024.0 / static_cast<double>(rig.Taken());
  state.counters["vs_fetch_alone"] = bare_seconds / loader_seconds;  // goal: at least 0.9
}
BENCHMARK(BM_LoadersIntoQueues)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
