#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/archive_time.h"
#include "foundation/glog.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/kd_setup.h"
#include "settings/machine_places.h"
#include "testing/temp_folder.h"

namespace kd::testing {

// The [storage] lines of no free-space reserve. A test's drives are folders on the machine's disk, however full it
// is: with these the keeper deletes nothing and warns of nothing.
inline constexpr char kNoReserveStorage[] = "free_space_disk_=0\r\ntrigger_=0\r\n";

// The machine's places with the free-space query of chosen letters made to fail.
class FailingPlaces : public MachinePlaces {
 public:
  using MachinePlaces::MachinePlaces;
  std::optional<DiskSpace> DiskFreeSpace(char letter) override;

  std::set<char> failing;
  std::map<char, std::uint32_t> sectors;  // reported bytes per sector in place of the real figure
};

// One test's machine: a fresh system root (registry store, drive C, "Common AppData"), a home folder of its
// own (HOME and XDG_CONFIG_HOME point into it, so no picture folder unless the test makes one), drive
// letters mapped to folders of the test, a CD-ROM probe and a free-space failure per chosen letter, the
// data folder with Kaleidan.ini, and a log outside the data folder. Restores the environment at the end.
class SettingsTestRoot {
 public:
  // `drives_for`: the account whose rules the drive table keeps (DriveTable's `self`); a test run as root gives
  // an account of its own to try what such an account may do on other accounts' drives.
  explicit SettingsTestRoot(uid_t drives_for = ::geteuid());
  ~SettingsTestRoot();
  SettingsTestRoot(const SettingsTestRoot&) = delete;
  SettingsTestRoot& operator=(const SettingsTestRoot&) = delete;

  const std::filesystem::path& Folder() const { return folder_.path(); }
  SystemRoot& Root() { return root_; }
  DriveTable& Drives() { return drives_; }
  FailingPlaces& Places() { return places_; }
  GLog& Log() { return *log_; }
  std::string LogText() const;

  // "<root>/ProgramData/Video Application/", made.
  std::filesystem::path DataFolder() const { return data_folder_; }
  std::filesystem::path IniFile() const { return data_folder_ / "Kaleidan.ini"; }
  std::filesystem::path LensFile() const { return data_folder_ / "lens.ini"; }
  std::filesystem::path AppFolder() const { return folder_.path() / "app"; }
  // Makes "<home>/Pictures" and returns it.
  std::filesystem::path MakePicturesFolder() const;

  // Maps the letter to a new folder "<test>/drive-<letter>" and returns the folder.
  std::filesystem::path MapDrive(char letter);
  void SetCdRom(char letter) { cdrom_.insert(letter); }
  void FailFreeSpace(char letter) { places_.failing.insert(letter); }
  void ReportSectorSize(char letter, std::uint32_t bytes) { places_.sectors[letter] = bytes; }
  // The minute folder of the camera on a mapped drive, with a small img.dat, as the recorder leaves it.
  void MakeMinute(char drive, std::int32_t camera, const tm& minute);

  void WriteIni(const std::string& text) const;
  std::string ReadIni() const;
  // The settings over IniFile() with a lens catalogue over LensFile(), this machine and this log.
  std::unique_ptr<KDSetup> Build(std::vector<std::string>* warnings = nullptr, IndexScan scan = IndexScan::kNow);

 private:
  TempFolder folder_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_config_;
  SystemRoot root_;
  std::set<char> cdrom_;
  DriveTable drives_;
  FailingPlaces places_;
  std::filesystem::path data_folder_;
  std::unique_ptr<GLog> log_;
};

}  // namespace kd::testing
