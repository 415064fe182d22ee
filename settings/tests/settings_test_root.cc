/*
 * Gives settings tests a private machine inside a temporary folder: home, system root, drive
 * table, data folder and log. The constructor points HOME and XDG_CONFIG_HOME there for the whole
 * process, and the destructor puts them back. A test then maps drives, adds archive minutes or an
 * ini text, and calls Build for a KDSetup that works on these places.
 */
#include "settings/tests/settings_test_root.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "foundation/conversions.h"
#include "foundation/data_folder.h"
#include "settings/lens_setup.h"

namespace kd::testing {

namespace fs = std::filesystem;

namespace {

// The type number Linux statfs reports for an ISO 9660 disc.
constexpr std::uint64_t kIso9660Type = 0x9660;
// Kept relative, since joining a path with a leading slash would discard the drive's folder.
constexpr const char* kArchiveRoot = "Video Storage/3D91B6E27F044C5A8E3B19A6D0F47C25/camera";

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// A variable that was unset is removed again, not left as an empty one.
void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// The home folder is set before the root opens, so every member built after it sees the test's own.
fs::path PrepareHome(const fs::path& folder) {
  const fs::path home = folder / "home";
  fs::create_directories(home / ".config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  return folder / "root";
}

}  // namespace

std::optional<DiskSpace> FailingPlaces::DiskFreeSpace(char letter) {
  if (failing.contains(letter)) return std::nullopt;
  std::optional<DiskSpace> space = MachinePlaces::DiskFreeSpace(letter);
  // The space is tested before it is written to, as the real query may fail as well. Only the
  // sector size is replaced; the other figures stay the machine's.
  if (const auto sector = sectors.find(letter); space && sector != sectors.end()) {
    space->bytes_per_sector = sector->second;
  }
  return space;
}

// Members are built in the order the class declares them, not the order of this list. The old
// variables must be read before root_ is built, because PrepareHome overwrites both.
SettingsTestRoot::SettingsTestRoot(uid_t drives_for)
    : old_home_(Environment("HOME")),
      old_config_(Environment("XDG_CONFIG_HOME")),
      root_(SystemRoot::Open(PrepareHome(folder_.path()))),
      drives_(
          root_.Registry(),
          [this](const fs::path& folder) -> std::optional<std::uint64_t> {
            for (const char letter : cdrom_) {
              // An unmapped letter has no root and so matches no folder. Letters are looked up at
              // each call, so later changes to cdrom_ or the mapping count.
              if (drives_.RootOf(letter) == folder) return kIso9660Type;
            }
            return DriveTable::StatfsType(folder);
          },
          DriveTable::SysfsRemovable, drives_for),
      places_(root_, drives_),
      data_folder_(ForceDataFolder(root_)),
      log_(std::make_unique<GLog>(folder_.path() / "kdlog.dat")) {
  fs::create_directories(AppFolder());
}

SettingsTestRoot::~SettingsTestRoot() {
  log_.reset();
  Restore("HOME", old_home_);
  Restore("XDG_CONFIG_HOME", old_config_);
}

std::string SettingsTestRoot::LogText() const { return ReadBytes(folder_.path() / "kdlog.dat"); }

fs::path SettingsTestRoot::MakePicturesFolder() const {
  const fs::path pictures = folder_.path() / "home" / "Pictures";
  fs::create_directories(pictures);
  return pictures;
}

fs::path SettingsTestRoot::MapDrive(char letter) {
  const fs::path folder = folder_.path() / (std::string("drive-") + letter);
  fs::create_directories(folder);
  // Throwing stops the test at once instead of letting it run on without the drive.
  if (!drives_.SetFolder(letter, folder)) throw std::runtime_error("drive table refused a letter");
  return folder;
}

// The drive must have been mapped first, for instance by MapDrive. The minute holds a single
// img.dat of 10 bytes.
void SettingsTestRoot::MakeMinute(char drive, std::int32_t camera, const tm& minute) {
  const std::optional<fs::path> root = drives_.RootOf(drive);
  if (!root) throw std::runtime_error("minute on a drive that is not mapped");
  const fs::path folder = *root / kArchiveRoot / CameraMinutePath(camera, minute, '/');
  fs::create_directories(folder);
  WriteBytes(folder / "img.dat", "0123456789");
}

void SettingsTestRoot::WriteIni(const std::string& text) const { WriteBytes(IniFile(), text); }

std::string SettingsTestRoot::ReadIni() const { return ReadBytes(IniFile()); }

std::unique_ptr<KDSetup> SettingsTestRoot::Build(std::vector<std::string>* warnings, IndexScan scan) {
  // Both locals end with this call, so KDSetup must be done with the lenses and this list once its
  // constructor returns. A caller's own list receives the warnings directly.
  std::vector<std::string> ignored;
  LensSetup lenses(LensFile(), log_.get());
  return std::make_unique<KDSetup>(log_.get(), AppFolder().string() + "/", IniFile(), lenses,
                                   warnings == nullptr ? ignored : *warnings, places_, scan);
}

}  // namespace kd::testing
