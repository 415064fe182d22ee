// An archive drive whose folders anyone with access to the drive may have made: the index scans it (a step at
// a time as beside a running client, and at once) and the free-space keeper removes the oldest minutes of every
// camera. Both scans give one index, and a camera's last path read newest first is the index's. The input describes the
// tree: folders, minutes, stray files and symbolic links into a folder outside the archive, under canonical and
// non-canonical names, and the set-aside folders of removals cut short. Whatever the tree, nothing outside
// the archive base may change, the base and the drive stay, and the scan leaves no set-aside folder.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <system_error>

#include "foundation/archive_time.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "platform/drives/drive_table.h"
#include "platform/registry/registry_store.h"
#include "settings/archive_index/archive_paths.h"
#include "settings/archive_index/archive_scan.h"
#include "settings/archive_index/archive_service_thread_safety.h"

using namespace kd;
using kd::fuzz::Check;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBase = "Video Storage\\fuzz\\camera\\";
// A minute's path in the outside folder; a link at level L points at its first L + 1 names, or fewer.
const std::array<std::string, 6> kOutsidePath = {"6", "2000", "01", "01", "01", "01"};
constexpr int kFirstNumber[6] = {0, 1998, 0, 0, 0, 0};

struct Places {
  fs::path drive = fuzz::Scratch() / "D";
  fs::path base = drive / "Video Storage" / "fuzz" / "camera";
  fs::path outside = fuzz::Scratch() / "outside";
  RegistryStore registry{fuzz::Scratch() / "registry"};
  DriveTable drives{registry};
  std::set<fs::path> outside_entries;

  Places() {
    Check(drives.SetFolder('D', drive), "drive D is entered");
    fs::path minute = outside;
    for (const std::string& name : kOutsidePath) {
      minute /= name;
      fs::create_directories(minute);
      fuzz::PutFile(minute / "keep", std::span<const std::uint8_t>());
    }
    fuzz::PutFile(minute / "img.dat", std::span<const std::uint8_t>());
    outside_entries = Listing();
  }

  std::set<fs::path> Listing() const {
    std::set<fs::path> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(outside)) entries.insert(entry.path());
    return entries;
  }
};

// The canonical name the recorder writes, or one of the variants a number reader would also take.
std::string Name(int level, std::uint8_t byte) {
  const int number = kFirstNumber[level] + (byte & 0x1F);
  std::string canonical = std::to_string(number);
  if (level >= 2 && number < 10) canonical = "0" + canonical;
  switch (byte >> 5) {
    case 1:
      return "0" + canonical;
    case 2:
      return "+" + canonical;
    case 3:
      return "00" + std::to_string(number);
    case 4:
      return std::to_string(number);
    case 5:
      return " " + canonical;
    case 6:
      // What a removal cut short leaves in the base folder, which the scan removes.
      if (level == 0) return ".deleting-" + canonical + "-200001010101-" + std::to_string(number + 1);
      return canonical;
    default:
      return canonical;
  }
}

// True when every folder on the way exists as a real folder or can be made as one: the description
// never makes anything through a link (which would reach outside while the tree is being laid out).
bool MakeRealFolders(const fs::path& base, const std::vector<std::string>& names) {
  fs::path folder = base;
  for (const std::string& name : names) {
    folder /= name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (status.type() == fs::file_type::not_found) {
      if (!fs::create_directory(folder, error)) return false;
    } else if (status.type() != fs::file_type::directory) {
      return false;
    }
  }
  return true;
}

void LayOut(const Places& places, fuzz::FuzzInput& input) {
  for (int entry = 0; entry < 64 && !input.Empty(); ++entry) {
    const int kind = input.Byte() % 4;
    const int depth = input.Byte() % 6 + 1;
    std::vector<std::string> names;
    for (int level = 0; level < depth; ++level) names.push_back(Name(level, input.Byte()));
    const std::string last = names.back();
    names.pop_back();
    if (!MakeRealFolders(places.base, names)) continue;
    fs::path path = places.base;
    for (const std::string& name : names) path /= name;
    path /= last;
    std::error_code error;
    switch (kind) {
      case 0:
        fs::create_directory(path, error);
        break;
      case 1:
        if (fs::create_directory(path, error) || fs::is_directory(fs::symlink_status(path, error))) {
          fuzz::PutFile(path / "img.dat", std::array<std::uint8_t, 3>{1, 2, 3});
        }
        break;
      case 2: {
        fs::path target = places.outside;
        const int target_depth = std::min<int>(input.Byte() % 7, depth);
        for (int level = 0; level < target_depth; ++level) target /= kOutsidePath[level];
        fs::create_directory_symlink(target, path, error);
        break;
      }
      default:
        if (!fs::exists(fs::symlink_status(path, error))) fuzz::PutFile(path, std::span<const std::uint8_t>());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Places places;
  fs::remove_all(places.drive);
  fs::create_directories(places.base);
  fuzz::FuzzInput input({data, size});
  LayOut(places, input);

  ArchiveServiceThreadSafety beside(std::string(kBase), 'D', places.drives, nullptr, IndexScan::kBeside);
  ArchiveScan scan(places.drives, 'D', std::string(kBase), nullptr);
  for (int step = 0; beside.ScanRunning() && step < 1'000'000; ++step) beside.TakeScanned(scan.Next());
  Check(!beside.ScanRunning(), "the scan ends");
  ArchiveServiceThreadSafety archive(std::string(kBase), 'D', places.drives);
  Check(beside.GetCameras() == archive.GetCameras(), "both scans find the same cameras");
  for (const int camera : archive.GetCameras()) {
    Check(beside.GetFirst(camera) == archive.GetFirst(camera) && beside.GetLast(camera) == archive.GetLast(camera),
          "both scans give the same index");
    Check(ArchiveScan::LastOnDisk(places.drives, 'D', std::string(kBase), camera) == archive.GetLast(camera),
          "the last path read newest first is the index's");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(places.base)) {
    Check(!IsSetAsideName(entry.path().filename().native()) || !entry.is_directory() || entry.is_symlink(),
          "the scan removes every set-aside folder");
  }
  for (const int camera : archive.GetCameras()) {
    archive.GetLastValid(camera);
    archive.GetNext(camera, archive.GetFirst(camera));
    // The free-space keeper's walk: the oldest path goes until the camera has none.
    for (int step = 0; step < 64; ++step) {
      const kd::tm first = archive.GetFirst(camera);
      if (first.year == -1) break;
      archive.Remove(camera, first);
      if (archive.GetFirst(camera) == first) break;
    }
  }

  Check(places.Listing() == places.outside_entries, "nothing outside the archive changes");
  std::error_code error;
  Check(fs::is_directory(fs::symlink_status(places.base, error)), "the archive base stays");
  return 0;
}
