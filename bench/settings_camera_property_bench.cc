// What a reader of a camera setting pays: KDSetup::GetCameraProperty of a property stored in the INI
// file, for a detected camera, against a plain two-level map of strings (the same sections and keys)
// under one recursive mutex that returns a copy of the same text. Goal: at least 0.33 x the baseline's
// lookups per second, with 1 and with 8 threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "settings/kd_setup.h"

namespace kd {
namespace {

constexpr int kCameras = 16;

// A settings file of 16 cameras, each with the keys the set-up tool and the client write.
struct Fixture {
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kd-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    settings = std::make_unique<KDSetup>(folder / "Kaleidan.ini", std::set<std::int32_t>{0});
    for (int camera = 1; camera <= kCameras; ++camera) {
      settings->SetCamera(camera, KDSetup::Camera(CAMERA_MODEL{2}, false, 61705, camera));
      for (const char* key : {"brightness", "enabled", "ip", "mac", "name", "port", "version", "description"}) {
        settings->Put("camera" + std::to_string(camera), key, "12");
      }
    }
    // The baseline holds the same sections and keys as the store.
    for (const auto& [section, keys] : settings->GetAll()) {
      for (const auto& [key, value] : keys) baseline[section][key] = value.text;
    }
  }
  ~Fixture() {
    settings.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  std::unique_ptr<KDSetup> settings;
  std::recursive_mutex baseline_lock;
  std::map<std::string, std::map<std::string, std::string>> baseline;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_GetCameraProperty(benchmark::State& state) {
  KDSetup& settings = *Shared().settings;
  for (auto _ : state) {
    std::string value = settings.GetCameraProperty(7, cmBRIGHTNESS);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetCameraProperty)->Threads(1)->Threads(8)->UseRealTime();

void BM_BaselineLockedMapLookup(benchmark::State& state) {
  Fixture& fixture = Shared();
  const std::string section = "camera7";
  const std::string key = "brightness";
  for (auto _ : state) {
    std::string value;
    {
      std::lock_guard lock(fixture.baseline_lock);
      value = fixture.baseline.find(section)->second.find(key)->second;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineLockedMapLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace kd
