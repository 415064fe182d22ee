#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "foundation/data_folder.h"
#include "platform/root/system_root.h"
#include "settings/archive_index/tests/archive_test_root.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// The program on the offscreen platform with the system root `root_folder`.
pid_t SpawnReelsmith(const fs::path& home, const fs::path& root_folder) {
  const std::string root_env = "KALEIDAN_ROOT=" + root_folder.string();
  const std::string home_env = "HOME=" + home.string();
  char platform_env[] = "QT_QPA_PLATFORM=offscreen";
  char program[] = REELSMITH_PROGRAM;
  char* argv[] = {program, nullptr};
  char* envp[] = {const_cast<char*>(root_env.c_str()), const_cast<char*>(home_env.c_str()), platform_env, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, envp), 0);
  return pid;
}

TEST(ReelsmithProgramTest, StartsOnARootWithSettingsAndEndsWithZeroOnSigterm) {
  TempFolder folder;
  const fs::path root_folder = folder / "root";
  const fs::path data_folder = GetDataFolder(SystemRoot::Open(root_folder));
  fs::create_directories(data_folder);
  ::kd::testing::WriteFile(data_folder / "Kaleidan.ini", "[camera1]\r\ndisk=D\r\n");
  const pid_t pid = SpawnReelsmith(folder.path(), root_folder);
  ASSERT_GT(pid, 0);

  const Termination end = TerminateOnceCaught(pid, std::chrono::seconds(60));
  EXPECT_EQ(HowItEnded(end), "exit 0");
}

// A FIFO in the settings file's place, with a writer that sends nothing, is refused like any file that is not
// a regular one: the start never waits on it, and SIGTERM ends the program as Exit with the failed start's
// status.
TEST(ReelsmithProgramTest, AFifoAsTheSettingsFileIsRefusedAndSigtermEndsTheStartAsExit) {
  TempFolder folder;
  const fs::path root_folder = folder / "root";
  const fs::path data_folder = GetDataFolder(SystemRoot::Open(root_folder));
  fs::create_directories(data_folder);
  const HeldFifo fifo(data_folder / "Kaleidan.ini");
  ASSERT_TRUE(fifo.Held());

  const Termination end = TerminateOnceCaught(SpawnReelsmith(folder.path(), root_folder), std::chrono::seconds(60));
  EXPECT_EQ(HowItEnded(end), "exit 1");
}

}  // namespace
}  // namespace kd
