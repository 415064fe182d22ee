// Frames decoded per second through the decoder threads against raw TurboJPEG on the same camera frames,
// with the same number of threads, measured in one run so that caches, memory bandwidth and clock boost
// weigh on both sides alike. Goals: for 1 thread at least 0.9 x the raw rate, for every thread count up to
// the processors of the affinity mask at least 0.85 x; for the live grid of sixteen 2 MP cameras at least
// 0.85 x the raw decode of the same frames at the same scales.
// Wall-clock scaling at N threads is frames/s/thread at N over that at 1 thread of the same benchmark; the
// raw decode's own scaling is the ceiling the machine allows (its cores may be shared, or hyperthreads),
// so the decoders' scaling is read against it. With many threads on a busy machine the display queues back
// up and the bitmap pool grows during the rounds: the first touch of each new 5.76 MB bitmap (2 MP) then
// shows as page faults in the decoders' processor time, once; the pool keeps its size afterwards.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/scene_renderer.h"
#include "client/core/kd_statistic.h"
#include "client/decoding/thread_decompress.h"
#include "foundation/data_folder.h"
#include "foundation/date_time.h"
#include "foundation/glog.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/machine_places.h"

namespace kd {
namespace {

constexpr int kCameras = 16;
constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kRound = std::chrono::milliseconds(1000);

int Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

const std::vector<std::uint8_t>& CameraFrame(int width, int height, bool half = false) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, bool>, std::vector<std::uint8_t>> frames;
  std::lock_guard hold(lock);
  auto& jpeg = frames[{width, height, half}];
  if (jpeg.empty()) {
    camsim::SceneRequest request;
    request.sensor_width = request.width = width;
    request.sensor_height = request.height = height;
    request.half = half;
    request.time_ms = 1'765'000'000'000;
    jpeg = camsim::SceneRenderer::Render(request);
  }
  return jpeg;
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// The processor time of the threads that stand in for the camera loaders and the windows, in nanoseconds,
// which each adds up for itself.
class HarnessCpu {
 public:
  // Called by a harness thread after each of its turns.
  void Add(double& last) {
    const double now = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    nanoseconds_.fetch_add(static_cast<std::int64_t>((now - last) * 1e9));
    last = now;
  }
  double Seconds() const { return static_cast<double>(nanoseconds_.load()) * 1e-9; }

 private:
  std::atomic<std::int64_t> nanoseconds_{0};
};

// Rounds of kRound in which the workers count frames; the benchmark's thread sleeps meanwhile, so it takes
// no processor from them. "frames/cpu_s" divides by the processor time the whole process spent (feeder and
// consumer included), so it stays meaningful on a machine whose cores other work keeps busy;
// "frames/decoder_cpu_s" leaves out what the feeder and the consumer spent, which the camera transport and
// the live grid benchmarks measure for themselves.
void MeasureRounds(benchmark::State& state, const std::atomic<std::int64_t>& frames,
                   const HarnessCpu* harness = nullptr) {
  std::this_thread::sleep_for(kWarmUp);
  std::int64_t total = 0;
  double cpu = 0;
  double harness_cpu = 0;
  for (auto _ : state) {
    const std::int64_t before = frames.load();
    const double cpu_before = ProcessCpuSeconds();
    const double harness_before = harness != nullptr ? harness->Seconds() : 0.0;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRound);
    const std::int64_t after = frames.load();
    cpu += ProcessCpuSeconds() - cpu_before;
    if (harness != nullptr) harness_cpu += harness->Seconds() - harness_before;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    total += after - before;
  }
  state.SetItemsProcessed(total);
  state.counters["frames/s/thread"] =
      benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
  state.counters["frames/cpu_s"] = cpu > 0 ? static_cast<double>(total) / cpu : 0.0;
  if (harness != nullptr) {
    const double decoders = cpu - harness_cpu;
    state.counters["frames/decoder_cpu_s"] = decoders > 0 ? static_cast<double>(total) / decoders : 0.0;
  }
}

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// One frame to decode and the reduction it is decoded with.
struct Job {
  const std::vector<std::uint8_t>* jpeg;
  int scale;
};

// N threads, each with its own handle and buffer, decode the jobs in turn into bottom-up BGR rows.
void RawDecode(benchmark::State& state, std::vector<Job> jobs, bool fast, int threads) {
  std::atomic<std::int64_t> frames{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
      std::vector<unsigned char> buffer;
      const int flags = TJFLAG_BOTTOMUP | (fast ? TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : 0);
      for (std::size_t i = static_cast<std::size_t>(t); !stop.load(); ++i) {
        const Job& job = jobs[i % jobs.size()];
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        tjDecompressHeader3(handle.get(), job.jpeg->data(), job.jpeg->size(), &width, &height, &subsampling,
                            &colourspace);
        width = (width + job.scale - 1) / job.scale;
        height = (height + job.scale - 1) / job.scale;
        const int pitch = (width * 3 + 3) / 4 * 4;
        buffer.resize(static_cast<std::size_t>(pitch) * height);
        tjDecompress2(handle.get(), job.jpeg->data(), job.jpeg->size(), buffer.data(), width, pitch, height, TJPF_BGR,
                      flags);
        frames.fetch_add(1);
      }
    });
  }
  MeasureRounds(state, frames);
  stop.store(true);
  for (auto& worker : workers) worker.join();
}

// A client's settings over a system root of its own in the temporary folder: sixteen cameras.
class BenchSettings {
 public:
  BenchSettings() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kd-decoding-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    root_ = std::make_unique<SystemRoot>(SystemRoot::Open(folder_ / "root"));
    drives_ = std::make_unique<DriveTable>(root_->Registry());
    places_ = std::make_unique<MachinePlaces>(*root_, *drives_);
    const std::filesystem::path data = ForceDataFolder(*root_);
    std::filesystem::create_directories(folder_ / "app");
    {
      std::FILE* ini = std::fopen((data / "Kaleidan.ini").c_str(), "wb");
      std::fprintf(ini, "[common]\r\ncameras=%d\r\n", kCameras);
      std::fclose(ini);
    }
    log_ = std::make_unique<GLog>(folder_ / "kdlog.dat");
    lenses_ = std::make_unique<LensSetup>(data / "lens.ini", log_.get());
    std::vector<std::string> warnings;
    settings_ = std::make_unique<KDSetup>(log_.get(), (folder_ / "app").string() + "/", data / "Kaleidan.ini", *lenses_,
                                          warnings, *places_);
  }
  ~BenchSettings() {
    settings_.reset();
    lenses_.reset();
    log_.reset();
    places_.reset();
    drives_.reset();
    root_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  KDSetup& Settings() { return *settings_; }
  GLog* Log() { return log_.get(); }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<SystemRoot> root_;
  std::unique_ptr<DriveTable> drives_;
  std::unique_ptr<MachinePlaces> places_;
  std::unique_ptr<GLog> log_;
  std::unique_ptr<LensSetup> lenses_;
  std::unique_ptr<KDSetup> settings_;
};

// What a camera sends: its regime, its flags and the bytes.
struct CameraFeed {
  IMAGE_REGIME regime{1};
  std::uint16_t flags = 0;
  const std::vector<std::uint8_t>* jpeg = nullptr;
};

// N decoders over sixteen cameras' frame queues that a feeder keeps full (frames stamped as they are
// queued), with display and analysis queues drained by a consumer that counts the decoded frames.
void DecoderThreads(benchmark::State& state, const std::vector<CameraFeed>& feeds,
                    const std::map<int, std::map<CAMERA_PROPERTY, const char*>>& properties,
                    const std::vector<std::pair<std::string, std::string>>& view, int threads) {
  BenchSettings bench;
  for (const auto& [camera, values] : properties) {
    for (const auto& [property, value] : values) bench.Settings().SetCameraProperty(camera, property, value);
  }
  UniqueNumber numbering(1);
  MailboxRegistry registry;
  class Quiet final : public MessageList {
    void Send(const Event&) override {}
    void Print(const std::string&) override {}
  } messages;
  ScopedMailboxServices services({numbering, registry, messages, MailboxTiming{}});
  KDStatistic statistic(kCameras);
  FrameFifos fifos(kCameras);
  GSysCriticalSection fifos_lock;
  PrimaryQueueZoom zoom;
  AnalysisQueue analysis;
  GSysCriticalSection analysis_lock;
  DisplayQueues display(kCameras);
  GSysCriticalSection display_lock;

  std::vector<KDBaseThread::Owned<ThreadDecompress>> decoders;
  for (int i = 0; i < threads; ++i) {
    decoders.push_back(KDBaseThread::Create<ThreadDecompress>(bench.Log(), &bench.Settings(), &statistic, &fifos,
                                                              &fifos_lock, 4u, &zoom, &analysis, &analysis_lock,
                                                              &display, &display_lock));
  }
  Event idle("kdm_idle", "value", "0", Event::kDefaultPriority);
  registry.PutToAll(idle);
  Event show("show_change", Event::kDefaultPriority);
  for (const auto& [key, value] : view) show.Set(key, value);
  registry.PutToAll(show);

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> decoded{0};
  HarnessCpu harness;
  std::thread feeder([&] {
    double last = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (!stop.load()) {
      for (int camera = 1; camera <= kCameras; ++camera) {
        const CameraFeed& feed = feeds[static_cast<std::size_t>(camera - 1)];
        for (;;) {
          {
            std::lock_guard hold(fifos_lock);
            if (fifos[static_cast<std::size_t>(camera - 1)].size() >= 4) break;
          }
          LoaderInfo frame;
          frame.camera = camera;
          frame.regime = feed.regime;
          frame.flags = feed.flags;
          frame.model = CAMERA_MODEL{2};
          frame.source = IMAGE_SOURCE{1};
          frame.time = DateTime::Now();
          frame.stream = KdStream(static_cast<int>(feed.jpeg->size()));
          frame.stream.GetStream()->GetStream()->Write(reinterpret_cast<const char*>(feed.jpeg->data()),
                                                       static_cast<std::uint32_t>(feed.jpeg->size()));
          std::lock_guard hold(fifos_lock);
          fifos[static_cast<std::size_t>(camera - 1)].push(frame);
        }
      }
      harness.Add(last);
      // Four frames a camera outlast 5 ms at every thread count; waking each millisecond cost more than that.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread consumer([&] {
    double last = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (!stop.load()) {
      std::vector<LCommonInfo> taken;
      {
        std::lock_guard hold(analysis_lock);
        for (; !analysis.empty(); analysis.pop()) taken.push_back(analysis.top());
      }
      for (const LCommonInfo& record : taken) decoded.fetch_add(record.bitmap.IsEmpty() ? 0 : 1);
      {
        std::lock_guard hold(display_lock);
        for (auto& queue : display) queue = TimeOrderedQueue<LCommonInfo>();
      }
      taken.clear();
      harness.Add(last);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto& decoder : decoders) decoder->Activate();
  MeasureRounds(state, decoded, &harness);
  stop.store(true);
  decoders.clear();
  feeder.join();
  consumer.join();
}

std::vector<int> ThreadCounts() {
  std::vector<int> counts = {1, 2, 4};
  if (Processors() > 4) counts.push_back(Processors());
  return counts;
}

std::string CountName(int n) { return n == Processors() && n > 4 ? "all" : std::to_string(n); }

const int kRegistered = [] {
  struct Size {
    const char* name;
    int width;
    int height;
  };
  for (const Size size : {Size{"2MP", 1600, 1200}, Size{"5MP", 2592, 1944}}) {
    for (const bool fast : {false, true}) {
      for (const int n : ThreadCounts()) {
        const std::string suffix = std::string(size.name) + "/" + (fast ? "fast" : "accurate") + "/" + CountName(n);
        benchmark::RegisterBenchmark(("BM_RawTurboJpegDecode/" + suffix).c_str(),
                                     [=](benchmark::State& state) {
                                       RawDecode(state, {{&CameraFrame(size.width, size.height), 1}}, fast, n);
                                     })
            ->Arg(n)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        // Recorded frames of cameras in save mode 1 with "save_interval" 1000: decoded at full size; the
        // grid decodes in the fast mode, single view with "picture" "quality" 1 in the accurate one.
        benchmark::RegisterBenchmark(
            ("BM_DecoderThreads/" + suffix).c_str(),
            [=](benchmark::State& state) {
              const CameraFeed feed{IMAGE_REGIME{1}, kFrameForRecording, &CameraFrame(size.width, size.height)};
              std::map<int, std::map<CAMERA_PROPERTY, const char*>> properties;
              for (int c = 1; c <= kCameras; ++c) properties[c][cmSAVE_MODE] = "1";
              std::vector<std::pair<std::string, std::string>> view = {{"regime", "all"}};
              if (!fast) view = {{"regime", "single"}, {"big_cam", "1"}};
              DecoderThreads(state, std::vector<CameraFeed>(kCameras, feed), properties, view, n);
            })
            ->Arg(n)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  // A live grid of sixteen 2 MP cameras: eight send half frames, eight record every frame in full size,
  // which the grid decodes at half size.
  const int all = Processors();
  benchmark::RegisterBenchmark("BM_RawTurboJpegDecode/grid16/all",
                               [=](benchmark::State& state) {
                                 std::vector<Job> jobs;
                                 for (int c = 0; c < 8; ++c) {
                                   jobs.push_back({&CameraFrame(1600, 1200, true), 1});
                                   jobs.push_back({&CameraFrame(1600, 1200), 2});
                                 }
                                 RawDecode(state, jobs, true, all);
                               })
      ->Arg(all)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DecoderThreads/grid16/all",
                               [=](benchmark::State& state) {
                                 std::vector<CameraFeed> feeds;
                                 std::map<int, std::map<CAMERA_PROPERTY, const char*>> properties;
                                 for (int c = 1; c <= kCameras; ++c) {
                                   if (c % 2 == 1) {
                                     feeds.push_back({IMAGE_REGIME{2}, 0, &CameraFrame(1600, 1200, true)});
                                   } else {
                                     feeds.push_back({IMAGE_REGIME{1}, kFrameForRecording, &CameraFrame(1600, 1200)});
                                     properties[c][cmSAVE_MODE] = "1";
                                     properties[c][cmSAVE_INTERVAL] = "0";
                                   }
                                 }
                                 DecoderThreads(state, feeds, properties, {{"regime", "all"}}, all);
                               })
      ->Arg(all)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
}  // namespace kd
