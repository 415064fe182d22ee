// What a frame costs in its buffers: a pooled 600 KB stream taken, filled, shared twice and released
// against a freshly allocated stream each time; a pooled 2592 × 1944 × 24 bitmap against a new one;
// writing a frame into a reused stream against memcpy; and reading one second of frames (25) from a
// warm 100 MB img.dat through part views against plain pread of the same windows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/file_views.h"
#include "foundation/frame_buffers.h"
#include "foundation/memory_stream.h"

namespace kd {
namespace {

// Sets pooled frame buffers beside fresh ones, and the stream classes beside the bare memcpy and
// pread calls. The stream pairs write one shared, read-only frame; the bitmap pair touches a
// sample of rows; the archive pair reads the same random seconds from one temporary file. That
// file is created on first use, before a timed loop starts, and stays until the process ends.
constexpr std::uint32_t kFrameBytes = 600 * 1024;
constexpr int kPictureWidth = 2592;
constexpr int kPictureHeight = 1944;

// Initialised once even when eight threads arrive together, and only read afterwards, so the
// threads need no lock.
const std::vector<char>& Frame() {
  static const std::vector<char> frame(kFrameBytes, 'j');
  return frame;
}

// All three handles go out of scope at the end of each iteration, so the release is timed along
// with the taking and the write.
void BM_PooledStreamRoundTrip(benchmark::State& state) {
  const std::vector<char>& frame = Frame();
  for (auto _ : state) {
    KdStream stream(static_cast<int>(kFrameBytes));
    stream.GetStream()->Write(frame.data(), static_cast<std::int32_t>(frame.size()));
    KdStream queued = stream;
    KdStream recorded = stream;
    benchmark::DoNotOptimize(recorded.GetStream()->GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_PooledStreamRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

void BM_FreshStreamRoundTrip(benchmark::State& state) {
  const std::vector<char>& frame = Frame();
  for (auto _ : state) {
    auto stream = std::make_shared<GMemoryStream>();
    stream->Write(frame.data(), kFrameBytes);
    // Two more owners match the two KdStream copies of the pooled variant, so both sides pay for
    // sharing.
    auto queued = stream;
    auto recorded = stream;
    benchmark::DoNotOptimize(recorded->GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_FreshStreamRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// Touches the memory across the whole height without letting a full fill outweigh the cost of
// getting the bitmap. For 1944 rows it writes 122, from row 0 to row 1936.
void FillEvery16thRow(WinBitmap& bitmap) {
  const std::size_t row_bytes = static_cast<std::size_t>(bitmap.Width()) * 3;
  for (int row = 0; row < bitmap.Height(); row += 16) std::memset(bitmap.ScanLine(row), row & 0xFF, row_bytes);
}

void BM_PooledBitmapRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    KdBitmap picture(kPictureWidth, kPictureHeight, 24);
    FillEvery16thRow(*picture.GetBitmap());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PooledBitmapRoundTrip);

void BM_FreshBitmapRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    WinBitmap picture(nullptr, kPictureWidth, kPictureHeight, 24);
    FillEvery16thRow(picture);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FreshBitmapRoundTrip);

void BM_StreamWriteReused(benchmark::State& state) {
  const std::vector<char>& frame = Frame();
  GMemoryStream stream(kFrameBytes);
  for (auto _ : state) {
    // Starts each pass from an empty stream, so that it holds one frame and does not grow with the
    // iterations.
    stream.Clear();
    stream.Write(frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(stream.GetBuffer());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_StreamWriteReused);

void BM_MemcpyFrame(benchmark::State& state) {
  const std::vector<char>& frame = Frame();
  std::vector<char> target(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_MemcpyFrame);

// A minute of 25 frames per second, 100 MB in all, written once and kept in the page cache.
class ArchiveMinute {
 public:
  static constexpr int kFramesPerSecond = 25;
  static constexpr int kFrames = 60 * kFramesPerSecond;
  // Integer division gives 66666 bytes, so 1500 frames make 99999000 bytes, just under the round
  // figure.
  static constexpr std::uint32_t kFrameSize = 100 * 1000 * 1000 / kFrames;

  ArchiveMinute() {
    // The process id keeps benchmark processes running at the same time out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() / ("frame_buffers_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "img.dat";
    // The stream closes when the constructor returns, so the file is complete before a reader can
    // ask for its path.
    std::ofstream out(path_, std::ios::binary);
    const std::string frame(kFrameSize, 'f');
    for (int i = 0; i < kFrames; ++i) out.write(frame.data(), frame.size());
  }
  ~ArchiveMinute() { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

ArchiveMinute& Minute() {
  static ArchiveMinute minute;
  return minute;
}

void BM_ArchiveSecondThroughPartViews(benchmark::State& state) {
  GSpecialFullFileStream full;
  full.Open(Minute().Path());
  GSpecialPartFileStream part;
  std::vector<char> buffer(ArchiveMinute::kFrameSize);
  // The same seed in both archive benchmarks gives them the same sequence of seconds to read.
  std::mt19937 random(1);
  for (auto _ : state) {
    // Picks a whole second from 0 to 59. The last one starts at frame 1475 and ends with frame
    // 1499, so no read passes the end of the file.
    const int first = static_cast<int>(random() % 60) * ArchiveMinute::kFramesPerSecond;
    for (int i = first; i < first + ArchiveMinute::kFramesPerSecond; ++i) {
      // One part object is pointed at a new window for each frame, while the full file stays open
      // across all iterations.
      full.Extract(part, i * ArchiveMinute::kFrameSize, ArchiveMinute::kFrameSize);
      benchmark::DoNotOptimize(part.Read(buffer.data(), ArchiveMinute::kFrameSize));
    }
  }
  state.SetBytesProcessed(state.iterations() * ArchiveMinute::kFramesPerSecond * ArchiveMinute::kFrameSize);
}
BENCHMARK(BM_ArchiveSecondThroughPartViews);

void BM_ArchiveSecondThroughPread(benchmark::State& state) {
  const int fd = ::open(Minute().Path().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(ArchiveMinute::kFrameSize);
  std::mt19937 random(1);
  for (auto _ : state) {
    const int first = static_cast<int>(random() % 60) * ArchiveMinute::kFramesPerSecond;
    for (int i = first; i < first + ArchiveMinute::kFramesPerSecond; ++i) {
      benchmark::DoNotOptimize(
          ::pread(fd, buffer.data(), ArchiveMinute::kFrameSize, static_cast<off_t>(i) * ArchiveMinute::kFrameSize));
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * ArchiveMinute::kFramesPerSecond * ArchiveMinute::kFrameSize);
}
BENCHMARK(BM_ArchiveSecondThroughPread);

}  // namespace
}  // namespace kd
