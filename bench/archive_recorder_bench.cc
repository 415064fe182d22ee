// Recording throughput of one drive's recorder: 16 cameras of 1600 x 1200 JPEG frames rendered before the
// timing, pushed into the drive's recording queue as the analysis thread does (waiting, once 256 are queued,
// until half of them are taken) and recorded by one ThreadSaveDisk, checkpoints and minute saves included;
// a round ends when every frame is saved. Frame times advance 2.5 s per frame, so every camera crosses
// a minute in each round. Against it a plain sequential write of the same bytes into one file, written the
// way the drive's sector size asks (buffered for 0; unbuffered from aligned buffers, padded, for 4096),
// ending with one fdatasync. BM_RecorderNoCheckpoint shows the checkpoints' share. The sector size is the
// one the temporary folder's file system reports. Files of a round are removed outside the timing.
// That is the worst case: about a hundred times more minute changes than a station meets.
//
// The realistic case (BM_StationRecorder): 16 cameras x 10 frames a second x 2 MP over three minutes of
// frame time, the recorder's clock advancing with the frames (100 ms after each frame of every camera),
// so it checkpoints once a second and changes minutes three times. Against it BM_StationPlainWrite: the
// same bytes in the same order into 16 files, one per camera, with one fdatasync per file per second of
// frame time (the durability of a checkpoint a second). BM_DiskDirectWrite writes the same amount in 1 MiB
// unbuffered pieces, as dd oflag=direct does: the disk's own speed in the same run. "syncs/s" counts the
// fsync, fdatasync and syncfs calls per second of frame time, "longest_sync_ms" is the longest of them and
// "longest_wait_ms" the longest wait for room in the full recording queue: the recorder took nothing for
// that long (a station's analysis thread would drop frames). Run them beside a heavy writer on the same
// file system to see what a shared disk costs the recorder. BM_RecorderDuringSweep is the station while the
// free-space keeper deletes 960 old minutes in one sweep and a player reads each minute as it is saved, with
// late frames of one camera that continue minutes the player holds: its longest_wait_ms against the
// station's is what retention and playback cost the recorder.
//
// The recorder runs on its own thread, waiting for work on its queue as in the client; the producer waits for
// room on the same queue, never spinning. --busy-per-core=N starts N busy processes for each core the bench may
// run on (they spin at normal priority and are killed at the end): what the recorder keeps up with when the
// machine's cores are shared.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "camsim/scene_renderer.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_del_archive.h"
#include "client/archive/thread_save_disk.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"

// Every flush to the disk passes here, so a benchmark can count them and find the longest one.
namespace {
std::atomic<std::int64_t> disk_syncs{0};
std::atomic<std::int64_t> longest_sync_us{0};

template <class Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

int CountedSync(int (*next)(int), int fd) {
  ++disk_syncs;
  const auto begin = std::chrono::steady_clock::now();
  const int result = next(fd);
  const std::int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
  std::int64_t longest = longest_sync_us.load();
  while (us > longest && !longest_sync_us.compare_exchange_weak(longest, us)) {
  }
  return result;
}
}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return CountedSync(next, fd);
}
extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return CountedSync(next, fd);
}
extern "C" int syncfs(int fd) {
  static const auto next = Next<int (*)(int)>("syncfs");
  return CountedSync(next, fd);
}

namespace kd {
namespace {

constexpr int kRecorderCameras = 16;
constexpr int kFramesPerCamera = 24;
constexpr std::size_t kQueueLimit = 256;

// `per_camera` rendered frames of each camera, camera-major, `step_ms` apart in the scene.
std::vector<std::vector<std::uint8_t>> Render(int per_camera, int step_ms) {
  std::vector<std::vector<std::uint8_t>> made;
  for (int camera = 1; camera <= kRecorderCameras; ++camera) {
    for (int i = 0; i < per_camera; ++i) {
      camsim::SceneRequest request;
      request.sensor_width = request.width = 1600;
      request.sensor_height = request.height = 1200;
      request.camera = camera;
      request.frame = static_cast<std::uint64_t>(i);
      request.time_ms = 1'200'000'000'000 + i * step_ms;
      made.push_back(camsim::SceneRenderer::Render(request));
    }
  }
  return made;
}

// One rendered frame per camera and index; the bytes are shared by every round.
const std::vector<std::vector<std::uint8_t>>& Pictures() {
  static const std::vector<std::vector<std::uint8_t>> pictures = Render(kFramesPerCamera, 500);
  return pictures;
}

std::int64_t RoundBytes() {
  std::int64_t total = 0;
  for (const auto& picture : Pictures()) total += static_cast<std::int64_t>(picture.size());
  return total;
}

std::vector<std::string> AllOnD() { return std::vector<std::string>(kRecorderCameras, "D"); }

// Pushes as the analysis thread does, but waits for room in a full queue rather than dropping the frame, until the
// recorder has taken half of it; returns how long it waited.
std::chrono::steady_clock::duration PushWaiting(testing::RecordingRig& rig, const LoaderInfo& frame) {
  const auto begin = std::chrono::steady_clock::now();
  std::unique_lock lock(rig.Lock());
  RecordingQueue& queue = rig.Queue('D');
  if (queue.size() >= kQueueLimit) {
    while (!queue.WaitForRoom(lock, std::chrono::steady_clock::now() + std::chrono::seconds(10), kQueueLimit / 2)) {
    }
  }
  queue.push(frame);
  return std::chrono::steady_clock::now() - begin;
}

void RunRecorder(benchmark::State& state, bool checkpoints) {
  testing::RecordingRig rig(AllOnD(), "D");
  std::vector<LoaderInfo> frames;
  for (int camera = 1; camera <= kRecorderCameras; ++camera) {
    for (int i = 0; i < kFramesPerCamera; ++i) {
      const auto& picture = Pictures()[static_cast<std::size_t>((camera - 1) * kFramesPerCamera + i)];
      LoaderInfo frame;
      frame.camera = camera;
      frame.stream = KdStream(static_cast<int>(picture.size()));
      frame.stream.GetStream()->Write(picture.data(), static_cast<std::int32_t>(picture.size()));
      frames.push_back(frame);
    }
  }
  const std::filesystem::path archive = *rig.Root().Drives().RootOf('D') / "Video Storage";
  double start = DateTime::Encode(2008, 3, 4, 5, 0, 0, 0).Value();
  const double step = 2.5 / 86400.0;
  for (auto _ : state) {
    state.PauseTiming();
    const ArchivePlaces places{rig.Root().Drives(), rig.Messages(), RealClock::Instance()};
    auto recorder = KDBaseThread::Create<ThreadSaveDisk>(nullptr, &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                         rig.Lock(), 'D', places);
    if (!checkpoints) recorder->SetCheckpointIntervalForTesting(std::chrono::hours(1));
    state.ResumeTiming();
    recorder->Activate();
    for (int i = 0; i < kFramesPerCamera; ++i) {
      for (int camera = 1; camera <= kRecorderCameras; ++camera) {
        LoaderInfo frame = frames[static_cast<std::size_t>((camera - 1) * kFramesPerCamera + i)];
        frame.time = DateTime(start + i * step);
        PushWaiting(rig, frame);
      }
    }
    // The recorder's stop drains the queue and saves every minute.
    recorder.reset();
    state.PauseTiming();
    start += kFramesPerCamera * step;
    std::filesystem::remove_all(archive);
    state.ResumeTiming();
  }
  state.counters["S"] = rig.Settings().GetSectorSize('D');
  state.SetBytesProcessed(state.iterations() * RoundBytes());
}

void BM_Recorder(benchmark::State& state) { RunRecorder(state, true); }
void BM_RecorderNoCheckpoint(benchmark::State& state) { RunRecorder(state, false); }
BENCHMARK(BM_Recorder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RecorderNoCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// An aligned copy of a picture, padded with zeros to the sector size when writes are unbuffered.
struct PaddedPicture {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> bytes{nullptr, &std::free};
  std::size_t size = 0;
};

PaddedPicture Pad(const std::vector<std::uint8_t>& picture, std::size_t sector, bool direct) {
  PaddedPicture padded;
  padded.size = direct ? (picture.size() + sector - 1) / sector * sector : picture.size();
  padded.bytes.reset(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (padded.size + 4095) / 4096 * 4096)));
  std::memset(padded.bytes.get(), 0, padded.size);
  std::memcpy(padded.bytes.get(), picture.data(), picture.size());
  return padded;
}

// The same bytes in one file, written as the reported sector size asks, then one fdatasync.
void BM_PlainSequentialWrite(benchmark::State& state) {
  testing::RecordingRig rig(AllOnD(), "D");
  const std::size_t sector = rig.Settings().GetSectorSize('D');
  const bool direct = sector == 4096;
  std::vector<PaddedPicture> blocks;
  for (const auto& picture : Pictures()) blocks.push_back(Pad(picture, sector, direct));
  const std::filesystem::path file = *rig.Root().Drives().RootOf('D') / "plain.dat";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0666);
    if (fd < 0) {
      state.SkipWithError("cannot open");
      break;
    }
    for (const PaddedPicture& block : blocks) {
      if (::write(fd, block.bytes.get(), block.size) != static_cast<ssize_t>(block.size)) state.SkipWithError("short");
    }
    ::fdatasync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.counters["S"] = static_cast<double>(sector);
  state.SetBytesProcessed(state.iterations() * RoundBytes());
}
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

constexpr int kStationFps = 10;
constexpr int kStationSeconds = 180;
constexpr int kStationFrames = kStationFps * kStationSeconds;  // per camera
constexpr int kStationPictures = 10;                           // distinct pictures per camera, reused
constexpr auto kFrameStep = std::chrono::milliseconds(1000 / kStationFps);

// The station's pictures: camera-major, kStationPictures a camera; frame i of a camera shows picture
// i % kStationPictures.
const std::vector<std::vector<std::uint8_t>>& StationPictures() {
  static const std::vector<std::vector<std::uint8_t>> pictures = Render(kStationPictures, 100);
  return pictures;
}

std::size_t StationPicture(int camera, int frame) {
  return static_cast<std::size_t>((camera - 1) * kStationPictures + frame % kStationPictures);
}

std::int64_t StationBytes() {
  std::int64_t total = 0;
  for (int camera = 1; camera <= kRecorderCameras; ++camera) {
    for (int i = 0; i < kStationFrames; ++i)
      total += static_cast<std::int64_t>(StationPictures()[StationPicture(camera, i)].size());
  }
  return total;
}

void StationCounters(benchmark::State& state, std::int64_t syncs, double sector) {
  state.counters["S"] = sector;
  state.counters["longest_sync_ms"] = static_cast<double>(longest_sync_us.exchange(0)) / 1000.0;
  state.counters["syncs/s"] =
      static_cast<double>(syncs) / static_cast<double>(state.iterations()) / static_cast<double>(kStationSeconds);
  state.SetBytesProcessed(state.iterations() * StationBytes());
}

// What runs beside the station's recorder in BM_RecorderDuringSweep: the drive's free-space keeper, which
// finds the drive short by the bytes of 16 cameras x 60 old minutes at its first sweep and deletes them in one
// pass, and a player that opens every minute the recorder saves, its images included, as remote viewers do.
// Every 50th frame of camera 16 comes 2 s late, past the recorder's window, into a minute already saved.
struct Sweep {
  static constexpr int kOldMinutes = 60;
  static constexpr std::size_t kOldBytes = 200'000;

  explicit Sweep(testing::RecordingRig& rig) : rig_(rig), index_(*rig.Settings().GetArchiveService('D')) {}

  // Writes the old minutes again; outside the timing.
  void Prepare() {
    for (int camera = 1; camera <= kRecorderCameras; ++camera) {
      for (int m = 0; m < kOldMinutes; ++m) rig_.WriteMinute('D', camera, MakeTm(2007, 1, 1, 1, m, 0), kOldBytes);
    }
  }
  // The keeper and the player start; they end with Stop.
  void Start() {
    ArchivePlaces places = rig_.Places();
    places.free_space = [this](char) -> std::int64_t {
      return index_.GetFirst(1).year == 2007 ? 0 : std::numeric_limits<std::int64_t>::max() / 2;
    };
    keeper_ = KDBaseThread::Create<ThreadDelArchive>(nullptr, true, &index_, &rig_.Settings(), places);
    keeper_->Activate();
    playing_ = true;
    player_ = std::thread([this] {
      FileDescriptorRead reader;
      while (playing_.load()) {
        for (int camera = 1; camera <= kRecorderCameras; ++camera) {
          const tm last = index_.GetLast(camera);
          if (last.year == 2008) reader.Open(rig_.MinuteFolder('D', camera, last), true);
        }
        std::this_thread::yield();
      }
    });
  }
  void Stop() {
    playing_ = false;
    player_.join();
    keeper_.reset();
  }

 private:
  testing::RecordingRig& rig_;
  ArchiveServiceThreadSafety& index_;
  KDBaseThread::Owned<ThreadDelArchive> keeper_;
  std::atomic<bool> playing_{false};
  std::thread player_;
};

void RunStation(benchmark::State& state, bool sweeping) {
  testing::RecordingRig rig(AllOnD(), "D");
  std::vector<LoaderInfo> frames;
  for (const auto& picture : StationPictures()) {
    LoaderInfo frame;
    frame.stream = KdStream(static_cast<int>(picture.size()));
    frame.stream.GetStream()->Write(picture.data(), static_cast<std::int32_t>(picture.size()));
    frames.push_back(frame);
  }
  const std::filesystem::path archive = *rig.Root().Drives().RootOf('D') / "Video Storage";
  double start = DateTime::Encode(2008, 3, 4, 5, 0, 0, 0).Value();
  const double step = std::chrono::duration<double, std::ratio<86400>>(kFrameStep).count();
  std::int64_t syncs = 0;
  longest_sync_us = 0;
  std::chrono::steady_clock::duration longest_wait{};
  Sweep sweep(rig);
  for (auto _ : state) {
    state.PauseTiming();
    if (sweeping) sweep.Prepare();
    auto recorder = KDBaseThread::Create<ThreadSaveDisk>(nullptr, &rig.Settings(), &rig.Statistic(), rig.Queue('D'),
                                                         rig.Lock(), 'D', rig.Places());
    const std::int64_t syncs_before = disk_syncs.load();
    if (sweeping) sweep.Start();
    state.ResumeTiming();
    recorder->Activate();
    const auto push = [&](const LoaderInfo& frame) { longest_wait = std::max(longest_wait, PushWaiting(rig, frame)); };
    std::vector<LoaderInfo> late;
    for (int i = 0; i < kStationFrames; ++i) {
      for (int camera = 1; camera <= kRecorderCameras; ++camera) {
        LoaderInfo frame = frames[StationPicture(camera, i)];
        frame.camera = camera;
        frame.time = DateTime(start + i * step);
        if (sweeping && camera == kRecorderCameras && i % 50 == 0) {
          late.push_back(frame);
          continue;
        }
        push(frame);
      }
      // Two seconds later.
      if (!late.empty() && DateTime(start + i * step).Value() - late.front().time.Value() >= 2.0 / 86400.0) {
        push(late.front());
        late.erase(late.begin());
      }
      rig.Clock().Advance(kFrameStep);
    }
    for (const LoaderInfo& frame : late) push(frame);
    // The recorder's stop drains the queue and saves every minute.
    recorder.reset();
    state.PauseTiming();
    if (sweeping) sweep.Stop();
    syncs += disk_syncs.load() - syncs_before;
    start += std::ceil(kStationFrames * step * 1440.0 + 1.0) / 1440.0;  // the next round in fresh minutes
    std::filesystem::remove_all(archive);
    state.ResumeTiming();
  }
  StationCounters(state, syncs, rig.Settings().GetSectorSize('D'));
  state.counters["longest_wait_ms"] = std::chrono::duration<double, std::milli>(longest_wait).count();
}

void BM_StationRecorder(benchmark::State& state) { RunStation(state, false); }
// The station while the keeper deletes 960 minutes and a player reads each minute as it is saved.
void BM_RecorderDuringSweep(benchmark::State& state) { RunStation(state, true); }
BENCHMARK(BM_StationRecorder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RecorderDuringSweep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StationPlainWrite(benchmark::State& state) {
  testing::RecordingRig rig(AllOnD(), "D");
  const std::size_t sector = rig.Settings().GetSectorSize('D');
  const bool direct = sector == 4096;
  std::vector<PaddedPicture> pictures;
  for (const auto& picture : StationPictures()) pictures.push_back(Pad(picture, sector, direct));
  const std::filesystem::path folder = *rig.Root().Drives().RootOf('D') / "plain";
  std::int64_t syncs = 0;
  longest_sync_us = 0;
  for (auto _ : state) {
    const std::int64_t syncs_before = disk_syncs.load();
    std::filesystem::create_directories(folder);
    std::vector<int> files;
    for (int camera = 1; camera <= kRecorderCameras; ++camera) {
      const std::filesystem::path file = folder / (std::to_string(camera) + ".dat");
      files.push_back(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0666));
      if (files.back() < 0) state.SkipWithError("cannot open");
    }
    for (int i = 0; i < kStationFrames && files.back() >= 0; ++i) {
      for (int camera = 1; camera <= kRecorderCameras; ++camera) {
        const PaddedPicture& picture = pictures[StationPicture(camera, i)];
        if (::write(files[static_cast<std::size_t>(camera - 1)], picture.bytes.get(), picture.size) !=
            static_cast<ssize_t>(picture.size)) {
          state.SkipWithError("short");
        }
      }
      if ((i + 1) % kStationFps == 0) {
        for (const int fd : files) ::fdatasync(fd);
      }
    }
    for (const int fd : files) ::close(fd);
    state.PauseTiming();
    syncs += disk_syncs.load() - syncs_before;
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  StationCounters(state, syncs, static_cast<double>(sector));
}
BENCHMARK(BM_StationPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The disk's own speed for the station's bytes: one file, 1 MiB unbuffered writes, one fdatasync.
void BM_DiskDirectWrite(benchmark::State& state) {
  testing::RecordingRig rig(AllOnD(), "D");
  constexpr std::size_t kPiece = 1 << 20;
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> piece(
      static_cast<std::uint8_t*>(std::aligned_alloc(4096, kPiece)), &std::free);
  std::memset(piece.get(), 0x5a, kPiece);
  const std::int64_t pieces = (StationBytes() + kPiece - 1) / static_cast<std::int64_t>(kPiece);
  const std::filesystem::path file = *rig.Root().Drives().RootOf('D') / "direct.dat";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_DIRECT, 0666);
    if (fd < 0) {
      state.SkipWithError("cannot open");
      break;
    }
    for (std::int64_t i = 0; i < pieces; ++i) {
      if (::write(fd, piece.get(), kPiece) != static_cast<ssize_t>(kPiece)) state.SkipWithError("short");
    }
    ::fdatasync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * StationBytes());
}
BENCHMARK(BM_DiskDirectWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The busy processes of --busy-per-core: each spins until it is killed, and dies with the bench.
class BusyProcesses {
 public:
  explicit BusyProcesses(int per_core) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    for (int i = 0; i < per_core * count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace
}  // namespace kd

// benchmark's own flags, and --busy-per-core=N (0 to 64).
int main(int argc, char** argv) {
  constexpr std::string_view kBusy = "--busy-per-core=";
  int busy = 0;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kBusy)) {
      busy = std::clamp(std::atoi(argv[i] + kBusy.size()), 0, 64);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The pictures are rendered before the cores are shared.
  kd::Pictures();
  kd::StationPictures();
  const kd::BusyProcesses processes(busy);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
