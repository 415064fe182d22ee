// The launcher's adoption scan against a bare walk of the process list, with about 200 sleeping
// children so the list holds a known load.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "launcher/launcher.h"
#include "platform/process/process_handle.h"

namespace {

// Sleeping children, ended and reaped when the benchmark program ends.
class Sleepers {
 public:
  explicit Sleepers(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (;;) ::pause();
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Sleepers() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

Sleepers& Load() {
  static Sleepers sleepers(200);
  return sleepers;
}

void BM_ProcWalk(benchmark::State& state) {
  Load();
  for (auto _ : state) {
    int readable = 0;
    for (const pid_t pid : kd::ListProcesses()) readable += kd::ExecutableOf(pid) ? 1 : 0;
    benchmark::DoNotOptimize(readable);
  }
}
BENCHMARK(BM_ProcWalk);

void BM_ScanRunning(benchmark::State& state) {
  Load();
  // A program folder with all four programs, none of them running.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("launcher_scan_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const kd::ProgramEntry& entry : kd::kProgramTable) std::ofstream(folder / entry.executable) << "#";
  {
    kd::Launcher launcher(folder, folder, {});
    for (auto _ : state) launcher.ScanRunning();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ScanRunning);

}  // namespace
