// The real Kaleidan program in a temporary system root on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"

extern char** environ;

namespace kd {
namespace {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KaleidanProgramTest : public ::testing::Test {
 protected:
  std::filesystem::path Data() const { return folder_.path() / "root" / "ProgramData" / "Video Application"; }
  std::filesystem::path Log() const { return Data() / "kdlog.dat"; }

  void WriteIni() {
    std::filesystem::create_directories(Data());
    const std::string setup = std::string(KALEIDAN_SOURCE) + "/scripts/run-setup";
    ASSERT_EQ(Wait(Start({setup, (folder_.path() / "root").string()})), 0);
  }

  pid_t Start(std::vector<std::string> argv) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("KALEIDAN_ROOT=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0) env_text.push_back(entry);
    }
    env_text.push_back("KALEIDAN_ROOT=" + (folder_.path() / "root").string());
    env_text.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()), 0);
    return pid;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool AwaitLog(const std::string& part) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (ReadFile(Log()).find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempFolder folder_;
};

TEST_F(KaleidanProgramTest, StartsRefusesASecondCopyAndEndsOnSigterm) {
  WriteIni();
  const pid_t client = Start({KALEIDAN_PROGRAM});
  ASSERT_TRUE(AwaitLog("started=success")) << ReadFile(Log());
  // The second copy opens no log of its own (the first one's lines go on meanwhile).
  EXPECT_EQ(Wait(Start({KALEIDAN_PROGRAM})), 0);
  const std::string log_after = ReadFile(Log());
  EXPECT_EQ(log_after.find("Log open/created"), log_after.rfind("Log open/created")) << log_after;
  EXPECT_EQ(log_after.find("already started"), std::string::npos) << log_after;
  EXPECT_EQ(::kill(client, 0), 0);

  ASSERT_EQ(::kill(client, SIGTERM), 0);
  EXPECT_EQ(Wait(client), 0);
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("External try close"), std::string::npos);
  const auto closed = log.rfind(" - closed");
  ASSERT_NE(closed, std::string::npos) << log;
  // The closed line is the last before the log's own closing line.
  const auto next_line = log.find('\n', closed) + 1;
  EXPECT_NE(log.find("Log closed", next_line), std::string::npos) << log;
  EXPECT_EQ(log.find('\n', next_line) + 1, log.size()) << log;
  // The signal saved the settings before the shut-down copied them.
  EXPECT_EQ(ReadFile(Data() / "Kaleidan.old"), ReadFile(Data() / "Kaleidan.ini"));
  EXPECT_NE(ReadFile(Data() / "Kaleidan.old").find("[system]"), std::string::npos);
}

TEST_F(KaleidanProgramTest, WithoutSettingsTheStartStopsAtCreate) {
  std::filesystem::create_directories(Data());
  EXPECT_EQ(Wait(Start({KALEIDAN_PROGRAM})), 0);
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("CREATE"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(Data() / "Kaleidan.old"));
}

}  // namespace
}  // namespace kd
