// GLog::Write of a 60-character line against the cheapest way to put the same formatted line into a file and
// flush it: fwrite + fflush under one std::mutex. Both write to a fresh file in the temporary folder
// (KD_BENCH_DIR overrides it); the goal is at least 0.8 times the baseline's rate with 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/glog.h"

namespace {

const std::string kMessage(60, 'm');
// A line as GLog writes it: number, message and stamp.
const std::string kFormattedLine = "123456. " + kMessage + "   2007.12.20@9-5.7.40\n";

std::filesystem::path BenchFolder() {
  const char* folder = getenv("KD_BENCH_DIR");
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::temp_directory_path();
}

std::filesystem::path g_path;
std::unique_ptr<kd::GLog> g_log;

struct StdioFile {
  std::FILE* file = nullptr;
  std::mutex mutex;
};
std::unique_ptr<StdioFile> g_stdio;

void Fresh() {
  g_path = BenchFolder() / ("kd_log_bench_" + std::to_string(getpid()) + ".dat");
  std::filesystem::remove(g_path);
  std::filesystem::path aside = g_path;
  std::filesystem::remove(aside += "_");
}

void RemoveFiles() {
  std::filesystem::path aside = g_path;
  std::filesystem::remove(aside += "_");
  std::filesystem::remove(g_path);
}

void SetUpLog(const benchmark::State&) {
  Fresh();
  g_log = std::make_unique<kd::GLog>(g_path);
}

void TearDownLog(const benchmark::State&) {
  g_log.reset();
  RemoveFiles();
}

void SetUpStdio(const benchmark::State&) {
  Fresh();
  g_stdio = std::make_unique<StdioFile>();
  g_stdio->file = std::fopen(g_path.c_str(), "a");
}

void TearDownStdio(const benchmark::State&) {
  std::fclose(g_stdio->file);
  g_stdio.reset();
  RemoveFiles();
}

void BM_GLogWrite(benchmark::State& state) {
  for (auto _ : state) g_log->Write(kMessage);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GLogWrite)->Setup(SetUpLog)->Teardown(TearDownLog)->Threads(1)->Threads(8)->UseRealTime();

void BM_FwriteFflushUnderMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard lock(g_stdio->mutex);
    std::fwrite(kFormattedLine.data(), 1, kFormattedLine.size(), g_stdio->file);
    std::fflush(g_stdio->file);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FwriteFflushUnderMutex)->Setup(SetUpStdio)->Teardown(TearDownStdio)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
