// What the set-up engine adds to a search: the four passes and the register reads of each new camera done
// bare through the UDP and TFTP clients as the baseline, against one SearchCameras of a fresh engine. Both
// wait the same listening windows; the figure is the benchmark thread's processor time.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapters/net/gid_udp.h"
#include "adapters/net/tftp_client.h"
#include "camsim/camera_config.h"
#include "camsim/camera_emulator.h"
#include "foundation/clock.h"
#include "localisation/kd_language.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/root/system_root.h"
#include "setuptool/camera_registers.h"
#include "setuptool/host_network.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/silent_setup_view.h"

namespace {

constexpr int kPortOffset = 31200;

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::unique_ptr<kd::camsim::CameraEmulator> StartCameras(int count) {
  ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", std::to_string(kPortOffset).c_str(), 1);
  kd::camsim::CameraEmulator::Options options;
  options.port_offset = kPortOffset;
  options.render_threads = 1;
  auto emulator = std::make_unique<kd::camsim::CameraEmulator>(options);
  emulator->GetTranscript().KeepInMemory(false);
  for (int n = 1; n <= count; ++n) {
    emulator->AddCamera(*kd::camsim::ParseCameraConfig("127.0.10." + std::to_string(n) + "=420/61705"));
  }
  emulator->Start();
  return emulator;
}

// Processor time per search of the baseline, by camera count, for the ratio of the engine's run.
std::map<int, double>& BareCpu() {
  static std::map<int, double> cpu;
  return cpu;
}

void BareSearch(kd::GTIdUDPClient& udp, kd::TftpClient& tftp) {
  using namespace std::chrono;
  std::set<std::vector<std::uint8_t>> seen;
  std::vector<std::uint8_t> buffer;
  int empty = 0;
  for (int pass = 0; pass < 4; ++pass) {
    while (empty < 3) {
      buffer.assign(8192, 0);
      try {
        udp.Receive(buffer, 0);
      } catch (const kd::GIdException&) {
        ++empty;
      }
    }
    udp.Broadcast(kd::camproto::BuildDiscoveryRequest());
    const auto sent = steady_clock::now();
    empty = 0;
    while (empty < 3) {
      const int timeout = steady_clock::now() - sent > 250ms ? 0 : 50;
      buffer.assign(kd::camproto::kReplyBufferSize, 0);
      try {
        udp.Receive(buffer, timeout);
      } catch (const kd::GIdException&) {
        if (timeout == 0) ++empty;
        continue;
      }
      const auto reply = kd::camproto::ParseCameraReply(buffer);
      if (!reply || reply->command != kd::camproto::kCommandFindCameras) continue;
      if (!seen.insert(std::vector<std::uint8_t>(reply->mac.begin(), reply->mac.end())).second) continue;
      tftp.SetHost(kd::IP(reply->address[0], reply->address[1], reply->address[2], reply->address[3]));
      benchmark::DoNotOptimize(kd::ReadModel(tftp));
      benchmark::DoNotOptimize(kd::ReadVersion(tftp));
      benchmark::DoNotOptimize(kd::ReadMSuffix(tftp));
    }
  }
}

void BM_BareDiscovery(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const auto emulator = StartCameras(cameras);
  kd::GTIdUDPClient udp;
  udp.SetPort(kd::camproto::TftpPort());
  udp.SetBroadcastDestination(kd::IP("127.0.0.1"));
  kd::TftpClient tftp;
  kd::ConfigureSetupToolClient(tftp);
  double cpu = 0;
  for (auto _ : state) {
    const double before = ThreadCpuMs();
    BareSearch(udp, tftp);
    cpu += ThreadCpuMs() - before;
  }
  BareCpu()[cameras] = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = BareCpu()[cameras];
}

class NoPump final : public kd::UiPump {
 public:
  void Pump() override {}
};

// A search pings nobody.
class NobodyPinger final : public kd::Pinger {
 public:
  bool Ping(const kd::IP&, std::chrono::milliseconds) override { return false; }
};

void BM_SearchCameras(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const auto emulator = StartCameras(cameras);
  const auto folder = std::filesystem::temp_directory_path() / ("setuptool_bench_" + std::to_string(::getpid()));
  const kd::SystemRoot root = kd::SystemRoot::Open(folder);
  kd::KdLanguage language([&] { return folder; });
  kd::KdLanguageTranslator translator(language);
  kd::LoopbackHostNetwork network;
  NobodyPinger pinger;
  kd::SkippingClock clock;
  NoPump pump;
  kd::SilentSetupView view;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kd::SetupEngine engine({root, translator, network, pinger,
                            std::make_unique<kd::UdpDiscoverySocket>(kd::IP("127.0.0.1")), clock, pump, view,
                            kd::PhantomIps::ProductionRange(), kd::PhantomIps::RecordPath(root.RunFolder()),
                            kd::SetupTiming{}, true});
    state.ResumeTiming();
    const double before = ThreadCpuMs();
    engine.SearchCameras();
    cpu += ThreadCpuMs() - before;
    if (engine.presentCameras.Size() != static_cast<std::size_t>(cameras)) state.SkipWithError("cameras missing");
  }
  cpu /= static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu;
  if (BareCpu().contains(cameras)) state.counters["cpu_ratio"] = cpu / BareCpu()[cameras];
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_BareDiscovery)->Arg(1)->Arg(16)->Arg(64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCameras)->Arg(1)->Arg(16)->Arg(64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
