// The real Procwarden against a window held by the test, on a root of the test's own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "adapters/ui/tests/widget_application.h"
#include "launcher/gui/main_form.h"
#include "launcher/instance.h"
#include "launcher/program_table.h"
#include "launcher/tests/child_programs.h"
#include "platform/fd/make_folders.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/program_copy.h"
#include "testing/runtime_folders.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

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

  pid_t StartProcwarden() { return StartProcwardenAs(std::nullopt, children_.Root(), {}); }

  // The launcher as installed, a copy beside the test's programs, started in `current` (the programs' folder
  // when empty) as `account` (its group alone, a run-time folder of its own) on `root`, its standard error into
  // `said` when given.
  pid_t StartProcwardenAs(std::optional<HeldLock::Account> account, const fs::path& root, const fs::path& said,
                          const fs::path& current = {}) {
    const fs::path folder = current.empty() ? children_.Folder() : current;
    const fs::path program = InstalledProcwarden(account.has_value());
    const fs::path runtime = account ? runtime_.For(account->uid, account->group) : fs::path();
    const int out = said.empty() ? -1 : ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = StartChildProcess([&] {
      if (out >= 0 && ::dup2(out, 2) < 0) return 249;
      if (account) {
        const gid_t groups[] = {account->group};
        if (::setgroups(1, groups) != 0 || ::setgid(account->group) != 0 || ::setuid(account->uid) != 0) return 251;
        ::setenv("HOME", "/nonexistent", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      }
      if (::chdir(folder.c_str()) != 0) return 250;
      ::setenv("KALEIDAN_ROOT", root.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      return 252;
    });
    if (out >= 0) ::close(out);
    return pid;
  }

  // The launcher copied into the programs' folder once, with the files beside it, as an install lays them out;
  // reachable by other accounts when they start it (a checkout under /root is out of their reach).
  fs::path InstalledProcwarden(bool for_accounts) {
    const fs::path copy = children_.Folder() / fs::path(PROCWARDEN_PROGRAM).filename();
    if (!fs::exists(copy)) testing::CopyProgramsForAccounts({PROCWARDEN_PROGRAM}, children_.Folder());
    if (for_accounts) {
      EXPECT_EQ(::chmod(children_.Folder().c_str(), 0755), 0);
      EXPECT_EQ(::chmod(children_.Folder().parent_path().c_str(), 0711), 0);
    }
    return copy;
  }

  // A root shared with the test accounts' group (02770), made so before its first opening, as an administrator
  // makes one; the programs' folder reachable by them.
  fs::path SharedRoot(const std::string& name) {
    const fs::path root = children_.Temp(name);
    fs::create_directories(root);
    EXPECT_EQ(::chmod(children_.Folder().parent_path().c_str(), 0711), 0);
    EXPECT_EQ(::chmod(children_.Folder().c_str(), 0755), 0);
    EXPECT_EQ(::chown(root.c_str(), 0, kGroup), 0);
    EXPECT_EQ(::chmod(root.c_str(), 02770), 0);
    SystemRoot::Open(root);
    return root;
  }

  static constexpr gid_t kGroup = 4300;

  // The mutex's name as a line on standard error writes it: its backslash escaped.
  static std::string EscapedName() {
    std::string name(kInstanceMutexName);
    return name.replace(name.find('\\'), 1, "\\\\");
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

  // Outlives the launchers of the case, which the case ends.
  testing::RuntimeFolders runtime_;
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

// The lock held, but no copy to wake (one still starting, say): the start says who holds the lock and fails.
TEST_F(ProcwardenTest, WithTheLockHeldButNoSocketASecondStartEndsAtOnceAndFails) {
  children_.Install("Kaleidan");
  std::optional<NamedMutex> mutex = NamedMutex::TryCreate(root_, kInstanceMutexName);
  ASSERT_TRUE(mutex);
  const fs::path said = children_.Temp("said");
  EXPECT_EQ(PumpUntilExit(StartProcwardenAs(std::nullopt, children_.Root(), said)), 1);
  EXPECT_EQ(ReadBytes(said), "Procwarden: cannot start: named mutex " + EscapedName() + ": the system root " +
                                 children_.Root().string() + " is locked by pid " + std::to_string(::getpid()) + " (" +
                                 OwnerText(::geteuid()) + ", " + fs::read_symlink("/proc/self/exe").string() +
                                 "), and no Procwarden answered\n");
}

// Any account that may read the root can lock the launcher's byte: a start then wakes nothing, names the holder
// (its pid, account and program where the system tells this account, "another process" where not) and fails
// at once, never ending 0 without a word. Root sees every process; another account of a shared root's group
// does not see a third one's.
TEST_F(ProcwardenTest, AReaderHoldingTheLockIsNamedAndTheStartFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the test accounts";
  children_.Install("Kaleidan");
  // A root of root's own that others may read, and a root shared with the test accounts' group.
  ASSERT_EQ(::chmod(children_.Folder().parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(children_.Root().c_str(), 0755), 0);
  const struct {
    const char* name;
    fs::path root;
    std::optional<HeldLock::Account> launcher;
    bool named;
  } cases[] = {
      {"seen by root", children_.Root(), std::nullopt, true},
      {"seen by another account", SharedRoot("shared"), HeldLock::Account{4302, kGroup}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeldLock held(c.root, HeldLock::Kind::kByteRead, NamedMutex::Offset(kInstanceMutexName),
                        HeldLock::Account{4301, kGroup});
    ASSERT_EQ(held.Failure(), "");
    const fs::path said = children_.Temp("said");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PumpUntilExit(StartProcwardenAs(c.launcher, c.root, said)), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const std::string holder =
        c.named ? "pid " + std::to_string(held.Pid()) + " (uid 4301, " + fs::canonical("/bin/sleep").string() + ")"
                : "another process";
    EXPECT_EQ(ReadBytes(said), "Procwarden: cannot start: named mutex " + EscapedName() + ": the system root " +
                                   c.root.string() + " is locked by " + holder + ", and no Procwarden answered\n");
  }
}

// Another account of the group puts something at run/ before the launcher starts: a folder of its own alone, a
// file, a link to a folder of its own. The launcher keeps its wake channel in a folder of its own account, says
// so once, and a second start finds it there and wakes it; what was planted stays as it was.
TEST_F(ProcwardenTest, ARunFolderPlantedByAnotherAccountCostsNoWakeChannel) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the test accounts";
  const HeldLock::Account member{4301, kGroup};
  const HeldLock::Account planter{4302, kGroup};
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string why;
  } cases[] = {
      {"a folder of its own alone", [](const fs::path& run) { fs::create_directory(run); }, "a folder of uid 4302"},
      {"a file", [](const fs::path& run) { WriteBytes(run, ""); }, "not a folder"},
      {"a link to a folder of its own",
       [](const fs::path& run) {
         fs::create_directory(run.string() + "-theirs");
         fs::create_symlink(run.string() + "-theirs", run);
       },
       "a symbolic link"},
  };
  children_.Install("Kaleidan");
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = SharedRoot("shared" + std::to_string(index++));
    ASSERT_EQ(RunInChildProcess([&] {
                const gid_t groups[] = {kGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(planter.uid) != 0) return 1;
                ::umask(077);
                c.plant(root / "run");
                return 0;
              }),
              0);
    struct stat planted {};
    ASSERT_EQ(::lstat((root / "run").c_str(), &planted), 0);
    const fs::path first_said = children_.Temp("first");
    const pid_t first = StartProcwardenAs(member, root, first_said);
    // Ended on every way out of the case.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> end_first(&first, [](const pid_t* pid) {
      if (::kill(*pid, SIGKILL) == 0) ::waitpid(*pid, nullptr, 0);
    });
    // Its channel, once it listens: in this account's own run-time folder of the root.
    fs::path channel;
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& entry : fs::directory_iterator(root)) {
        const fs::path socket = entry.path() / InstanceWindowName();
        if (entry.path().filename().string().starts_with("run.") && fs::is_socket(fs::symlink_status(socket))) {
          channel = socket;
          return true;
        }
      }
      return !IsRunning(first);
    })) << ReadBytes(first_said);
    ASSERT_FALSE(channel.empty()) << ReadBytes(first_said);
    struct stat folder {};
    ASSERT_EQ(::lstat(channel.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, member.uid);
    EXPECT_EQ(folder.st_mode & 07777, 03770u);
    // Said once its channel is in place, so the line may follow the socket: waited for.
    const std::string line = "Procwarden: the run-time folder " + (root / "run").string() +
                             " is not this account's to use (" + c.why + "): this run keeps its files in " +
                             channel.parent_path().string() + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadBytes(first_said).find(line) != std::string::npos || !IsRunning(first); }));
    EXPECT_NE(ReadBytes(first_said).find(line), std::string::npos) << ReadBytes(first_said);

    const fs::path second_said = children_.Temp("second");
    EXPECT_EQ(PumpUntilExit(StartProcwardenAs(member, root, second_said)), 0) << ReadBytes(second_said);
    EXPECT_TRUE(IsRunning(first)) << "woken, not ended";
    struct stat after {};
    ASSERT_EQ(::lstat((root / "run").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_uid, planter.uid);
    ::kill(first, SIGTERM);
    EXPECT_EQ(PumpUntilExit(first), 0);
  }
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

// Started from another folder, one another account may write and where a "Kaleidan" runs, the launcher takes
// the programs beside itself: it adopts the one installed there, never the stranger.
TEST_F(ProcwardenTest, AdoptsRunningProgramsAndLeavesThemRunningOnSigterm) {
  const fs::path elsewhere = children_.Temp("elsewhere");
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::all | fs::perms::sticky_bit);
  children_.WatchFolder(elsewhere);
  const pid_t stranger = children_.StartDetached(children_.Install("Kaleidan", elsewhere));
  const pid_t child = children_.StartDetached(children_.Install("Kaleidan"));
  const pid_t launcher = StartProcwardenAs(std::nullopt, children_.Root(), {}, elsewhere);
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
  EXPECT_FALSE(HoldsProcess(launcher, stranger));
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
