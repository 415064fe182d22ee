// The settings object's whole life: the file it saves, what a second start makes of it, and a save that
// cannot be made at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/archive_index/archive_time_record.h"
#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

using testing::SettingsTestRoot;

// Sets TZ for the life of the object, so the lighting default is fixed.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid once the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty means TZ was not set at all, which differs from being set to an empty string: the
  // destructor removes the variable in the first case and writes the old value back in the second.
  std::optional<std::string> old_;
};

// Ends every element with CRLF, the last one included, so an empty element becomes a blank line.
// For example {"[a]", "b=1", ""} gives "[a]\r\nb=1\r\n\r\n".
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A camera section of the generic keys with their defaults, as the file holds them (empty values left out,
// keys in byte order). UTC has no daylight-saving bias, so lighting is 0.
std::vector<std::string> CameraSection(const std::string& name, const std::string& disk = "c") {
  // The comparison is byte for byte, so a new key must go in at its sorted place. The closing
  // empty string makes the blank line that ends the section.
  return {"[" + name + "]",
          "after_md_step=200",
          "after_md_time_continue=0",
          "arch_frame_rate=0",
          "arch_quality=0",
          "arch_speed=10",
          "arch_view_mode=0",
          "auto_exposition=1",
          "blue=0",
          "brightness=5",
          "disk=" + disk,
          "dn_switch_present=0",
          "enabled=1",
          "illumination=0",
          "lightfix=0",
          "lighting=0",
          "model=0",
          "motion_trigger=8",
          "port=69",
          "red=0",
          "roll=0",
          "saturation=6",
          "save_enabled=1",
          "save_interval=1000",
          "save_mode=0",
          "save_times=14:00;",
          "save_times_en=0",
          "sharpness=2",
          "short_exposures=1",
          "speed=20",
          "write_sensor_geometry=0",
          ""};
}

// Builds the whole expected file. The photo folder is a parameter because it depends on the path
// the test root hands out at run time.
std::string GoldenFile(const std::string& photo_folder) {
  std::vector<std::string> lines;
  // With cameras=2 the file holds three camera sections: camera0 is written as well as cameras 1
  // and 2.
  for (const char* camera : {"camera0", "camera1", "camera2"}) {
    const auto section = CameraSection(camera);
    lines.insert(lines.end(), section.begin(), section.end());
  }
  // Sections are in byte order like the keys, so the camera sections come before [common], and
  // [video] is last with its own blank line after it.
  const std::vector<std::string> rest = {"[common]",
                                         "archive_folder=Video Storage\\3D91B6E27F044C5A8E3B19A6D0F47C25\\camera\\",
                                         "cameras=2",
                                         "ddraw=1",
                                         "ddraw_init_height=1536",
                                         "ddraw_init_width=2048",
                                         "photo_folder=" + photo_folder,
                                         "repeat_aknowlegement=3",
                                         "show_all_drives=0",
                                         "show_mode=0",
                                         "soft_version=0",
                                         "static_arp=1",
                                         "timeout=1000",
                                         "use_double_packets_=0",
                                         "use_realtime_priority=0",
                                         "warning_on_disconnect=1",
                                         "write_sensor_geometry=0",
                                         "",
                                         "[httpserver]",
                                         "enabled=0",
                                         "http_port=4250",
                                         "send_full_resolution_if_speedly_archive=0",
                                         "ssl_cert_file=cert.pem",
                                         "ssl_key_file=key.pem",
                                         "ssl_port=4253",
                                         "ssl_pwd=T7wQe83n",
                                         "ssl_root_cert_file=root.pem",
                                         "",
                                         "[menu]",
                                         "color=4194304",
                                         "control_color=15793151",
                                         "font_color=32896",
                                         "language=auto",
                                         "show_motion=1",
                                         "template_all=2",
                                         "type_of_motion_figure=1",
                                         "watch_color=8421504",
                                         "",
                                         "[storage]",
                                         "free_space_disk_=10",
                                         "trigger_=10",
                                         "",
                                         "[video]",
                                         "output_device=monitor",
                                         ""};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return Lines(lines);
}

class LifetimeTest : public ::testing::Test {
 protected:
  // Declared before root_, so the zone is set before the root is built and restored only after the
  // root is destroyed.
  ScopedZone zone_{"UTC"};
  SettingsTestRoot root_;
};

TEST_F(LifetimeTest, SavedFileOfTwoCamerasEqualsTheGoldenFile) {
  const std::filesystem::path pictures = root_.MakePicturesFolder();
  root_.WriteIni("[common]\r\ncameras=2\r\n");
  std::vector<std::string> warnings;
  // The returned pointer is a temporary that dies at the end of this statement, so the explicit
  // save and the one on destruction are both finished before the file is read.
  root_.Build(&warnings)->Save();
  EXPECT_TRUE(warnings.empty());
  // Destruction saved again: still the same bytes.
  EXPECT_EQ(root_.ReadIni(), GoldenFile(pictures.string() + "/ Photos"));
}

// A set-up tool's file on two drives with recordings: warnings, current drives from the recordings, a
// complete file, and a second start that changes nothing.
TEST_F(LifetimeTest, SetupToolFileOnTwoDrivesStartsTwiceToTheSameFile) {
  root_.MapDrive('D');
  root_.MapDrive('E');
  root_.MapDrive('F');
  root_.MapDrive('G');
  // Camera 1 has its newer minute on E, one minute after the one on D. Camera 2's recording at
  // midnight of the next day is the latest of all, though its time of day is the earliest. F and G
  // get no recordings.
  root_.MakeMinute('D', 1, MakeTm(2008, 3, 4, 10, 14, 0));
  root_.MakeMinute('E', 1, MakeTm(2008, 3, 4, 10, 15, 0));
  root_.MakeMinute('E', 2, MakeTm(2008, 3, 5, 0, 0, 0));
  // Cameras 1 and 2 name the same drives in different spellings, "D,E" and "d e x", and X is never
  // mapped. Camera 4's "F,G" overlaps camera 3's "F" without being equal to it.
  root_.WriteIni(
      "[camera1]\r\nip=192.168.0.11\r\nmac=00:1a:2b:3c:4d:5e\r\nversion=61705\r\ndescription=gate\r\ndisk=D,E\r\n\r\n"
      "[camera2]\r\nip=192.168.0.12\r\nmac=00:1a:2b:3c:4d:5f\r\nversion=61705\r\ndisk=d e x\r\n\r\n"
      "[camera3]\r\nip=192.168.0.13\r\ndisk=F\r\n\r\n"
      "[camera4]\r\nip=192.168.0.14\r\ndisk=F,G\r\n\r\n"
      "[common]\r\ncameras=4\r\n\r\n");

  std::vector<std::string> warnings;
  {
    // The inner block ends the object's life, and with it the save on destruction, before the file
    // is read below. No explicit save is made here.
    auto settings = root_.Build(&warnings);
    // Comparing whole vectors fixes the number and order of the warnings as well as their text.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Disk(s): X is not present and disabled for archive operations",
                                                  "Disks of archive were changed for cameras: 4"}));
    // The list "F,G" was cut down to the drive shared with camera 3, which is the change the
    // second warning reports.
    EXPECT_EQ(settings->GetCameraProperty(4, cmDISK), "F");
    // Group D, E follows its latest recording (camera 2 on E); camera 4 joined camera 3 on F.
    const char expected[] = {'E', 'E', 'F', 'F'};
    for (int camera = 1; camera <= 4; ++camera) EXPECT_EQ(settings->GetCurrentDisk(camera), expected[camera - 1]);
    // The expected time has -1 as its last argument, where the recording was made with 0.
    EXPECT_EQ(settings->GetArchiveService('E')->GetLast(2), MakeTm(2008, 3, 5, 0, 0, -1));
  }
  const std::string first = root_.ReadIni();
  // These values come from the input file and must survive the rewrite. The search covers the
  // whole text, so it does not check which section holds them.
  for (const char* kept : {"mac=00:1a:2b:3c:4d:5e", "version=61705", "description=gate", "ip=192.168.0.13"}) {
    EXPECT_NE(first.find(kept), std::string::npos) << kept;
  }
  // The input had no [storage] section, so finding it whole shows that missing keys were filled in
  // with defaults.
  EXPECT_NE(first.find("[storage]\r\nfree_space_disk_=10\r\ntrigger_=10\r\n"), std::string::npos);

  // Cleared so that the second start is judged on its own warnings.
  warnings.clear();
  // Built and destroyed within one statement, so the file read next already includes this second
  // save.
  root_.Build(&warnings);
  EXPECT_EQ(root_.ReadIni(), first);
  // X is reported again, but the camera 4 warning must not return, since its shortened list was
  // saved by the first run.
  EXPECT_EQ(warnings, (std::vector<std::string>{"Disk(s): X is not present and disabled for archive operations"}));
}

TEST_F(LifetimeTest, UnwritableFileAtTheEndIsTriedThreeTimesAndLogged) {
  root_.WriteIni("[common]\r\ncameras=1\r\n");
  auto settings = root_.Build();
  EXPECT_EQ(settingsInstance.load(), settings.get());
  // Removed only after the build has succeeded, so the save on destruction is the one left with no
  // folder to write to.
  std::filesystem::remove_all(root_.DataFolder());
  settings.reset();
  // The global pointer must be cleared even though the save failed.
  EXPECT_EQ(settingsInstance.load(), nullptr);

  // Read after the reset, because the failed attempts are logged during destruction.
  const std::string log = root_.LogText();
  std::size_t attempts = 0;
  // Searching again from at + 1 steps past the match just counted; starting from at would find the
  // same one forever.
  for (std::size_t at = log.find("[Settings] could not save"); at != std::string::npos;
       at = log.find("[Settings] could not save", at + 1)) {
    ++attempts;
  }
  EXPECT_EQ(attempts, 3u) << log;
  // The final message has different wording, so it is not counted among the three attempts.
  EXPECT_NE(log.find("[Settings] gave up saving"), std::string::npos) << log;
}

}  // namespace
}  // namespace kd
