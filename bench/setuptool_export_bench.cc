// The camera list export against its floor: one durable write of the settings file it produces. The export
// makes CameraList.txt and Kaleidan.ini over a file holding N former camera sections of 60 client keys each,
// all recognised by MAC; the former sections cost no write of their own. "ratio" is the export's time over
// the baseline's, measured in the same iterations on the disk the tests use.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/net_addresses.h"
#include "platform/fd/durable_write.h"
#include "setuptool/camera_export.h"
#include "setuptool/camera_info.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Mac(int i) {
  char text[18];
  std::snprintf(text, sizeof text, "02-00-00-00-%02X-%02X", (i >> 8) & 0xFF, i & 0xFF);
  return text;
}

class ExportFixture {
 public:
  explicit ExportFixture(int count)
      : folder_(fs::temp_directory_path() / ("kd_bench_export_" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    std::string ini;
    for (int i = 1; i <= count; ++i) {
      kd::CameraInfo camera;
      camera.state = kd::kInstalled;
      camera.mac = kd::Ethernet(Mac(i));
      camera.ip = kd::IP("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
      camera.model = kd::CAMERA_MODEL{5};
      camera.version = 41229;
      camera.description = "Camera " + std::to_string(i);
      camera.sortKey = kd::ComputeSortKey(camera, 0);
      cameras_.Insert(camera);
      ini += "[camera" + std::to_string(i) + "]\r\nmac=" + Mac(i) + "\r\n";
      for (int k = 0; k < 60; ++k) ini += "key" + std::to_string(k) + "=" + std::to_string(k * i) + "\r\n";
    }
    std::ofstream(folder_ / "Kaleidan.ini", std::ios::binary) << ini;
    Export();
    std::ifstream written(folder_ / "Kaleidan.ini", std::ios::binary);
    std::stringstream bytes;
    bytes << written.rdbuf();
    bytes_ = bytes.str();
  }
  ~ExportFixture() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void Export() { kd::ExportCameraList(cameras_, folder_, index_); }
  void Baseline() { kd::ReplaceFileAtomically(folder_ / "Baseline.ini", bytes_, 0600); }

 private:
  fs::path folder_;
  kd::CameraSet cameras_;
  kd::IniCameraMap index_;
  std::string bytes_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ReplaceFile(benchmark::State& state) {
  ExportFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) fixture.Baseline();
}
BENCHMARK(BM_ReplaceFile)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_ExportCameraList(benchmark::State& state) {
  ExportFixture fixture(static_cast<int>(state.range(0)));
  double export_seconds = 0;
  double baseline_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    fixture.Export();
    const auto exported = Clock::now();
    state.PauseTiming();
    fixture.Baseline();
    baseline_seconds += Seconds(Clock::now() - exported);
    state.ResumeTiming();
    export_seconds += Seconds(exported - start);
  }
  state.counters["ratio"] = baseline_seconds > 0 ? export_seconds / baseline_seconds : 0;
}
BENCHMARK(BM_ExportCameraList)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
