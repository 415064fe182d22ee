// GLog::Write of a 60-character line against the cheapest way to put the same formatted line into a file and
// flush it: fwrite + fflush under one std::mutex. Both write to a fresh file in the temporary folder
// (KD_BENCH_DIR overrides it); the goal is at least 0.8 times the baseline's rate with 1 and 8 threads.
// Argument 0 writes plain ASCII, argument 1 a camera name of Latin, Cyrillic and CJK letters, each of whose
// characters past U+007F the escaping looks up; BM_EscapeControls is the escaping's share of either line.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/control_characters.h"
#include "foundation/glog.h"

namespace {

// 60 characters each; the second holds nothing the escaping changes.
const std::string kMessages[] = {
    std::string(60, 'm'),
    "Kamera \xC3\xB6stlich \xD0\x92\xD1\x85\xD0\xBE\xD0\xB4 \xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA "
    "\xD0\x9A\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0 3 \xE5\x8C\x97\xE9\x97\xA8 Stra\xC3\x9F"
    "e \xD0\xA1\xD0\xBA\xD0\xBB\xD0\xB0\xD0\xB4 \xE4\xB8\x9C\xE5\x8D\x97 Einfahrt"};

// A line as GLog writes it: number, message and stamp.
std::string FormattedLine(const std::string& message) { return "123456. " + message + "   2007.12.20@9-5.7.40\n"; }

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
  const std::string& message = kMessages[state.range(0)];
  for (auto _ : state) g_log->Write(message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GLogWrite)
    ->Setup(SetUpLog)
    ->Teardown(TearDownLog)
    ->DenseRange(0, 1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_EscapeControls(benchmark::State& state) {
  const std::string& message = kMessages[state.range(0)];
  std::string escaped;
  for (auto _ : state) {
    escaped.clear();
    kd::AppendEscapedControls(escaped, message);
    benchmark::DoNotOptimize(escaped.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EscapeControls)->DenseRange(0, 1);

void BM_FwriteFflushUnderMutex(benchmark::State& state) {
  const std::string line = FormattedLine(kMessages[state.range(0)]);
  for (auto _ : state) {
    std::lock_guard lock(g_stdio->mutex);
    std::fwrite(line.data(), 1, line.size(), g_stdio->file);
    std::fflush(g_stdio->file);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FwriteFflushUnderMutex)
    ->Setup(SetUpStdio)
    ->Teardown(TearDownStdio)
    ->DenseRange(0, 1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
