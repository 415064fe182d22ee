// The real Kaleidan program attaches the cameras of the real camsim program, attaches again a camera that
// restarts, and ends every loader on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "testing/temp_folder.h"

extern char** environ;

namespace kd {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class KaleidanLoadersTest : public ::testing::Test {
 protected:
  ~KaleidanLoadersTest() override {
    for (const pid_t child : {client_, camsim_}) {
      if (child <= 0) continue;
      ::kill(child, SIGKILL);
      Wait(child);
    }
  }

  fs::path Root() const { return folder_.path() / "root"; }
  fs::path Data() const { return Root() / "ProgramData" / "Video Application"; }
  std::string Log() const { return ReadFile(Data() / "kdlog.dat"); }
  fs::path Control() const { return folder_.path() / "camsim.sock"; }

  // The child with the test's environment and the root, cameras and platform of this test.
  pid_t Spawn(std::vector<std::string> argv, const fs::path& output) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("KALEIDAN_ROOT=" + Root().string());
    env_text.push_back("QT_QPA_PLATFORM=offscreen");
    env_text.push_back("KALEIDAN_CAMERA_PORT_OFFSET=" + std::to_string(camsim::TestPortOffset()));
    std::vector<char*> args;
    std::vector<char*> env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
  }

  // One line to camsim's control socket; its one-line reply.
  std::string Tell(const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Control().c_str(), sizeof address.sun_path - 1);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, (line + "\n").data(), line.size() + 1) == static_cast<ssize_t>(line.size() + 1)) {
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
    ::close(fd);
    return reply;
  }

  TempFolder folder_;
  pid_t client_ = -1;
  pid_t camsim_ = -1;
};

TEST_F(KaleidanLoadersTest, AttachesEveryCameraReattachesARestartedOneAndEndsEveryLoader) {
  // Three QV0420 on cameras 1 to 3 and a QV0860 on cameras 4 to 7: four loaders.
  fs::create_directories(Data());
  std::string ini = "[common]\r\ncameras=7\r\n";
  for (int k = 1; k <= 7; ++k) {
    ini += "[camera" + std::to_string(k) + "]\r\nip=" + camsim::TestAddress(k <= 4 ? k : 4) +
           "\r\nmodel=" + (k <= 3 ? "4" : "8") + "\r\nsave_enabled=0\r\n";
  }
  std::ofstream(Data() / "Kaleidan.ini", std::ios::binary) << ini;

  const fs::path camsim_log = folder_.path() / "camsim.log";
  camsim_ = Spawn(
      {CAMSIM_PROGRAM, "--control", Control().string(), camsim::TestAddress(1) + "=420",
       camsim::TestAddress(2) + "=420", camsim::TestAddress(3) + "=420/61705/4/5", camsim::TestAddress(4) + "=860"},
      camsim_log);
  ASSERT_GT(camsim_, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(camsim_log), " ready") == 4 && fs::exists(Control()); }))
      << ReadFile(camsim_log);

  client_ = Spawn({KALEIDAN_PROGRAM}, folder_.path() / "client.log");
  ASSERT_GT(client_, 0);
  // One attach line per loader, with the model text, firmware, MAC and address.
  ASSERT_TRUE(WaitFor([&] { return Count(Log(), "attached to camera") == 4; })) << Log();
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
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log();
    return Count(log, "[Loader] dll client 1 attached to camera ") == 2 && Count(log, "Camera1 - restarted") >= 1;
  })) << Log();

  ASSERT_EQ(::kill(client_, SIGTERM), 0);
  EXPECT_EQ(Wait(client_), 0);
  client_ = -1;
  const std::string log = Log();
  for (const int client : {1, 2, 3, 4}) {
    const std::string n = std::to_string(client);
    EXPECT_EQ(Count(log, "[Loader] dll client " + n + " destroyed"), 1) << log;
    EXPECT_EQ(Count(log, "[loader] dll client " + n + " finalization done."), 1) << log;
  }
}

}  // namespace
}  // namespace kd
