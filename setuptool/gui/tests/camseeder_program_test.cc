// The program Camseeder: the real executable for its termination, RunCamseeder in-process for its refusal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <string>

#include "adapters/ui/tests/widget_application.h"
#include "camsim/tests/emulator_fixture.h"
#include "foundation/data_folder.h"
#include "foundation/start_failure.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "setuptool/gui/tests/scripted_questions.h"
#include "testing/capable_copy.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/run_program.h"
#include "testing/runtime_folders.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// The program on the offscreen platform in loopback mode (nothing on the PC's network is touched), with the
// system root `root_folder`.
pid_t SpawnCamseeder(const fs::path& home, const fs::path& root_folder) {
  const std::string root_env = "KALEIDAN_ROOT=" + root_folder.string();
  const std::string home_env = "HOME=" + home.string();
  char platform_env[] = "QT_QPA_PLATFORM=offscreen";
  char broadcast_env[] = "KALEIDAN_CAMERA_BROADCAST=127.0.0.1";
  char offset_env[] = "KALEIDAN_CAMERA_PORT_OFFSET=47000";
  char program[] = CAMSEEDER_PROGRAM;
  char* argv[] = {program, nullptr};
  char* envp[] = {const_cast<char*>(root_env.c_str()),
                  const_cast<char*>(home_env.c_str()),
                  platform_env,
                  broadcast_env,
                  offset_env,
                  nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, envp), 0);
  return pid;
}

// `--find` needs no display: without one, and without a platform named, it lists the maker's camera with the
// model and firmware its registers give and the standard one of an emulated site with its stream addresses,
// and never the password.
class CamseederFindTest : public camsim::EmulatorTest {};

TEST_F(CamseederFindTest, FindListsBothKindsWithoutADisplay) {
  AddCamera(1, "430/61705,mac=02-00-00-00-00-31");
  camsim::StandardCameraConfig config;
  config.address = camsim::TestAddress(5);
  config.port = 0;
  config.width = 320;
  config.height = 240;
  config.sub_width = 160;
  config.sub_height = 120;
  config.fps = 5;
  config.loop_seconds = 1;
  config.password = "Pw-9d2e-find";
  camsim::StandardCamera& camera = emulator_->AddStandardCamera(config);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  ::setenv("KALEIDAN_CAMERA_BROADCAST", camsim::TestAddress(1).c_str(), 1);
  ::setenv("CAMERA_PASSWORD", "Pw-9d2e-find", 1);
  const ProgramOutput run =
      RunProgram({CAMSEEDER_PROGRAM, "--find", "2", "--user", "admin", "--probe", camsim::TestAddress(5) + "/32"});
  ::unsetenv("CAMERA_PASSWORD");
  ::unsetenv("KALEIDAN_CAMERA_BROADCAST");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The model under the program's brand; a register read that missed the tool's 500 ms packet wait on a loaded
  // machine leaves it out (the in-process test of --find waits as long as the emulator needs).
  const std::string maker = "maker " + camsim::TestAddress(1) + " mac=02-00-00-00-00-31";
  EXPECT_TRUE(run.out.find(maker + " model=\"QV0430\" firmware=61705\n") != std::string::npos ||
              run.out.find(maker + "\n") != std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find(maker + " model=\"QV0430\" firmware=61705\n") != std::string::npos,
            run.out.find(" model=\"QV") != std::string::npos)
      << "a model other than the camera's: " << run.out;
  const std::string stream = "rtsp://" + camsim::TestAddress(5) + ":" + std::to_string(camera.Port());
  EXPECT_NE(run.out.find(" url=" + stream + "/main substream=" + stream + "/sub"), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("Pw-9d2e-find"), std::string::npos);

  // The password on the command line is refused, and nothing is searched.
  const ProgramOutput refused = RunProgram({CAMSEEDER_PROGRAM, "--find", "--password", "x"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
}

TEST(CamseederProgramTest, SigtermEndsItWithZeroAndItsSettingsWritten) {
#if defined(__SANITIZE_THREAD__)
  // The window's threads are checked in-process by the window tests; an instrumented child is only slower.
  GTEST_SKIP() << "a release build's program test";
#endif
  TempFolder folder;
  const fs::path root_folder = folder / "root";
  const pid_t pid = SpawnCamseeder(folder.path(), root_folder);
  ASSERT_GT(pid, 0);

  const Termination end = TerminateOnceCaught(pid, std::chrono::seconds(60));
  EXPECT_EQ(HowItEnded(end), "exit 0");
  EXPECT_TRUE(fs::exists(fs::path(GetDataFolder(SystemRoot::Open(root_folder))) / "Installer.ini"));
}

// A FIFO in the tool's settings file's place, with a writer that sends nothing, is refused like any file that
// is not a regular one: the start never waits on it, fails (its box ended by SIGTERM), and the run lock is
// free again, so the client can start.
TEST(CamseederProgramTest, AFifoAsTheSettingsFileIsRefusedAndSigtermEndsTheStartAsExit) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a release build's program test";
#endif
  TempFolder folder;
  const fs::path root_folder = folder / "root";
  const SystemRoot root = SystemRoot::Open(root_folder);
  const fs::path data_folder = GetDataFolder(root);
  fs::create_directories(data_folder);
  const HeldFifo fifo(data_folder / "Installer.ini");
  ASSERT_TRUE(fifo.Held());

  const Termination end = TerminateOnceCaught(SpawnCamseeder(folder.path(), root_folder), std::chrono::seconds(60));
  EXPECT_EQ(HowItEnded(end), "exit " + std::to_string(kStartFailed));
  EXPECT_TRUE(NamedMutex::TryCreate(root, kKaleidanVorn).has_value());
}

TEST(CamseederProgramTest, ACopyGivenACapabilityRefusesToStartWithOneLine) {
#if defined(__SANITIZE_THREAD__)
  // The thread checker re-runs a program it cannot map as it needs: a release build's program test.
  GTEST_SKIP() << "a release build's program test";
#endif
  const CapableCopy capable(CAMSEEDER_PROGRAM, "cap_net_admin+ep");
  if (!capable.Refusal().empty()) GTEST_SKIP() << capable.Refusal();
  const fs::path& copy = capable.path();
  // The kernel raises a program's privileges only for a user other than root: the copy runs as nobody.
  constexpr uid_t kNobody = 65534;
  int error_pipe[2];
  ASSERT_EQ(::pipe2(error_pipe, O_CLOEXEC), 0);
  char program[PATH_MAX] = {};
  copy.string().copy(program, sizeof program - 1);
  char platform_env[] = "QT_QPA_PLATFORM=offscreen";
  // An address-checked build's leak check cannot stop the threads of a process with raised privileges.
  char sanitizer_env[] = "ASAN_OPTIONS=detect_leaks=0";
  testing::RuntimeFolders runtime;
  std::string runtime_env = runtime.Variable(kNobody, kNobody);
  char* argv[] = {program, nullptr};
  char* envp[] = {platform_env, sanitizer_env, runtime_env.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(error_pipe[1], 2) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
        ::setuid(kNobody) != 0) {
      ::_exit(120);
    }
    ::execve(program, argv, envp);
    ::_exit(121);
  }
  ::close(error_pipe[1]);
  ASSERT_GT(pid, 0);
  const Termination end = TerminateOnceCaught(pid, std::chrono::seconds(20));
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(error_pipe[0]);
  ASSERT_TRUE(end.ended_early) << "the copy ran as a window; it said: " << said;
  ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
  if (WEXITSTATUS(end.status) == 120) GTEST_SKIP() << "needs root to run the copy as another user";
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(said, "Camseeder must not be given capabilities; give them to camseeder-net (see README)\n");
}

// The client's guard held by another process of the suite's (here this very program, as a running client is
// another process): the box asks to close the suite's programs.
TEST(CamseederEntryTest, ARunningClientIsRefusedWithTheBoxAndNoWindow) {
  EnsureWidgetApplication();
  TempFolder folder;
  ::setenv("KALEIDAN_ROOT", (folder / "root").c_str(), 1);
  const SystemRoot root = SystemRoot::Open();
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t client = StartChildProcess([&] {
    const std::optional<NamedMutex> guard = NamedMutex::TryCreate(root, kKaleidanVorn);
    if (!guard || ::write(ready[1], "h", 1) != 1) return 1;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ScriptedQuestions questions;
  TerminationBridge bridge([](int) {});
  ::testing::internal::CaptureStderr();
  const int status = held ? RunCamseeder(questions, {}, bridge) : -1;
  const std::string said = ::testing::internal::GetCapturedStderr();
  ::kill(client, SIGKILL);
  WaitForChildProcess(client);
  ASSERT_TRUE(held) << "the client's guard was not taken";
  EXPECT_EQ(status, kStartFailed);
  EXPECT_EQ(said, "Camseeder: cannot start: Already started\n");
  EXPECT_EQ(questions.log, (std::vector<std::string>{
                               "warning Installer: Please close all applications the are currently receiving images "
                               "from cameras and try again."}));
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  EXPECT_FALSE(fs::exists(fs::path(GetDataFolder(root)) / "Installer.ini"));
  ::unsetenv("KALEIDAN_ROOT");
}

// A guard byte held by a program that is not one of the suite's: closing the suite's programs would not help, so
// the box names the holder instead of asking for that.
TEST(CamseederEntryTest, AGuardHeldByAnotherProgramIsRefusedNamingTheHolder) {
  EnsureWidgetApplication();
  TempFolder folder;
  ::setenv("KALEIDAN_ROOT", (folder / "root").c_str(), 1);
  const SystemRoot root = SystemRoot::Open();
  const HeldLock held(root.Folder(), HeldLock::Kind::kByteRead, NamedMutex::Offset(kKaleidanVorn));
  ASSERT_EQ(held.Failure(), "");
  ScriptedQuestions questions;
  TerminationBridge bridge([](int) {});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunCamseeder(questions, {}, bridge), kStartFailed);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string holder = "is locked by pid " + std::to_string(held.Pid());
  EXPECT_NE(said.find(holder), std::string::npos) << said;
  ASSERT_EQ(questions.log.size(), 1u);
  EXPECT_EQ(questions.log[0].rfind("error named mutex Global\\Kaleidan_vorn: the system root ", 0), 0u)
      << questions.log[0];
  EXPECT_NE(questions.log[0].find(holder), std::string::npos) << questions.log[0];
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  ::unsetenv("KALEIDAN_ROOT");
}

}  // namespace
}  // namespace kd
