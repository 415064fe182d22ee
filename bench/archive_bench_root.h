#pragma once

// A system root for the archive benchmarks: a registry store whose drive table maps D to a folder under
// the temporary folder (TMPDIR), removed at the end.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/drives/drive_table.h"
#include "platform/registry/registry_store.h"

namespace kd::bench {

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
