// The real Kaleidan program attaches the cameras of the real camsim program, attaches again a camera that
// restarts, and ends every loader on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"

namespace kd {
namespace {

using testing::CountOf;
using testing::WaitFor;

using KaleidanLoadersTest = testing::ClientProgramTest;

TEST_F(KaleidanLoadersTest, AttachesEveryCameraReattachesARestartedOneAndEndsEveryLoader) {
  // Three QV0420 on cameras 1 to 3 and a QV0860 on cameras 4 to 7: four loaders.
  std::string ini = "[common]\r\ncameras=7\r\n";
  for (int k = 1; k <= 7; ++k) {
    ini += "[camera" + std::to_string(k) + "]\r\nip=" + camsim::TestAddress(k <= 4 ? k : 4) +
           "\r\nmodel=" + (k <= 3 ? "4" : "8") + "\r\nsave_enabled=0\r\n";
  }
  WriteIni(ini);
  StartCameras(CAMSIM_PROGRAM, {camsim::TestAddress(1) + "=420", camsim::TestAddress(2) + "=420",
                                camsim::TestAddress(3) + "=420/61705/4/5", camsim::TestAddress(4) + "=860"});
  StartClient(KALEIDAN_PROGRAM);
  // An attach line per loader, with the model text, firmware, MAC and address. A loaded machine may time out
  // images and attach a loader again, so each loader's first line is the one looked at.
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log();
    for (const int client : {1, 2, 3, 4}) {
      if (CountOf(log, "[Loader] dll client " + std::to_string(client) + " attached to camera ") == 0) return false;
    }
    return true;
  })) << Log();
  for (const int client : {1, 2, 3, 4}) {
    const std::string line = "[Loader] dll client " + std::to_string(client) + " attached to camera ";
    const std::string log = Log();
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << client;
    const std::string rest = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(rest.find(client == 4 ? "/61708, MAC " : "/61705, MAC "), std::string::npos) << rest;
    EXPECT_NE(rest.find(", IP " + camsim::TestAddress(client) + "."), std::string::npos) << rest;
  }

  // A power cycle of camera 1: the restart is seen and the camera attached again.
  EXPECT_EQ(Tell("reinit " + camsim::TestAddress(1)), "ok");
  // The restart is seen during an attach; that attach then completes.
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log();
    const std::size_t restart = log.find("Camera1 - restarted");
    return restart != std::string::npos &&
           log.find("[Loader] dll client 1 attached to camera ", restart) != std::string::npos;
  })) << Log();

  ASSERT_EQ(::kill(client_, SIGTERM), 0);
  EXPECT_EQ(testing::WaitForExit(client_), 0);
  client_ = -1;
  const std::string log = Log();
  for (const int client : {1, 2, 3, 4}) {
    const std::string n = std::to_string(client);
    EXPECT_EQ(CountOf(log, "[Loader] dll client " + n + " destroyed"), 1) << log;
    EXPECT_EQ(CountOf(log, "[loader] dll client " + n + " finalization done."), 1) << log;
  }
}

}  // namespace
}  // namespace kd
