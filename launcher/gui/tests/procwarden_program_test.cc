// The real Procwarden against a window held by the test, on a root of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "launcher/gui/main_form.h"
#include "launcher/instance.h"
#include "launcher/program_table.h"
#include "launcher/tests/child_programs.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "platform/ui/tests/widget_application.h"
#include "testing/child_process.h"
#include "testing/signal_mask.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ChildPrograms;
using testing::IsRunning;
using testing::WaitUntil;

class ProcwardenTest : public ::testing::Test {
 protected:
  ProcwardenTest() : root_(SystemRoot::Open(children_.Root())) { EnsureWidgetApplication(); }

  fs::path Socket() const { return root_.RunFolder() / InstanceWindowName(); }

  pid_t StartProcwarden() {
    const std::string root = children_.Root().string();
    const fs::path folder = children_.Folder();
    return StartChildProcess([root, folder] {
      if (::chdir(folder.c_str()) != 0) return 250;
      ::setenv("KALEIDAN_ROOT", root.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(PROCWARDEN_PROGRAM, PROCWARDEN_PROGRAM, static_cast<char*>(nullptr));
      return 252;
    });
  }

  // Runs this process's Qt events until the child ends; its exit code, or nothing after 60 s.
  std::optional<int> PumpUntilExit(pid_t pid) {
    int status = 0;
    const bool ended = WaitUntil([&] {
      QApplication::processEvents();
      return ::waitpid(pid, &status, WNOHANG) == pid;
    });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Whether `holder` holds a process descriptor of `pid`.
  static bool HoldsProcess(pid_t holder, pid_t pid) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(holder) + "/fdinfo", error)) {
      std::ifstream info(entry.path());
      for (std::string line; std::getline(info, line);) {
        if (line == "Pid:\t" + std::to_string(pid)) return true;
      }
    }
    return false;
  }

  ChildPrograms children_;
  SystemRoot root_;
};

TEST_F(ProcwardenTest, ASecondStartWakesTheFirstAndEnds) {
  children_.Install("Kaleidan");
  std::optional<NamedMutex> mutex = NamedMutex::TryCreate(root_, kInstanceMutexName);
  ASSERT_TRUE(mutex);
  ASSERT_TRUE(root_.MakeRunFolder());
  TForm1 form(root_, children_.Folder());
  ASSERT_TRUE(form.ListenForWake(Socket()));
  form.show();
  form.ToTray();
  ASSERT_TRUE(form.isMinimized());
  EXPECT_EQ(PumpUntilExit(StartProcwarden()), 0);
  EXPECT_FALSE(form.isMinimized());
}

TEST_F(ProcwardenTest, WithTheLockHeldButNoSocketASecondStartEndsAtOnce) {
  children_.Install("Kaleidan");
  std::optional<NamedMutex> mutex = NamedMutex::TryCreate(root_, kInstanceMutexName);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(PumpUntilExit(StartProcwarden()), 0);
}

TEST_F(ProcwardenTest, AStaleSocketFileDoesNotStopANewFirstCopy) {
  children_.Install("Kaleidan");
  fs::create_directories(Socket().parent_path());
  WriteBytes(Socket(), "");
  TForm1 form(root_, children_.Folder());
  EXPECT_TRUE(form.ListenForWake(Socket()));
  form.show();
  form.ToTray();
  std::future<bool> woken = std::async(std::launch::async, [this] { return WakeRunningCopy(Socket()); });
  ASSERT_TRUE(WaitUntil([&] {
    QApplication::processEvents();
    return woken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_TRUE(woken.get());
  EXPECT_FALSE(form.isMinimized());
}

TEST_F(ProcwardenTest, AdoptsRunningProgramsAndLeavesThemRunningOnSigterm) {
  const pid_t child = children_.StartDetached(children_.Install("Kaleidan"));
  const pid_t launcher = StartProcwarden();
  // The bridge comes before the window's work: whenever the adoption shows, SIGTERM is caught already. Looked
  // at without a pause, so that a gap between the two is seen.
  bool adopted = false;
  bool caught_when_adopted = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!adopted && std::chrono::steady_clock::now() < deadline) {
    adopted = HoldsProcess(launcher, child);
    if (adopted) caught_when_adopted = CatchesSignal(launcher, SIGTERM);
  }
  ASSERT_TRUE(adopted);
  EXPECT_TRUE(caught_when_adopted);
  // It listens from before its loop runs, which may come after its first adoption.
  EXPECT_TRUE(WaitUntil([&] { return WakeRunningCopy(Socket()); }))
      << "the launcher made its wake channel's folder and listens there";
  ::kill(launcher, SIGTERM);
  EXPECT_EQ(PumpUntilExit(launcher), 0);
  EXPECT_TRUE(IsRunning(child));
}

// From the moment it catches SIGTERM (as soon as its application object exists), the launcher ends on it as
// "Exit" does, wherever its start is: status 0, its lock freed, the programs it adopted left running.
TEST_F(ProcwardenTest, ASigtermAnywhereInTheStartEndsItAsExitDoes) {
  const pid_t child = children_.StartDetached(children_.Install("Kaleidan"));
  for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(2000),
                           std::chrono::microseconds(20000), std::chrono::microseconds(200000)}) {
    SCOPED_TRACE(delay.count());
    const pid_t launcher = StartProcwarden();
    ASSERT_TRUE(WaitUntil([&] { return CatchesSignal(launcher, SIGTERM); }));
    std::this_thread::sleep_for(delay);
    ::kill(launcher, SIGTERM);
    EXPECT_EQ(PumpUntilExit(launcher), 0);
    EXPECT_TRUE(NamedMutex::TryCreate(root_, kInstanceMutexName).has_value());
    EXPECT_TRUE(IsRunning(child));
  }
}

}  // namespace
}  // namespace kd
