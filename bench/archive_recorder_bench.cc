// Recording throughput of one drive's recorder: 16 cameras of 1600 x 1200 JPEG frames rendered before the
// timing, pushed by a producer thread into the drive's recording queue as the analysis thread does
// (waiting while 256 are queued) and recorded by one ThreadSaveDisk, checkpoints and minute saves included;
// a round ends when every frame is saved. Frame times advance 2.5 s per frame, so every camera crosses
// a minute in each round. Against it a plain sequential write of the same bytes into one file, written the
// way the drive's sector size asks (buffered for 0; unbuffered from aligned buffers, padded, for 4096),
// ending with one fdatasync. BM_RecorderNoCheckpoint shows the checkpoints' share. The sector size is the
// one the temporary folder's file system reports. Files of a round are removed outside the timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/scene_renderer.h"
#include "client/archive/tests/recorder_fixture.h"
#include "client/archive/thread_save_disk.h"

namespace kd {
namespace {

constexpr int kCameras = 16;
constexpr int kFramesPerCamera = 24;
constexpr std::size_t kQueueLimit = 256;

// One rendered frame per camera and index; the bytes are shared by every round.
const std::vector<std::vector<std::uint8_t>>& Pictures() {
  static const std::vector<std::vector<std::uint8_t>> pictures = [] {
    std::vector<std::vector<std::uint8_t>> made;
    for (int camera = 1; camera <= kCameras; ++camera) {
      for (int i = 0; i < kFramesPerCamera; ++i) {
        camsim::SceneRequest request;
        request.sensor_width = request.width = 1600;
        request.sensor_height = request.height = 1200;
        request.camera = camera;
        request.frame = static_cast<std::uint64_t>(i);
        request.time_ms = 1'200'000'000'000 + i * 500;
        made.push_back(camsim::SceneRenderer::Render(request));
      }
    }
    return made;
  }();
  return pictures;
}

std::int64_t RoundBytes() {
  std::int64_t total = 0;
  for (const auto& picture : Pictures()) total += static_cast<std::int64_t>(picture.size());
  return total;
}

std::vector<std::string> AllOnD() { return std::vector<std::string>(kCameras, "D"); }

void RunRecorder(benchmark::State& state, bool checkpoints) {
  testing::RecordingRig rig(AllOnD(), "D");
  std::vector<LoaderInfo> frames;
  for (int camera = 1; camera <= kCameras; ++camera) {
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
    std::atomic<bool> produced{false};
    std::thread producer([&] {
      for (int i = 0; i < kFramesPerCamera; ++i) {
        for (int camera = 1; camera <= kCameras; ++camera) {
          LoaderInfo frame = frames[static_cast<std::size_t>((camera - 1) * kFramesPerCamera + i)];
          frame.time = DateTime(start + i * step);
          while (rig.Queued('D') >= kQueueLimit) std::this_thread::yield();
          rig.Push('D', frame);
        }
      }
      produced = true;
    });
    while (!produced.load() || rig.Queued('D') > 0) recorder->StepForTesting();
    producer.join();
    recorder->BeforeDestructionForTesting();
    state.PauseTiming();
    recorder.reset();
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

// The same bytes in one file, written as the reported sector size asks, then one fdatasync.
void BM_PlainSequentialWrite(benchmark::State& state) {
  testing::RecordingRig rig(AllOnD(), "D");
  const std::size_t sector = rig.Settings().GetSectorSize('D');
  const bool direct = sector == 4096;
  std::vector<std::unique_ptr<std::uint8_t, decltype(&std::free)>> blocks;
  std::vector<std::size_t> sizes;
  for (const auto& picture : Pictures()) {
    const std::size_t padded = direct ? (picture.size() + sector - 1) / sector * sector : picture.size();
    blocks.emplace_back(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (padded + 4095) / 4096 * 4096)),
                        &std::free);
    std::memset(blocks.back().get(), 0, padded);
    std::memcpy(blocks.back().get(), picture.data(), picture.size());
    sizes.push_back(padded);
  }
  const std::filesystem::path file = *rig.Root().Drives().RootOf('D') / "plain.dat";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0666);
    if (fd < 0) {
      state.SkipWithError("cannot open");
      break;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (::write(fd, blocks[i].get(), sizes[i]) != static_cast<ssize_t>(sizes[i])) state.SkipWithError("short");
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

}  // namespace
}  // namespace kd
