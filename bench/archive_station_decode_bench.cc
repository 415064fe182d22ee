// The raw full-size decode of recorded frames, for bench/station.sh: the CPU a TurboJPEG decode of one frame
// costs, on up to 300 frames read back from the archive folder that KD_STATION_ARCHIVE names (the drive
// folder of a station run whose client has ended), in the accurate mode a full-size decode uses. Without
// the variable the benchmark is skipped.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "foundation/file_views.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/file_descriptor_read.h"

namespace kd {
namespace {

constexpr std::size_t kMaxFrames = 300;

// Up to kMaxFrames recorded frames below the folder, a few from each minute.
std::vector<std::vector<unsigned char>> RecordedFrames(const std::filesystem::path& folder) {
  std::vector<std::vector<unsigned char>> frames;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator() && frames.size() < kMaxFrames;
       it.increment(error)) {
    if (it->path().filename() != kDescriptorFileName) continue;
    FileDescriptorRead reader;
    if (!reader.Open(it->path().parent_path(), true)) continue;
    for (int i = 0; i < reader.Count() && i < 20 && frames.size() < kMaxFrames; ++i) {
      FileDescriptorRead::Record record;
      GSpecialPartFileStream part;
      if (!reader.Extract(static_cast<unsigned>(i), record, part)) break;
      std::vector<unsigned char> bytes(record.size);
      bytes.resize(part.Read(reinterpret_cast<char*>(bytes.data()), record.size));
      frames.push_back(std::move(bytes));
    }
  }
  return frames;
}

struct StationTjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

void BM_RecordedFrameDecode(benchmark::State& state) {
  const char* folder = std::getenv("KD_STATION_ARCHIVE");
  if (folder == nullptr) {
    state.SkipWithError("KD_STATION_ARCHIVE names no archive folder");
    return;
  }
  const std::vector<std::vector<unsigned char>> frames = RecordedFrames(folder);
  if (frames.empty()) {
    state.SkipWithError("no recorded frame reads back");
    return;
  }
  std::unique_ptr<void, StationTjDestroy> handle(tjInitDecompress());
  std::vector<unsigned char> picture;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::vector<unsigned char>& jpeg = frames[next++ % frames.size()];
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0) {
      state.SkipWithError("a recorded frame is no JPEG");
      break;
    }
    const int pitch = (width * 3 + 3) / 4 * 4;
    picture.resize(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
    tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), picture.data(), width, pitch, height, TJPF_BGR,
                  TJFLAG_BOTTOMUP);
    benchmark::DoNotOptimize(picture.data());
  }
  state.counters["frames"] = static_cast<double>(frames.size());
}
BENCHMARK(BM_RecordedFrameDecode)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace kd
