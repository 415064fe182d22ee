// The set-up tool installs three emulated cameras and saves; the client then starts on the file it wrote
// and attaches each camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "client/endtoend/tests/in_process_client.h"
#include "foundation/data_folder.h"
#include "platform/camproto/camera_protocol.h"
#include "settings/setup2.h"
#include "setuptool/camera_export.h"
#include "setuptool/discovery_socket.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/engine_parts.h"

namespace kd::testing {
namespace {

using camsim::TestAddress;

// The cameras of the run script's set-up, on this test's addresses.
const std::vector<std::pair<std::string, int>> kCameras = {{"430", 5}, {"420", 4}, {"860", 8}};

std::string MacOf(InProcessClient& client, int k) {
  const camsim::EmulatedCamera* camera = client.Cameras().Find(TestAddress(k));
  EXPECT_NE(camera, nullptr) << k;
  return camera == nullptr ? std::string() : Ethernet(camera->Mac().data()).ToString();
}

// "Install Cameras" in Basic mode as the program runs it in the emulator mode (the loopback link for the
// PC's network, every discovery datagram to KALEIDAN_CAMERA_BROADCAST, no temporary addresses), then
// "Save / Exit" into the client's data folder.
void InstallAndSave(InProcessClient& client) {
  ::setenv("KALEIDAN_CAMERA_BROADCAST", "127.0.0.1", 1);
  const auto broadcast = camproto::CameraBroadcastAddress();
  ::unsetenv("KALEIDAN_CAMERA_BROADCAST");
  ASSERT_TRUE(broadcast.has_value());
  EngineParts parts(false);
  parts.loopback_cameras = true;
  parts.network.AddAdapter(1, "lo", {{TestAddress(100), "255.255.255.128"}});
  for (const int k : {1, 2, 3, 100}) parts.pinger.answering.insert(IP(TestAddress(k)));
  const auto& a = *broadcast;
  SetupEngine& engine = parts.Start(std::make_unique<UdpDiscoverySocket>(IP(a[0], a[1], a[2], a[3])));
  engine.useTemporaryAddresses = false;
  engine.ButtonAutomaticClick();
  ASSERT_EQ(engine.presentCameras.Size(), 3u) << ::testing::PrintToString(parts.view.Statuses());
  for (const CameraInfo& camera : engine.presentCameras) {
    EXPECT_EQ(camera.state, kInstalled) << camera.ip.ToString();
  }
  const ExitActions actions{[&] { return ExportCameraList(engine, client.Root().Root(), parts.translator); },
                            [](const std::string& text) { ADD_FAILURE() << "the save failed: " << text; }};
  EXPECT_TRUE(SaveExitButtonClick(engine, actions));
  EXPECT_TRUE(engine.resultsSaved);
}

TEST(CamseederToClientTest, TheClientAttachesTheCamerasTheToolSaved) {
#if defined(KD_THREAD_SANITIZER)
  GTEST_SKIP() << "the whole client is too slow to start under the thread sanitizer";
#endif
  InProcessClient client(kCameras);
  // Only the tool's file: nothing of the client's own set-up is left.
  const std::filesystem::path data = GetDataFolder(client.Root().Root());
  std::filesystem::remove(data / "Kaleidan.ini");
  InstallAndSave(client);
  if (HasFatalFailure()) return;

  // Each camera under its own numbers, a four-sensor camera taking four sections with its keys.
  Setup2 ini(data / "Kaleidan.ini");
  EXPECT_EQ(ini.Get("common", "cameras"), "6");
  std::map<std::string, std::vector<std::string>> sections;  // ip -> "mac model" of each of its sections
  for (int n = 1; n <= 6; ++n) {
    const std::string section = "camera" + std::to_string(n);
    sections[ini.Get(section, "ip")].push_back(ini.Get(section, "mac") + " " + ini.Get(section, "model"));
  }
  ASSERT_EQ(sections.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    const auto& [spec, model] = kCameras[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(sections[TestAddress(k)],
              std::vector<std::string>(model == 8 ? 4 : 1, MacOf(client, k) + " " + std::to_string(model)))
        << spec;
  }
  EXPECT_EQ(CountOf(ReadFile(data / "CameraList.txt"), "\r\n"), 3);

  client.Run([&](GImgFrmWindow&) {
    ASSERT_TRUE(PumpUntil([&] { return CountOf(client.ClientLog(), "attached to camera") == 3; }))
        << client.ClientLog();
    const std::string log = client.ClientLog();
    for (int k = 1; k <= 3; ++k) {
      const std::string attach = "attached to camera ";
      const std::string mac = ", MAC " + MacOf(client, k) + ", IP " + TestAddress(k) + ".";
      bool found = false;
      for (std::size_t at = log.find(attach); at != std::string::npos; at = log.find(attach, at + 1)) {
        found = found || log.substr(at, log.find('\n', at) - at).find(mac) != std::string::npos;
      }
      EXPECT_TRUE(found) << "camera " << k << mac;
    }
  });
}

}  // namespace
}  // namespace kd::testing
