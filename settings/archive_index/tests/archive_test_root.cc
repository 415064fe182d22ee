/*
 * Gives a test its own folder tree on disk, with a registry store and a drive table set up over
 * it, and writes, reads and measures files there. The constructor empties and creates the tree
 * before it opens the registry and maps the drive letter, and the path helpers then build from
 * that one folder. The free functions below work on any path and need no test root.
 */
#include "settings/archive_index/tests/archive_test_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "foundation/conversions.h"
#include "settings/archive_index/archive_paths.h"

namespace kd::testing {

namespace fs = std::filesystem;

namespace {

// Together with the process id this keeps apart two roots in one process and those of test
// programs running at once.
std::atomic<int> next_root{0};

}  // namespace

ArchiveTestRoot::ArchiveTestRoot(const fs::path& parent, uid_t drives_for) {
  folder_ = parent / ("kd_archive_" + std::to_string(::getpid()) + "_" + std::to_string(next_root++));
  // Process ids get reused, so a folder of this name may be left from an earlier run.
  fs::remove_all(folder_);
  fs::create_directories(DriveFolder());
  registry_ = std::make_unique<RegistryStore>(folder_ / "registry");
  drives_ = std::make_unique<DriveTable>(*registry_, DriveTable::StatfsType, DriveTable::SysfsRemovable, drives_for);
  if (!drives_->SetFolder(kDrive, DriveFolder())) throw std::runtime_error("drive table refused D");
}

ArchiveTestRoot::~ArchiveTestRoot() {
  // A failed removal is dropped, since an exception leaving a destructor would end the process.
  std::error_code error;
  fs::remove_all(folder_, error);
}

fs::path ArchiveTestRoot::ArchiveRoot() const {
  fs::path root = DriveFolder();
  // A backslash is an ordinary character in a POSIX path, so the base is appended name by name.
  for (const std::string& name : SplitFolderNames(kBase)) root /= name;
  return root;
}

fs::path ArchiveTestRoot::MinuteFolder(int camera, const tm& time) const {
  return ArchiveRoot() / CameraMinutePath(camera, time, '/');
}

std::string ArchiveTestRoot::MinuteText(int camera, const tm& time) const {
  return ArchiveFolderPath(kDrive, kBase, camera, time);
}

fs::path ArchiveTestRoot::MakeFolder(const fs::path& relative) const {
  const fs::path folder = ArchiveRoot() / relative;
  fs::create_directories(folder);
  return folder;
}

fs::path ArchiveTestRoot::MakeMinute(int camera, const tm& time, std::size_t image_bytes) const {
  const fs::path folder = MinuteFolder(camera, time);
  fs::create_directories(folder);
  // With `image_bytes` 0 the file exists but is empty.
  WriteFile(folder / "img.dat", std::string(image_bytes, 'x'));
  return folder;
}

void WriteFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteFile(const fs::path& file, std::string_view text) {
  WriteFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int64_t BlocksOf(const fs::path& entry) {
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) return 0;
  // Deleting one of two names frees nothing, so such a file counts 0.
  if (S_ISREG(info.st_mode)) return info.st_nlink <= 1 ? BlockBytes(info) : 0;
  if (!S_ISDIR(info.st_mode)) return 0;
  std::int64_t bytes = BlockBytes(info);
  for (const fs::directory_entry& below : fs::directory_iterator(entry)) bytes += BlocksOf(below.path());
  return bytes;
}

}  // namespace kd::testing
