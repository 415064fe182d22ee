#pragma once

// A system root for the archive benchmarks: a registry store whose drive table maps D to a folder under
// the temporary folder (TMPDIR), removed at the end.

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/drives/drive_table.h"
#include "platform/registry/registry_store.h"

namespace kd::bench {

// The plain read an index scan is measured against: visits every folder below `path` with the listing calls
// (opendir/readdir) and d_type alone, and lists those above `depth` levels down; returns how many it saw.
inline long PlainWalk(const std::string& path, int depth) {
  if (depth == 0) return 1;
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return 0;
  long folders = 1;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.' || entry->d_type != DT_DIR) continue;
    folders += PlainWalk(path + "/" + entry->d_name, depth - 1);
  }
  ::closedir(listing);
  return folders;
}

// PlainWalk's depths below the archive root: camera, year, month, day, hour, minute.
inline constexpr int kWalkAllLevels = 7;
inline constexpr int kWalkToHours = 6;

// The bytes of the heap in use: what the index's node pools took from it.
inline std::int64_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

class BenchRoot {
 public:
  static constexpr const char* kBase = "Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\";

  explicit BenchRoot(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() / ("kd_bench_" + name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "D");
    registry_ = std::make_unique<RegistryStore>(folder_ / "registry");
    drives_ = std::make_unique<DriveTable>(*registry_);
    drives_->SetFolder('D', folder_ / "D");
  }
  ~BenchRoot() { std::filesystem::remove_all(folder_); }
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;

  DriveTable& Drives() { return *drives_; }
  std::filesystem::path ArchiveRoot() const {
    return folder_ / "D" / "Video Storage" / "3D91B6E27F044C5A8E3B19A6D0F47C25" / "camera";
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<DriveTable> drives_;
};

}  // namespace kd::bench
