// Recording one minute of one camera: FileDescriptorReadSave's Open, AppendFrame × 120 and Save for frames
// of 50, 200 and 500 KB, with sector size 0 (buffered) and 4096 (unbuffered), against a plain sequential
// write of the same frame bytes into one file on the same file system: buffered (BM_PlainWrite), and
// unbuffered from aligned buffers, one write a padded frame (BM_PlainDirectWrite), the limit of the
// S = 4096 rows. All end with the bytes on the disk: the plain writes with one fdatasync, the writer with
// its Save (img.dat, descriptor and folder synced). Files of the previous round go outside the timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/archive_bench_root.h"
#include "client/archive/file_descriptor_read_save.h"
#include "client/core/frame_records.h"
#include "client/core/snd_message.h"

namespace kd {
namespace {

// Two frames a second for one minute.
constexpr int kFramesPerMinute = 120;
constexpr const char* kMinute =
    "D:\\Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\1\\2008\\03\\04\\05\\06\\";

std::vector<LoaderInfo> Frames(std::size_t size) {
  std::vector<LoaderInfo> frames(kFramesPerMinute);
  std::vector<std::uint8_t> bytes(size);
  for (int i = 0; i < kFramesPerMinute; ++i) {
    for (std::size_t b = 0; b < size; ++b) bytes[b] = static_cast<std::uint8_t>(b * 31 + i);
    frames[i].camera = 1;
    frames[i].time = DateTime::Encode(2008, 3, 4, 5, 6, i / 2, (i % 2) * 500);
    // Sizes vary a little, as JPEG frames do, so unbuffered frames get padded.
    const std::size_t length = size - static_cast<std::size_t>(i) * 97;
    frames[i].stream = KdStream(static_cast<int>(length));
    frames[i].stream.GetStream()->Write(bytes.data(), static_cast<std::int32_t>(length));
  }
  return frames;
}

std::int64_t TotalBytes(const std::vector<LoaderInfo>& frames) {
  std::int64_t total = 0;
  for (const LoaderInfo& frame : frames) total += frame.stream.GetStream()->GetStream()->GetSize();
  return total;
}

void BM_MinuteWriter(benchmark::State& state) {
  const std::vector<LoaderInfo> frames = Frames(static_cast<std::size_t>(state.range(0)) * 1024);
  const int sector = static_cast<int>(state.range(1));
  bench::BenchRoot root("writer");
  SndMessage messages;
  FileDescriptorReadSave writer(root.Drives(), messages);
  const std::filesystem::path folder = root.ArchiveRoot() / "1/2008/03/04/05/06";
  for (auto _ : state) {
    writer.Open(kMinute, sector);
    for (const LoaderInfo& frame : frames) writer.AppendFrame(frame);
    if (!writer.Save()) state.SkipWithError("not saved");
    writer.Reset();
    state.PauseTiming();
    std::filesystem::remove(folder / "img.dat");
    std::filesystem::remove(folder / "descriptor2.dat");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(frames));
}
BENCHMARK(BM_MinuteWriter)
    ->ArgsProduct({{50, 200, 500}, {0, 4096}})
    ->ArgNames({"KB", "S"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Ends one round of a plain write: the bytes on the disk, the file closed, then removed untimed.
void FinishRound(benchmark::State& state, int fd, const std::filesystem::path& file) {
  ::fdatasync(fd);
  ::close(fd);
  state.PauseTiming();
  std::filesystem::remove(file);
  state.ResumeTiming();
}

void BM_PlainWrite(benchmark::State& state) {
  const std::vector<LoaderInfo> frames = Frames(static_cast<std::size_t>(state.range(0)) * 1024);
  bench::BenchRoot root("plain");
  const std::filesystem::path folder = root.ArchiveRoot() / "1/2008/03/04/05/06";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "img.dat";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (const LoaderInfo& frame : frames) {
      const GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
      if (::write(fd, stream.GetBuffer(), stream.GetSize()) != static_cast<ssize_t>(stream.GetSize())) {
        state.SkipWithError("short write");
      }
    }
    FinishRound(state, fd, file);
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(frames));
}
BENCHMARK(BM_PlainWrite)->Arg(50)->Arg(200)->Arg(500)->ArgName("KB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainDirectWrite(benchmark::State& state) {
  const std::vector<LoaderInfo> frames = Frames(static_cast<std::size_t>(state.range(0)) * 1024);
  constexpr std::size_t kSector = 4096;
  // The frames already padded in aligned buffers: the unbuffered write at its best.
  std::vector<std::unique_ptr<std::uint8_t, decltype(&std::free)>> blocks;
  std::vector<std::size_t> sizes;
  for (const LoaderInfo& frame : frames) {
    const GMemoryStream& stream = *frame.stream.GetStream()->GetStream();
    const std::size_t padded = (stream.GetSize() + kSector - 1) / kSector * kSector;
    blocks.emplace_back(static_cast<std::uint8_t*>(std::aligned_alloc(kSector, padded)), &std::free);
    std::memset(blocks.back().get(), 0, padded);
    std::memcpy(blocks.back().get(), stream.GetBuffer(), stream.GetSize());
    sizes.push_back(padded);
  }
  bench::BenchRoot root("direct");
  const std::filesystem::path folder = root.ArchiveRoot() / "1/2008/03/04/05/06";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "img.dat";
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_DIRECT, 0666);
    if (fd < 0) {
      state.SkipWithError("no unbuffered files here");
      break;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (::write(fd, blocks[i].get(), sizes[i]) != static_cast<ssize_t>(sizes[i])) state.SkipWithError("short write");
    }
    FinishRound(state, fd, file);
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(frames));
}
BENCHMARK(BM_PlainDirectWrite)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->ArgName("KB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kd
