// The real Kaleidan program attaches the cameras of the real camsim program, attaches again a camera that
// restarts, and ends every loader on SIGTERM; it names them from the model file beside it.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "foundation/data_folder.h"
#include "platform/fd/durable_write.h"
#include "platform/root/system_root.h"
#include "testing/child_process.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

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

// A Models.dat record: the header's producer key or a row's model number and text.
std::string ModelsRecord(int number, const std::string& text) {
  std::string record(32, '\0');
  record[0] = static_cast<char>(number & 0xFF);
  record[1] = static_cast<char>(number >> 8);
  record.replace(4, text.size(), text);
  return record;
}
std::string ModelsDat(const std::string& text) {
  return "MA" + ModelsRecord(0, "quovant").substr(2) + ModelsRecord(420, text);
}

// `body` in a child process that runs as `account` (a member of its group alone); its result, 250 when the
// account cannot be taken.
int As(const testing::SystemAccount& account, const std::function<int()>& body) {
  return RunInChildProcess([&] {
    const gid_t groups[] = {account.gid};
    if (::setgroups(1, groups) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) return 250;
    ::umask(account.umask);
    return body();
  });
}

// The client names its camera from Models.dat beside its program, wherever the registry's install path points.
// In a root shared with a group (02770), another account of the group sets that path to a folder of its own
// whose model file names the camera "PLANTED-420"; the client, a copy beside its own model file run as a
// member of the group (as this account where root is not at hand), attaches the camera as "BESIDE-420". With
// a FIFO there in place of the model file, held open by a writer that sends nothing, it starts all the same.
TEST_F(KaleidanLoadersTest, ModelNamesComeFromBesideTheProgramNeverFromTheInstallPath) {
  namespace fs = std::filesystem;
  constexpr gid_t kGroup = 4300;
  const bool as_root = ::geteuid() == 0;
  const testing::SystemAccount member{4301, kGroup, 077, folder_ / "home4301"};
  const testing::SystemAccount other{4302, kGroup, 077, folder_ / "home4302"};
  const fs::path bin = folder_ / "bin";
  const fs::path planted = folder_ / "planted";
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  for (const fs::path& folder : {bin, planted, folder_ / "app"}) fs::create_directory(folder);
  fs::copy_file(KALEIDAN_PROGRAM, bin / "Kaleidan");
  WriteBytes(bin / "Models.dat", ModelsDat("BESIDE-420"));
  WriteBytes(planted / "Models.dat", ModelsDat("PLANTED-420"));
  const std::string ini =
      "[common]\r\ncameras=1\r\n[camera1]\r\nip=" + camsim::TestAddress(1) + "\r\nmodel=4\r\nsave_enabled=0\r\n";
  // The group's root and the member's settings; then the other account's install path.
  const auto settle = [&] {
    const SystemRoot root = SystemRoot::Open(Root());
    if (ForceDataFolder(root) != Data().string() + "/") return 1;
    ReplaceFileAtomically(Data() / "Kaleidan.ini", ini, 0600);
    return 0;
  };
  const auto point = [&] {
    const SystemRoot root = SystemRoot::Open(Root());
    const std::string key = "\\Software\\5E0F3A71C2B94D8E9A16F04B7D23C8A9\\Kaleidan";
    const bool set = root.Registry().OpenKey(RegistryRoot::kLocalMachine, key, true) &&
                     root.Registry().WriteString(RegistryRoot::kLocalMachine, key, "Path", planted.string() + "/");
    return set ? 0 : 1;
  };
  if (as_root) {
    for (const testing::SystemAccount* account : {&member, &other}) {
      fs::create_directory(account->home);
      ASSERT_EQ(::chown(account->home.c_str(), account->uid, kGroup), 0);
    }
    ASSERT_EQ(::chown(planted.c_str(), other.uid, kGroup), 0);
    ASSERT_EQ(::chown((planted / "Models.dat").c_str(), other.uid, kGroup), 0);
    fs::create_directory(Root());
    ASSERT_EQ(::chown(Root().c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(Root().c_str(), 02770), 0);
    ASSERT_EQ(As(member, settle), 0);
    ASSERT_EQ(As(other, point), 0);
  } else {
    ASSERT_EQ(settle(), 0);
    ASSERT_EQ(point(), 0);
  }
  ASSERT_EQ(GetInstallPath(SystemRoot::Open(Root())), planted.string() + "/");
  StartCameras(CAMSIM_PROGRAM, {camsim::TestAddress(1) + "=420"});

  const std::string attached = "[Loader] dll client 1 attached to camera ";
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start == 1 ? "a model file at the install path" : "a FIFO at the install path");
    std::optional<HeldFifo> fifo;
    if (start == 2) {
      fs::remove(planted / "Models.dat");
      fifo.emplace(planted / "Models.dat");
      ASSERT_TRUE(fifo->Held());
      // The other account's, which the member may open.
      ASSERT_EQ(::chmod((planted / "Models.dat").c_str(), 0644), 0);
      if (as_root) {
        ASSERT_EQ(::chown((planted / "Models.dat").c_str(), other.uid, kGroup), 0);
      }
    }
    // This start's lines: the log goes on from the last start's.
    const std::size_t from = Log().size();
    StartClient((bin / "Kaleidan").string(), folder_ / "app", as_root ? &member : nullptr);
    ASSERT_TRUE(WaitFor([&] { return Log().find(attached, from) != std::string::npos; }))
        << Log() << testing::ReadFile(folder_ / "client.log");
    const std::string log = Log().substr(from);
    EXPECT_EQ(CountOf(log, attached + "BESIDE-420/"), CountOf(log, attached)) << log;
    EXPECT_EQ(log.find("PLANTED"), std::string::npos) << log;
    ASSERT_EQ(::kill(client_, SIGTERM), 0);
    EXPECT_EQ(testing::WaitForExit(client_), 0);
    client_ = -1;
  }
}

}  // namespace
}  // namespace kd
