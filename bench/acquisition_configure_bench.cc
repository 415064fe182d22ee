// What a whole attach task costs a loader (attach, re-application of every stored property, presets,
// announcements) against the camera exchanges it is made of: the requests the emulated camera recorded for
// that attach, replayed in order straight through the camera library on the same camera in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/camlib/camera_library.h"
#include "bench/loader_services.h"
#include "camsim/camera_emulator.h"
#include "platform/camproto/camera_protocol.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kConfigurePortOffset = 32000;  // the loaders benchmark's, so one offset serves the whole executable
constexpr int kReplayClient = 200;

struct Kind {
  const char* spec;
  int first;  // camera number of its loader
  int sensors;
};
constexpr Kind kKinds[] = {{"410/61705", 1, 1}, {"420/61705,autoiris", 2, 1}, {"860/61708", 3, 4}};
constexpr int kCameraCount = 6;

std::string Address(int index) { return "127.0.11." + std::to_string(index + 1); }

kd::camsim::CameraEmulator& ConfigureEmulator() {
  static const std::unique_ptr<kd::camsim::CameraEmulator> emulator = [] {
    ::setenv("KALEIDAN_CAMERA_PORT_OFFSET", std::to_string(kConfigurePortOffset).c_str(), 1);
    kd::camsim::CameraEmulator::Options options;
    options.port_offset = kConfigurePortOffset;
    auto created = std::make_unique<kd::camsim::CameraEmulator>(options);
    for (int i = 0; i < 3; ++i) created->AddCamera(*kd::camsim::ParseCameraConfig(Address(i) + "=" + kKinds[i].spec));
    created->Start();
    return created;
  }();
  return *emulator;
}

// Settings with the three cameras' stored values, the mailbox services and the queues a loader needs.
class AttachRig {
 public:
  AttachRig() : services_(kCameraCount, Ini()) {}

  // Runs one loader from its start until it has announced every camera; the seconds that took, up to the
  // last announcement (the replay that it is compared with has no waiter to wake).
  double Attach(const Kind& kind) {
    auto loader = services_.MakeLoader(kind.first, kind.sensors);
    const auto start = SteadyClock::now();
    loader->Activate();
    const bool announced = services_.Arrivals().Await(kind.sensors, start + std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(services_.Arrivals().LastSent() - start).count();
    loader.reset();
    kd::SndMessage& messages = services_.Messages();
    while (!messages.Empty()) benchmark::DoNotOptimize(messages.Receive());
    return announced ? seconds : -1.0;
  }

 private:
  static std::string Ini() {
    ConfigureEmulator();
    std::string ini = "[common]\r\ncameras=" + std::to_string(kCameraCount) + "\r\n";
    for (int n = 1; n <= kCameraCount; ++n) {
      const int index = n <= 2 ? n - 1 : 2;
      ini += "[camera" + std::to_string(n) + "]\r\nip=" + Address(index) +
             "\r\nsave_enabled=0\r\nbrightness=30\r\nquality_full=5\r\nwrite_sensor_geometry=1\r\n";
    }
    return ini;
  }

  LoaderServices services_;
};

// The recorded exchanges, asked again in order through the library's own calls.
double Replay(int client, const std::string& address, const std::vector<kd::camsim::TranscriptEntry>& entries) {
  static std::vector<std::uint8_t> buffer(3u << 20);
  kd::camlib::SetClientIp(client, address.c_str());
  kd::camlib::SetClientBuffer(client, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  const auto start = SteadyClock::now();
  std::uint8_t selected = 0;
  for (const kd::camsim::TranscriptEntry& entry : entries) {
    const std::vector<std::uint8_t>& bytes = entry.payload;
    std::uint8_t value[2] = {0, 0};
    if (entry.kind == "discovery") {
      std::uint8_t record[10] = {};
      const kd::IP ip(address);
      for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(ip[i + 1]);
      kd::camlib::GetMac(record);
    } else if (entry.file == kd::camproto::kFileInfo) {
      kd::camlib::UpdateVersion(client);
    } else if (entry.file == kd::camproto::kFileRegisterSet && bytes.size() >= 3) {
      value[0] = bytes[1];
      value[1] = bytes[2];
      kd::camlib::SetQV0400Register(client, bytes[0], value);
    } else if (entry.file == kd::camproto::kFileRegisterSelect && !bytes.empty()) {
      selected = bytes[0];
    } else if (entry.file == kd::camproto::kFileRegisterGet) {
      kd::camlib::GetQV0400Register(client, selected, value);
    } else if (entry.file == kd::camproto::kFileParameterSet && bytes.size() >= 5) {
      std::int32_t parameter = static_cast<std::int32_t>((static_cast<std::uint32_t>(bytes[1]) << 24) |
                                                         (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                                         (static_cast<std::uint32_t>(bytes[3]) << 8) | bytes[4]);
      kd::camlib::SetQV0400Parameter(client, bytes[0], &parameter);
    } else if (entry.file == kd::camproto::kFileSingleCaptureGet) {
      kd::camlib::GetSingleCapture(client);
    } else if (const auto image = kd::camproto::ParseImageName(entry.file)) {
      std::uint8_t* data = buffer.data();
      std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
      std::uint32_t third = 0;
      if (image->resolution == kd::camproto::Resolution::kDefault) {
        kd::camlib::GetDefaultImage(client, &data, &size, &third);
      } else {
        const kd::camproto::ImageWindow window = image->window.value_or(kd::camproto::ImageWindow{});
        kd::camlib::GetWindowImageQ(client, &data, &size, &third,
                                    image->resolution == kd::camproto::Resolution::kHalf ? 1 : 0,
                                    image->double_scan.value_or(0), image->quality.value_or(0), window.x0, window.y0,
                                    window.x1 - window.x0, window.y1 - window.y0);
      }
    }
  }
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The value below which the given share of the sorted samples lies.
double Quantile(std::vector<double> samples, double share) {
  const auto at = static_cast<std::ptrdiff_t>(share * static_cast<double>(samples.size() - 1) + 0.5);
  std::nth_element(samples.begin(), samples.begin() + at, samples.end());
  return samples[static_cast<std::size_t>(at)];
}

// Each iteration attaches one loader and then replays that attach's exchanges, so both see the same load;
// the ratio is taken per iteration and its median reported, with the quartiles as the spread, since a
// shared machine's load swings more between iterations than within one. The first attach of a kind in a
// run is not counted: it pays the process's first use of the camera library, the settings and the emulator.
void BM_AttachAndConfigure(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Kind& kind = kKinds[index];
  const std::string address = Address(index);
  static AttachRig rig;
  static bool replay_client = [] {
    kd::camlib::CreateClient(kReplayClient);
    return true;
  }();
  benchmark::DoNotOptimize(replay_client);
  kd::camsim::Transcript& transcript = ConfigureEmulator().GetTranscript();
  // One attach with its replay; false when the loader did not announce its camera.
  std::size_t exchanges = 0;
  const auto measure = [&](double& attach_seconds, double& replay_seconds) {
    const std::size_t mark = transcript.EntriesOf(address).size();
    attach_seconds = rig.Attach(kind);
    if (attach_seconds < 0 || !transcript.AwaitSettled()) return false;
    std::vector<kd::camsim::TranscriptEntry> entries = transcript.EntriesOf(address);
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(mark));
    exchanges = entries.size();
    replay_seconds = Replay(kReplayClient, address, entries);
    return true;
  };
  double attach_seconds = 0;
  double replay_seconds = 0;
  if (!measure(attach_seconds, replay_seconds)) {
    state.SkipWithError("the loader did not announce its camera");
    return;
  }
  std::vector<double> attaches;
  std::vector<double> replays;
  std::vector<double> ratios;
  for (auto _ : state) {
    if (!measure(attach_seconds, replay_seconds)) {
      state.SkipWithError("the loader did not announce its camera");
      return;
    }
    attaches.push_back(attach_seconds);
    replays.push_back(replay_seconds);
    ratios.push_back(attach_seconds / replay_seconds);
    state.SetIterationTime(attach_seconds);
  }
  state.counters["exchanges"] = static_cast<double>(exchanges);
  state.counters["attach_ms"] = Quantile(attaches, 0.5) * 1000.0;
  state.counters["replay_ms"] = Quantile(replays, 0.5) * 1000.0;
  state.counters["vs_replay"] = Quantile(ratios, 0.5);  // goal: at most 1.2
  state.counters["vs_replay_q1"] = Quantile(ratios, 0.25);
  state.counters["vs_replay_q3"] = Quantile(ratios, 0.75);
}
BENCHMARK(BM_AttachAndConfigure)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->Repetitions(3);

}  // namespace
