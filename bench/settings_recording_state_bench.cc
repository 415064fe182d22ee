// What a loader and a recorder pay per frame for the settings' drive state: the camera's current drive,
// that drive's sector size and its archive index (GetCurrentDisk, GetSectorSize, GetArchiveService),
// and a recorder's SetLastSaved, against the same lookups in plain std::maps under one recursive mutex.
// Goal: at least 0.5 x the baseline's frames per second, with 1 and with 8 threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/machine_places.h"

namespace kd {
namespace {

// More cameras than the eight threads of the largest run, so `1 + thread_index % 16` gives each
// thread a camera of its own.
constexpr int kRecordingCameras = 16;

// 16 cameras over drives D and E of a temporary root.
struct RecordingFixture {
  // The settings are built from a real file, and the baseline maps are then filled from the
  // settings' own answers, so both sides look up the same values.
  RecordingFixture()
      : folder(MakeFolder()), root(SystemRoot::Open(folder / "root")), drives(root.Registry()), places(root, drives) {
    std::string ini = "[common]\r\ncameras=" + std::to_string(kRecordingCameras) + "\r\n";
    for (int camera = 1; camera <= kRecordingCameras; ++camera) {
      // Odd cameras go to D and even ones to E, so threads with neighbouring cameras ask about
      // different drives.
      ini += "[camera" + std::to_string(camera) + "]\r\ndisk=" + (camera % 2 ? "D" : "E") + "\r\n";
    }
    for (const char letter : {'D', 'E'}) {
      // The folders are created before the letters are pointed at them and before KDSetup is built
      // over the drives.
      std::filesystem::create_directories(folder / std::string(1, letter));
      drives.SetFolder(letter, folder / std::string(1, letter));
    }
    const auto file = folder / "Kaleidan.ini";
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(ini.data(), 1, ini.size(), out);
    std::fclose(out);
    LensSetup lenses(folder / "lens.ini");
    std::vector<std::string> warnings;
    settings = std::make_unique<KDSetup>(nullptr, "/", file, lenses, warnings, places);
    for (int camera = 1; camera <= kRecordingCameras; ++camera) {
      const char drive = settings->GetCurrentDisk(camera);
      baseline_disks[camera] = drive;
      baseline_sectors[drive] = settings->GetSectorSize(drive);
      baseline_services[drive] = settings->GetArchiveService(drive);
    }
  }
  ~RecordingFixture() {
    // Members are destroyed only after this body ends, so the settings are released by hand before
    // their folder is deleted. The error_code overload keeps a failed removal from throwing out of
    // the destructor.
    settings.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kd-bench-XXXXXX").string();
    // mkdtemp replaces the six X in place, so `pattern` then holds the real, unique path.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }

  // Declaration order matters: root opens inside folder, drives takes root's registry, and places
  // takes both. Members are initialised in this order, whatever the constructor's list says.
  std::filesystem::path folder;
  SystemRoot root;
  DriveTable drives;
  MachinePlaces places;
  std::unique_ptr<KDSetup> settings;
  std::recursive_mutex baseline_lock;
  std::map<int, char> baseline_disks;
  std::map<char, std::uint32_t> baseline_sectors;
  // Plain copies of the pointers the settings returned; the map owns nothing.
  std::map<char, void*> baseline_services;
  std::map<char, std::map<int, tm>> baseline_saved;
};

// Built on the first call and shared by all the benchmarks. Initialising a static local is
// thread-safe, so eight threads may arrive together.
RecordingFixture& SharedRecording() {
  static RecordingFixture fixture;
  return fixture;
}

void BM_FrameDriveLookups(benchmark::State& state) {
  KDSetup& settings = *SharedRecording().settings;
  const int camera = 1 + state.thread_index() % kRecordingCameras;
  for (auto _ : state) {
    // The drive found here is the key of the next two lookups, so the three calls form one frame's
    // chain.
    const char drive = settings.GetCurrentDisk(camera);
    benchmark::DoNotOptimize(settings.GetSectorSize(drive));
    benchmark::DoNotOptimize(settings.GetArchiveService(drive));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameDriveLookups)->Threads(1)->Threads(8)->UseRealTime();

void BM_BaselineFrameDriveLookups(benchmark::State& state) {
  RecordingFixture& fixture = SharedRecording();
  const int camera = 1 + state.thread_index() % kRecordingCameras;
  for (auto _ : state) {
    char drive;
    {
      // The lock covers only the camera's lookup. The other two maps are not changed after the
      // fixture is built, so reading them without it is sound.
      std::lock_guard lock(fixture.baseline_lock);
      drive = fixture.baseline_disks.find(camera)->second;
    }
    benchmark::DoNotOptimize(fixture.baseline_sectors.find(drive)->second);
    benchmark::DoNotOptimize(fixture.baseline_services.find(drive)->second);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineFrameDriveLookups)->Threads(1)->Threads(8)->UseRealTime();

void BM_SetLastSaved(benchmark::State& state) {
  KDSetup& settings = *SharedRecording().settings;
  const int camera = 1 + state.thread_index() % kRecordingCameras;
  int minute = 0;
  for (auto _ : state) {
    // Every thread saves to drive D under its own camera. The minute runs 1 to 59, then 0, so
    // successive calls never repeat a time.
    settings.SetLastSaved('D', camera, MakeTm(2009, 1, 1, 0, ++minute % 60, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetLastSaved)->Threads(1)->Threads(8)->UseRealTime();

void BM_BaselineSetLastSaved(benchmark::State& state) {
  RecordingFixture& fixture = SharedRecording();
  const int camera = 1 + state.thread_index() % kRecordingCameras;
  int minute = 0;
  for (auto _ : state) {
    const tm time = MakeTm(2009, 1, 1, 0, ++minute % 60, 0);
    // The time is made before the lock is taken, so the lock is held only for the store.
    // operator[] adds the drive and camera on first use, which changes the map and therefore needs
    // the lock.
    std::lock_guard lock(fixture.baseline_lock);
    fixture.baseline_saved['D'][camera] = time;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineSetLastSaved)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace kd
