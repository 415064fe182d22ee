// Building a drive's index at start-up: ArchiveServiceThreadSafety's scan of 16 cameras × 2 days and
// 16 cameras × 7 days of minute folders (46,080 and 161,280 minutes) against a plain recursive walk of the
// same tree with the same listing calls (opendir/readdir) that only visits every folder: BM_PlainWalk lists
// every folder, minute folders included; BM_PlainWalkToHours lists the folders the scan lists (down to the
// hour folders, whose entries are the minutes). Warm cache.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "bench/archive_bench_root.h"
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

// Visits every folder below `path` and lists those above `depth` levels down; returns how many it saw.
long Walk(const std::string& path, int depth) {
  if (depth == 0) return 1;
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return 0;
  long folders = 1;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.' || entry->d_type != DT_DIR) continue;
    folders += Walk(path + "/" + entry->d_name, depth - 1);
  }
  ::closedir(listing);
  return folders;
}

// Below the archive root: camera, year, month, day, hour, minute.
constexpr int kAllLevels = 7;
constexpr int kToHours = 6;

void BM_IndexScan(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot& tree = Tree(days);
  for (auto _ : state) {
    ArchiveServiceThreadSafety index(bench::BenchRoot::kBase, 'D', tree.Drives());
    benchmark::DoNotOptimize(index.GetCameras());
  }
  state.SetItemsProcessed(state.iterations() * kCameras * days * 24 * 60);
}
BENCHMARK(BM_IndexScan)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWalk(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot& tree = Tree(days);
  const std::string root = tree.ArchiveRoot();
  for (auto _ : state) benchmark::DoNotOptimize(Walk(root, kAllLevels));
  state.SetItemsProcessed(state.iterations() * kCameras * days * 24 * 60);
}
BENCHMARK(BM_PlainWalk)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWalkToHours(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  bench::BenchRoot& tree = Tree(days);
  const std::string root = tree.ArchiveRoot();
  for (auto _ : state) benchmark::DoNotOptimize(Walk(root, kToHours));
  state.SetItemsProcessed(state.iterations() * kCameras * days * 24 * 60);
}
BENCHMARK(BM_PlainWalkToHours)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kd
