// The hand-off from the set-up tool to the run scripts: what the tool's export writes on a system root is what
// scripts/run-cameras gives the emulator, at the addresses and with the MACs the tool left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "platform/root/system_root.h"
#include "setuptool/camera_export.h"
#include "setuptool/tests/camera_records.h"
#include "testing/run_program.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

const std::string kScripts = std::string(KD_SOURCE_DIR) + "/scripts/";

// In the list at `order`.
CameraInfo Installed(const std::string& mac, const std::string& ip, int model, std::uint32_t order) {
  CameraInfo camera = ListedCamera(mac, ip, model);
  camera.manualSeq = order;
  return camera;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  return lines;
}

class RunCamerasTest : public ::testing::Test {
 protected:
  // The first run's settings, as scripts/run-setup writes them: cameras without "mac".
  void SetUp() override {
    const ProgramOutput setup = RunProgram({kScripts + "run-setup", root_folder_.string()});
    ASSERT_EQ(setup.exit_code, 0) << setup.err;
  }
  ProgramOutput Cameras() { return RunProgram({kScripts + "run-cameras", root_folder_.string()}); }

  TempFolder folder_;
  std::filesystem::path root_folder_ = folder_ / "root";
  SystemRoot root_ = SystemRoot::Open(root_folder_);
};

TEST_F(RunCamerasTest, TheEmulatorAnswersWhereTheToolPutTheCameras) {
  const ProgramOutput first_run = Cameras();
  ASSERT_EQ(first_run.exit_code, 0) << first_run.err;
  EXPECT_EQ(Lines(first_run.out), (std::vector<std::string>{"127.0.1.1=430", "127.0.1.2=420", "127.0.1.3=860"}));

  // The tool found the three, moved the first to .9 and a fourth, foreign camera into the network at .20.
  CameraSet cameras;
  cameras.Insert(Installed("02-00-00-00-00-03", "127.0.1.3", 8, 1));
  cameras.Insert(Installed("02-00-00-00-00-01", "127.0.1.9", 5, 2));
  cameras.Insert(Installed("02-00-00-00-00-02", "127.0.1.2", 4, 3));
  cameras.Insert(Installed("02-00-00-00-00-04", "127.0.1.20", 7, 4));
  const AnsweredAddresses answered = {{IP("127.0.1.1"), {Ethernet("02-00-00-00-00-01")}},
                                      {IP("127.0.1.2"), {Ethernet("02-00-00-00-00-02")}},
                                      {IP("127.0.1.3"), {Ethernet("02-00-00-00-00-03")}},
                                      {IP("10.9.9.9"), {Ethernet("02-00-00-00-00-04")}}};
  IniCameraMap index;
  ASSERT_TRUE(ExportCameraList(cameras, ForceDataFolder(root_), index, answered));

  const ProgramOutput installed = Cameras();
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(Lines(installed.out),
            (std::vector<std::string>{"127.0.1.3=860,mac=02-00-00-00-00-03", "127.0.1.9=430,mac=02-00-00-00-00-01",
                                      "127.0.1.2=420,mac=02-00-00-00-00-02", "127.0.1.20=450,mac=02-00-00-00-00-04"}));
  EXPECT_EQ(installed.err, "");

  // A camera given an address off loopback is one the emulator cannot be: said, and left out.
  cameras.Clear();
  cameras.Insert(Installed("02-00-00-00-00-01", "192.168.1.9", 5, 1));
  cameras.Insert(Installed("02-00-00-00-00-02", "127.0.1.2", 4, 2));
  ASSERT_TRUE(ExportCameraList(cameras, ForceDataFolder(root_), index, answered));
  const ProgramOutput moved_away = Cameras();
  ASSERT_EQ(moved_away.exit_code, 0) << moved_away.err;
  EXPECT_EQ(Lines(moved_away.out), (std::vector<std::string>{"127.0.1.2=420,mac=02-00-00-00-00-02"}));
  EXPECT_NE(moved_away.err.find("camera1 of Kaleidan.ini is at \"192.168.1.9\""), std::string::npos) << moved_away.err;
}

// A section with url= is a standard camera: the emulator answers at its address's port with its user and
// password, and where it cannot be that camera, the line says why and the others stay.
TEST_F(RunCamerasTest, AStandardCameraAnswersAtItsAddressWithItsUserAndPassword) {
  WriteBytes(ForceDataFolder(root_) + "Kaleidan.ini",
             "[common]\r\ncameras=8\r\n"
             "[camera1]\r\nip=127.0.1.1\r\nmodel=5\r\n"
             "[camera2]\r\nurl=rtsp://127.0.1.4:47554/main\r\nsubstream_url=rtsp://127.0.1.4:47554/sub\r\n"
             "user=admin\r\npassword=emulated\r\n"
             "[camera3]\r\nurl=rtsp://ad%40m:p%3Aw@127.0.1.5:8554/main\r\n"
             "[camera4]\r\nurl=rtsp://in:url@127.0.1.6:8555/main\r\npassword=keyed\r\n"
             "[camera5]\r\nurl=rtsp://192.0.2.1/main\r\n"
             "[camera6]\r\nurl=rtsp://127.0.1.7:9000/other\r\n"
             "[camera7]\r\nurl=rtsp://a:b,c@127.0.1.8:9000/main\r\n"
             "[camera8]\r\nurl=rtsp://127.0.1.1:9000/main\r\n");
  const ProgramOutput listed = Cameras();
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(
      Lines(listed.out),
      (std::vector<std::string>{
          "127.0.1.1=430", "rtsp:127.0.1.4:47554=h264,640x360,fps=10,key=20,sub=320x180,user=admin,password=emulated",
          "rtsp:127.0.1.5:8554=h264,640x360,fps=10,key=20,sub=none,user=ad@m,password=p:w",
          "rtsp:127.0.1.6:8555=h264,640x360,fps=10,key=20,sub=none,user=in,password=keyed"}));
  for (const char* said : {"camera5 of Kaleidan.ini streams from 192.0.2.1",
                           "camera6 of Kaleidan.ini streams from "
                           "the path \"/other\"",
                           "camera7 of Kaleidan.ini has a user or password with a comma",
                           "camera8 of Kaleidan.ini is at 127.0.1.1, as camera1 is"}) {
    EXPECT_NE(listed.err.find(said), std::string::npos) << said << "\n" << listed.err;
  }
}

}  // namespace
}  // namespace kd
