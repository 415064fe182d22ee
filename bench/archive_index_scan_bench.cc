// Building a drive's index at start-up: the client's scan (stepped into an index beside its users, each camera's
// newest hours first) of 16 cameras × 2 days and 16 cameras × 7 days of minute folders (46,080 and 161,280 minutes)
// against a plain recursive walk of the same tree with the same listing calls (opendir/readdir) that only visits every
// folder: BM_PlainWalk lists every folder, minute folders included; BM_PlainWalkToHours lists the folders the scan
// lists (down to the hour folders, whose entries are the minutes). Warm cache. A year on a drive of its own, cold and
// warm, with the index's resident memory: client_start_tool read (bench/README.md).
//
// BM_IndexMemory: the heap an index takes per recorded minute, every minute of 16 cameras for 7 days and for a
// year, as the recorder adds them.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "bench/archive_bench_root.h"
#include "foundation/date_time.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"

namespace kd {
namespace {

constexpr int kCameras = 16;

std::string Two(int n) { return TwoDigitText(static_cast<unsigned char>(n)); }

// One tree per day count, made once and kept for the run.
bench::BenchRoot& Tree(int days) {
  static std::map<int, std::unique_ptr<bench::BenchRoot>> trees;
  auto& tree = trees[days];
  if (!tree) {
    tree = std::make_unique<bench::BenchRoot>("scan" + std::to_string(days));
    std::filesystem::create_directories(tree->ArchiveRoot());
    for (int camera = 1; camera <= kCameras; ++camera) {
      std::string path = tree->ArchiveRoot() / std::to_string(camera);
      ::mkdir(path.c_str(), 0777);
      path += "/2008";
      ::mkdir(path.c_str(), 0777);
      path += "/03";
      ::mkdir(path.c_str(), 0777);
      for (int day = 1; day <= days; ++day) {
        const std::string day_path = path + "/" + Two(day);
        ::mkdir(day_path.c_str(), 0777);
        for (int hour = 0; hour < 24; ++hour) {
          const std::string hour_path = day_path + "/" + Two(hour);
          ::mkdir(hour_path.c_str(), 0777);
          for (int minute = 0; minute < 60; ++minute) ::mkdir((hour_path + "/" + Two(minute)).c_str(), 0777);
        }
      }
    }
  }
  return *tree;
}

// Adds every minute of the days from `first` on, the cameras interleaved as a station records them.
void AddDays(ArchiveServiceThreadSafety& index, const DateTime& first, int days) {
  for (int day = 0; day < days; ++day) {
    const DateTime::Fields f = DateTime(first.Value() + day).Decode();
    for (int hour = 0; hour < 24; ++hour) {
      for (int minute = 0; minute < 60; ++minute) {
        for (int camera = 1; camera <= kCameras; ++camera) {
          index.Add(camera, MakeTm(f.year, f.month, f.day, hour, minute, 0));
        }
      }
    }
  }
}

// The growth of the heap in use over a second run of `days` days: the first takes up whatever the node pools
// held free before, so the second is what new minutes cost.
void BM_IndexMemory(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot root("memory");
  double bytes = 0;
  for (auto _ : state) {
    ArchiveServiceThreadSafety index(bench::BenchRoot::kBase, 'D', root.Drives());
    AddDays(index, DateTime::Encode(2007, 1, 1, 0, 0, 0, 0), days);
    const std::int64_t before = bench::HeapInUse();
    AddDays(index, DateTime::Encode(2009, 1, 1, 0, 0, 0, 0), days);
    bytes = static_cast<double>(bench::HeapInUse() - before);
  }
  const double minutes = static_cast<double>(kCameras) * days * 24 * 60;
  state.counters["bytes_per_minute"] = bytes / minutes;
  state.counters["heap_MB"] = bytes / 1e6;
  state.SetItemsProcessed(static_cast<std::int64_t>(minutes));
}
BENCHMARK(BM_IndexMemory)->Arg(7)->Arg(366)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexScan(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot& tree = Tree(days);
  // As the client reads it: step by step into an index beside its users, each camera's newest hours first.
  for (auto _ : state) {
    ArchiveServiceThreadSafety index(bench::BenchRoot::kBase, 'D', tree.Drives(), nullptr, IndexScan::kBeside);
    ArchiveScan scan(tree.Drives(), 'D', bench::BenchRoot::kBase, nullptr);
    while (index.ScanRunning()) index.TakeScanned(scan.Next());
    benchmark::DoNotOptimize(index.GetCameras());
  }
  state.SetItemsProcessed(state.iterations() * kCameras * days * 24 * 60);
}
BENCHMARK(BM_IndexScan)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWalk(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot& tree = Tree(days);
  const std::string root = tree.ArchiveRoot();
  for (auto _ : state) benchmark::DoNotOptimize(bench::PlainWalk(root, bench::kWalkAllLevels));
  state.SetItemsProcessed(state.iterations() * kCameras * days * 24 * 60);
}
BENCHMARK(BM_PlainWalk)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWalkToHours(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot& tree = Tree(days);
  const std::string root = tree.ArchiveRoot();
  for (auto _ : state) benchmark::DoNotOptimize(bench::PlainWalk(root, bench::kWalkToHours));
  state.SetItemsProcessed(state.iterations() * kCameras * days * 24 * 60);
}
BENCHMARK(BM_PlainWalkToHours)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kd
