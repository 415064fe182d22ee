/*
 * Checks how a camera's archive drives become a list of index services, and how the times recorded
 * in them merge into one range. The fixture maps three drives to temporary folders, writes a
 * settings file and then loads it, with the free-space query for E failing. The tests add
 * recording times straight to a drive's service and compare the range that comes back.
 */
#include "client/core/archive_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/class_library.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"
#include "settings/lens_setup.h"
#include "settings/machine_places.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// The drive whose free-space query fails at start, so the settings hold no index for it.
class PlacesWithoutE : public MachinePlaces {
 public:
  using MachinePlaces::MachinePlaces;
  std::optional<DiskSpace> DiskFreeSpace(char letter) override {
    if (letter == 'E') return std::nullopt;
    return MachinePlaces::DiskFreeSpace(letter);
  }
};

// Cameras 1 on "DE", 2 and 3 on "F"; D, E and F present, E without an index.
class ArchiveServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* drive : {"D", "E", "F"}) {
      fs::create_directories(folder_ / drive);
      drives_.SetFolder(drive[0], folder_ / drive);
    }
    const std::string disk = KDSetup::PropertyIniConformity::GetKey(cmDISK);
    WriteBytes(folder_ / "Kaleidan.ini", "[common]\r\ncameras=3\r\n[camera1]\r\n" + disk + "=DE\r\n[camera2]\r\n" +
                                             disk + "=F\r\n[camera3]\r\n" + disk + "=F\r\n");
    lenses_ = std::make_unique<LensSetup>(folder_ / "lens.ini");
    // Comes last: the settings read the file written above and ask places_ about the drives, so
    // both must be ready.
    setup_ = std::make_unique<KDSetup>(nullptr, folder_.path().string(), folder_ / "Kaleidan.ini", *lenses_, warnings_,
                                       places_);
  }

  // The order matters: the initialisers of root_, drives_ and places_ use members declared above
  // them, and destruction in reverse removes the folder last.
  TempFolder folder_;
  SystemRoot root_ = SystemRoot::Open(folder_ / "root");
  DriveTable drives_{root_.Registry()};
  PlacesWithoutE places_{root_, drives_};
  std::unique_ptr<LensSetup> lenses_;
  std::vector<std::string> warnings_;
  std::unique_ptr<KDSetup> setup_;
};

TEST_F(ArchiveServicesTest, OnlyDrivesWithAnIndex) {
  // E stays among the camera's disks although it has no service, so the single result below comes
  // from skipping a null service, not from a shorter disk list.
  ASSERT_EQ(setup_->GetArchiveDisks(1), (std::vector<char>{'D', 'E'}));
  ASSERT_EQ(setup_->GetArchiveService('E'), nullptr);
  const std::vector<ArchiveServiceThreadSafety*> services = ArchiveServicesOfCamera(*setup_, 1);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0]->GetDrive(), 'D');
  EXPECT_EQ(ArchiveServicesOfCamera(*setup_, 2),
            std::vector<ArchiveServiceThreadSafety*>{setup_->GetArchiveService('F')});
  EXPECT_THROW(ArchiveServicesOfCamera(*setup_, 4), Exception) << "a camera without an entry";
}

TEST_F(ArchiveServicesTest, TimeRangeOverCamerasAndDrives) {
  EXPECT_EQ(ArchiveTimeRange(*setup_, 0), std::pair(MakeEmptyTm(), MakeEmptyTm())) << "no recordings";

  ArchiveServiceThreadSafety& d = *setup_->GetArchiveService('D');
  ArchiveServiceThreadSafety& f = *setup_->GetArchiveService('F');
  d.Add(1, MakeTm(2008, 3, 1, 10, 0, 0));
  d.Add(1, MakeTm(2008, 2, 30, 9, 0, 0));  // no such day: passed by
  f.Add(2, MakeTm(2008, 1, 5, 8, 0, 0));
  f.Add(3, MakeTm(2008, 4, 1, 7, 0, 0));
  f.Add(1, MakeTm(2007, 1, 1, 0, 0, 0));  // not one of camera 1's drives

  const auto [first, last] = ArchiveTimeRange(*setup_, 0);
  // The 2007 time on F is older but was added for camera 1, whose disks are D and E, so camera 2's
  // January time comes first.
  EXPECT_EQ(first, MakeTm(2008, 1, 5, 8, 0, 0));
  // The end covers the whole last minute: 7:00:00 was added and 7:00:59 comes back.
  EXPECT_EQ(last, MakeTm(2008, 4, 1, 7, 0, 59));
  // Passing 1 still takes in camera 2's January time and camera 3's April time, while passing 3
  // leaves just camera 3's minute.
  EXPECT_EQ(ArchiveTimeRange(*setup_, 1), ArchiveTimeRange(*setup_, 0));
  EXPECT_EQ(ArchiveTimeRange(*setup_, 3), std::pair(MakeTm(2008, 4, 1, 7, 0, 0), MakeTm(2008, 4, 1, 7, 0, 59)));
}

}  // namespace
}  // namespace kd
