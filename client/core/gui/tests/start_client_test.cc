// The client's run in this process: the single-instance lock, the stages and their one error record, the
// shut-down, over a temporary system root with the real engine and stand-in windows.
#include "client/core/gui/start_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "client/core/current.h"
#include "client/core/gui/tests/gui_fixture.h"
#include "foundation/class_library.h"
#include "foundation/data_folder.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"
#include "foundation/real_system.h"
#include "foundation/start_failure.h"
#include "foundation/tests/fake_power.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/settings_file_bound.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/process/tests/probe/probe_report.h"
#include "testing/child_process.h"
#include "testing/held_lock.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::ClientFixture;
using testing::StandInParts;

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asks for the end once the event loop runs.
void EndSoon(int code) {
  QTimer::singleShot(50, [code] { FatalExit(code); });
}

// Once the event loop runs: `arm` (on the GUI thread), then the Dispatcher is asked to make its servers again.
void RecreateServersSoon(std::function<void()> arm) {
  QTimer::singleShot(50, [arm = std::move(arm)] {
    arm();
    Event recreate("kdm_test_recreate", Event::kDefaultPriority);
    recreate.SetFlags(Event::kToHandle);
    recreate.Set("object", "server");
    CreateInfo->GetCurrent()->messages.Send(recreate);
  });
}

// The current folder for a scope, holding NoCrazy.txt, so that no fatal error starts a copy of the client.
class NoRestartFolder {
 public:
  NoRestartFolder() : before_(std::filesystem::current_path()) {
    std::ofstream(here_.path() / "NoCrazy.txt") << "";
    std::filesystem::current_path(here_.path());
  }
  ~NoRestartFolder() { std::filesystem::current_path(before_); }

 private:
  TempFolder here_;
  std::filesystem::path before_;
};

// Ends the run once the start's last default keys (one from the base form, one from a dispatcher worker) are on
// disk, keeping the file as it then stood: a copy taken at the end must match it, which an end at a fixed moment
// cannot promise on a loaded machine. Past the deadline it ends anyway and the comparison tells.
void EndOnceTheDefaultsAreWritten(QTimer& poll, const std::filesystem::path& ini, std::string& at_end) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  QObject::connect(&poll, &QTimer::timeout, [&poll, ini, deadline, &at_end] {
    at_end = ReadFile(ini);
    const bool written = at_end.find("\r\ndisable_ddraw_on_click=") != std::string::npos &&
                         at_end.find("\r\nalloc_threads=") != std::string::npos;
    if (!written && std::chrono::steady_clock::now() < deadline) return;
    poll.stop();
    FatalExit(0);
  });
  poll.start(10);
}

// A process that takes the named mutex `name` on `folder` and holds it until it is killed, running this very
// program as a second copy of the client would: its pid once it holds it.
pid_t HoldInAnotherProcess(const std::filesystem::path& folder, std::string_view name) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = StartChildProcess([&] {
    const std::optional<NamedMutex> held = NamedMutex::TryCreate(folder, "the folder", name);
    if (!held || ::write(ready[1], "h", 1) != 1) return 1;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (held) return pid;
  ::kill(pid, SIGKILL);
  WaitForChildProcess(pid);
  return -1;
}

// The client's guards held by another copy of this program: the root's is refused as another copy, named,
// and the data folder's (a client of a copy of this root, or of another root that names the folder) with the
// folder and its holder. Either ends the start with a self-closing box before the log opens, the other client's
// in the data folder's case, and takes no settings.
TEST(StartClientTest, ASecondCopyIsRefusedWithASelfClosingBoxNamingItAndNoLog) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const bool data_folder : {false, true}) {
    SCOPED_TRACE(data_folder ? "the data folder's guard" : "the root's guard");
    ClientFixture client;
    const std::filesystem::path folder = data_folder ? client.root.DataFolder() : client.root.Root().Folder();
    const pid_t holder = HoldInAnotherProcess(folder, data_folder ? kDataFolderMutex : kKaleidanVorn);
    ASSERT_GT(holder, 0);
    const std::string settings = ReadFile(client.root.IniFile());
    const int status = StartClient(client.root.Root(), client.Environment(), client.notifier, 1);
    ::kill(holder, SIGKILL);
    WaitForChildProcess(holder);
    EXPECT_EQ(status, kStartFailed);
    const std::string named = "pid " + std::to_string(holder) + ", " + OwnerText(::geteuid()) + ", " + program;
    EXPECT_EQ(client.notifier.boxes,
              std::vector<std::string>{data_folder ? "warning||the data folder " + client.root.DataFolder().string() +
                                                         " is in use by pid " + std::to_string(holder) + " (" +
                                                         OwnerText(::geteuid()) + ", " + program + ")"
                                                   : "warning||Application already started (" + named + ")"});
    EXPECT_FALSE(std::filesystem::exists(client.root.DataFolder() / "kdlog.dat"));
    EXPECT_EQ(ReadFile(client.root.IniFile()), settings);
    EXPECT_TRUE(client.factory.journal.empty());
  }
}

// A guard that cannot be taken for another reason than a running client is not called one: the box says which
// folder and why.
TEST(StartClientTest, AGuardThatCannotBeTakenIsRefusedWithItsReason) {
  ClientFixture client;
  const std::filesystem::path folder = client.root.Root().Folder();
  const std::filesystem::path moved = client.root.Folder() / "moved-root";
  std::filesystem::rename(folder, moved);
  WriteBytes(folder, "a file where the root was");
  const int status = StartClient(client.root.Root(), client.Environment(), client.notifier, 1);
  std::filesystem::remove(folder);
  std::filesystem::rename(moved, folder);
  EXPECT_EQ(status, kStartFailed);
  EXPECT_EQ(client.notifier.boxes,
            std::vector<std::string>{"warning||named mutex Global\\Kaleidan_vorn: cannot open the system root " +
                                     folder.string() + ": Not a directory"});
  EXPECT_TRUE(client.factory.journal.empty());
}

// Any account that may read the root can lock the guard's byte: a holder not known to be one of the suite's
// programs is named in the box, with the root folder and the lock, and never called another copy.
TEST(StartClientTest, AGuardHeldByAnotherProgramIsRefusedNamingTheHolder) {
  ClientFixture client;
  const std::filesystem::path folder = client.root.Root().Folder();
  const HeldLock held(folder, HeldLock::Kind::kByteRead, NamedMutex::Offset(kKaleidanVorn));
  ASSERT_EQ(held.Failure(), "");
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartFailed);
  EXPECT_EQ(client.notifier.boxes,
            std::vector<std::string>{"warning||named mutex Global\\Kaleidan_vorn: the system root " + folder.string() +
                                     " is locked by pid " + std::to_string(held.Pid()) + " (" + OwnerText(::geteuid()) +
                                     ", " + std::filesystem::canonical("/bin/sleep").string() + ")"});
  EXPECT_FALSE(std::filesystem::exists(client.root.DataFolder() / "kdlog.dat"));
  EXPECT_TRUE(client.factory.journal.empty());
}

// Without settings the start ends before the root's guard is ever taken: its box (which may stay 5 s on a desktop)
// shows with the guard free, so the set-up tool that writes the settings runs at once. It names the root it looked
// in, and writes nothing into the data folder, whose log may be a running client's.
TEST(StartClientTest, NoSettingsFileStopsAtCreateWithoutShutDownOrTheGuard) {
  ClientFixture client;
  std::filesystem::remove(client.root.IniFile());
  const std::string log_before = client.ClientLog();
  bool guard_taken = true;
  client.notifier.on_box = [&] { guard_taken = NamedMutex::Exists(client.root.Root(), kKaleidanVorn); };
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartUnconfigured);
  ASSERT_EQ(client.notifier.boxes.size(), 1u);
  EXPECT_EQ(client.notifier.boxes[0], "warning|CREATE|File: \"" + client.root.IniFile().string() +
                                          "\"  is not present, please run \"Camseeder\" to create it and try again "
                                          "(system root " +
                                          client.root.Root().Folder().string() + "; KALEIDAN_ROOT names another)");
  EXPECT_FALSE(guard_taken);
  EXPECT_EQ(client.ClientLog(), log_before);
  EXPECT_TRUE(client.factory.journal.empty());
  EXPECT_FALSE(std::filesystem::exists(client.root.DataFolder() / "Kaleidan.old"));
}

// While the set-up tool holds the root (its run guard is the client's), a start without settings says that they are
// missing, ends as unconfigured, and leaves the tool its guard.
TEST(StartClientTest, WhileTheSetUpToolHoldsTheRootAStartWithoutSettingsSaysTheyAreMissing) {
  ClientFixture client;
  std::filesystem::remove(client.root.IniFile());
  auto held = NamedMutex::TryCreate(client.root.Root(), kKaleidanVorn);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartUnconfigured);
  ASSERT_EQ(client.notifier.boxes.size(), 1u);
  EXPECT_NE(client.notifier.boxes[0].find("is not present, please run \"Camseeder\""), std::string::npos)
      << client.notifier.boxes[0];
  EXPECT_FALSE(Has(client.ClientLogLines(), "is not present"));
  held.reset();
  EXPECT_TRUE(NamedMutex::TryCreate(client.root.Root(), kKaleidanVorn).has_value());
}

// A refusal met only once the guard was taken (settings too large to be read) also gives the guard and the log back
// before its box, and ends as unconfigured.
TEST(StartClientTest, SettingsRefusedAfterTheGuardGiveItBackBeforeTheBox) {
  ClientFixture client;
  std::filesystem::resize_file(client.root.IniFile(), kLargestSettingsFile + 1);
  bool guard_taken = true;
  client.notifier.on_box = [&] { guard_taken = NamedMutex::Exists(client.root.Root(), kKaleidanVorn); };
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartUnconfigured);
  ASSERT_EQ(client.notifier.boxes.size(), 1u);
  EXPECT_EQ(client.notifier.boxes[0].rfind(
                "warning|CREATE|the file " + client.root.IniFile().string() + " is refused: it is larger than ", 0),
            0u)
      << client.notifier.boxes[0];
  EXPECT_FALSE(guard_taken);
  EXPECT_TRUE(client.factory.journal.empty());
}

struct FormFailure {
  const char* name;
  FormId at;
  std::function<void()> fail;
  const char* box;
  const char* type;  // in the record's log line
};

class FormFailureTest : public ::testing::TestWithParam<FormFailure> {};

TEST_P(FormFailureTest, StopsTheStartWithTheRecordAndShutsDownWhatWasBuilt) {
  const FormFailure& c = GetParam();
  ClientFixture client;
  client.factory.on_make = [&](FormId id) {
    if (id == c.at) c.fail();
  };
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kStartFailed);
  EXPECT_EQ(client.notifier.boxes, std::vector<std::string>{c.box});
  const auto lines = client.ClientLogLines();
  EXPECT_TRUE(Has(lines, c.type)) << client.ClientLog();
  EXPECT_TRUE(Has(lines, " - closed"));
  EXPECT_FALSE(GetRestart());
  EXPECT_EQ(client.process_ends, 0);
  // What was made is destroyed; nothing after the failure was made.
  for (const auto& [id, name] : client.factory.names) {
    EXPECT_LE(static_cast<int>(id), static_cast<int>(c.at));
    EXPECT_NE(std::find(client.factory.journal.begin(), client.factory.journal.end(), name + ":destroyed"),
              client.factory.journal.end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FormFailureTest,
    ::testing::Values(
        FormFailure{"ClassLibraryExceptionInForm6", FormId::kFormVersion, [] { throw Exception("form six failed"); },
                    "error|FATAL ERROR: INITIALIZATION|form six failed", "NAME: \"Exception\""},
        FormFailure{"HandlerExceptionInForm1", FormId::kFormNullWarning,
                    [] { FormBase->OnApplicationException(nullptr, Exception("creation handler failed")); },
                    "error|FATAL ERROR: INITIALIZATION|creation handler failed", "FATAL ERROR"},
        FormFailure{"HandlerExceptionInForm15", FormId::kFormArchive,
                    [] { FormBase->OnApplicationException(nullptr, Exception("last form failed")); },
                    "error|FATAL ERROR: INITIALIZATION|last form failed", "FATAL ERROR"},
        FormFailure{"ThrownInt", FormId::kMForm, [] { throw 7; }, "error|FATAL ERROR: INITIALIZATION|", "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartClientTest, ANormalEndKeepsTheSettingsCopyAndLogsClosedLast) {
  ClientFixture client;
  std::string at_end;
  QTimer poll;
  EndOnceTheDefaultsAreWritten(poll, client.root.IniFile(), at_end);
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), 0);
  EXPECT_TRUE(client.notifier.boxes.empty());
  const auto lines = client.ClientLogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(Has(lines, "Kaleidan - started=success&ver="));
  EXPECT_EQ(lines[lines.size() - 2], (client.root.Folder() / "app" / "Kaleidan").string() + " - closed");
  EXPECT_EQ(lines.back(), "Log closed");
  EXPECT_NE(at_end.find("cameras=2"), std::string::npos);
  EXPECT_EQ(ReadFile(client.root.DataFolder() / "Kaleidan.old"), at_end);
  // Every window was made in order and destroyed.
  EXPECT_EQ(client.factory.made.size(), static_cast<std::size_t>(kFormCount));
  EXPECT_TRUE(std::find(client.factory.journal.begin(), client.factory.journal.end(), "FPreview:init show") !=
              client.factory.journal.end());
  EXPECT_FALSE(GetRestart());
}

// The copy holds the TLS key's password and the developer digest: it is its owner's alone, whatever the
// settings file's own mode, and a link planted in its place leads nowhere.
TEST(StartClientTest, TheSettingsCopyIsPrivateAndReplacesAPlantedLink) {
  ClientFixture client;
  const std::filesystem::path old = client.root.DataFolder() / "Kaleidan.old";
  const std::filesystem::path victim = client.root.Folder() / "victim";
  { std::ofstream(victim) << "not to be overwritten"; }
  std::filesystem::create_symlink(victim, old);
  std::filesystem::permissions(client.root.IniFile(), std::filesystem::perms(0644));
  std::string at_end;
  QTimer poll;
  EndOnceTheDefaultsAreWritten(poll, client.root.IniFile(), at_end);
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), 0);

  struct stat copy {};
  ASSERT_EQ(::lstat(old.c_str(), &copy), 0);
  EXPECT_TRUE(S_ISREG(copy.st_mode));
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  EXPECT_EQ(copy.st_uid, ::geteuid());
  EXPECT_EQ(ReadFile(old), at_end);
  EXPECT_EQ(ReadFile(victim), "not to be overwritten");
}

TEST(StartClientTest, AFatalExitWithRestartIsStoppedByNoCrazy) {
  ClientFixture client;
  TempFolder here;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  std::ofstream(here.path() / "NoCrazy.txt") << "";
  EndSoon(1);
  EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), kFatalExitStatus);
  std::filesystem::current_path(old);
  const auto lines = client.ClientLogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], (client.root.Folder() / "app" / "Kaleidan").string() + " - closed");
  EXPECT_EQ(lines[lines.size() - 2], "NoCrazy.txt detected, restart stopped");
  EXPECT_EQ(lines.back(), "Log closed");
}

// Whoever started the client (a service manager too) tells a fault from an end that was asked for: Exit and a
// signal end with 0; a fatal error during the run, and a fault while a clean end is under way, with a failure's
// status, however the event loop ended.
TEST(StartClientTest, TheStatusTellsAFaultFromAnEndAskedFor) {
  struct Case {
    const char* name;
    std::function<void(StandInParts&)> arrange;
    int status;
    const char* logged;  // a line of the log, or nothing
  };
  const Case cases[] = {
      {"Exit", [](StandInParts&) { EndSoon(0); }, 0, nullptr},
      {"a fatal error of the Dispatcher",
       [](StandInParts& parts) {
         RecreateServersSoon([&parts] { parts.on_make_server = [](int) { throw std::bad_alloc(); }; });
       },
       kFatalExitStatus, "FATAL ERROR, OBJECT: \"Dispatcher\", NAME: \"std::bad_alloc\""},
      {"a server that does not stop while Exit ends the client",
       [](StandInParts& parts) {
         // As the real server's end does when its threads outlive their wait.
         parts.on_server_destroyed = [](int) { FatalExit(1); };
         EndSoon(0);
       },
       kFatalExitStatus, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NoRestartFolder folder;
    ClientFixture client;
    c.arrange(client.parts);
    EXPECT_EQ(StartClient(client.root.Root(), client.Environment(), client.notifier, 1), c.status);
    EXPECT_TRUE(client.notifier.boxes.empty());
    EXPECT_EQ(client.process_ends, 0);
    const auto lines = client.ClientLogLines();
    if (c.logged != nullptr) {
      EXPECT_TRUE(Has(lines, c.logged)) << client.ClientLog();
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Log closed");
  }
}

// After a fatal error the client starts a copy of itself and ends with a failure's status, so a service manager
// that watches it learns of the fault.
TEST(StartClientTest, AfterAFatalErrorTheCopyStartsAndTheRunEndsWithAFailure) {
  ClientFixture client;
  testing::FakePower power;
  GSystem::SetSystemPowerForTesting(&power);
  TempFolder reports;
  const std::filesystem::path report = reports / "report.txt";
  ::setenv("KD_PROBE_REPORT", report.c_str(), 1);
  StartEnvironment environment = client.Environment();
  environment.program = KD_PROCESS_PROBE;
  RecreateServersSoon([&client] { client.parts.on_make_server = [](int) { throw std::bad_alloc(); }; });
  EXPECT_EQ(StartClient(client.root.Root(), std::move(environment), client.notifier, 1), kFatalExitStatus);
  ::unsetenv("KD_PROBE_REPORT");
  GSystem::SetSystemPowerForTesting(nullptr);
  // The copy is not ours to reap; its report is complete once its last line is there.
  testing::ProbeReport started;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started.show.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    started = testing::ReadProbeReport(report);
  }
  EXPECT_EQ(started.show, "minimized");
  EXPECT_EQ(power.cancels, 1);
}

// A Dispatcher still in its turn when the end's 5 s have passed: the process ends there (EndProcessAtOnce, a
// failure's status), without freeing what the Dispatcher still uses.
TEST(StartClientTest, ADispatcherThatDoesNotStopEndsTheProcessThere) {
  ClientFixture client;
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  const auto release = [&] {
    {
      std::lock_guard guard(lock);
      released = true;
    }
    changed.notify_all();
  };
  SetProcessEndForTesting([&] {
    ++client.process_ends;
    release();
  });
  RecreateServersSoon([&] {
    client.parts.on_make_server = [&](int) {
      std::unique_lock guard(lock);
      held = true;
      changed.notify_all();
      // Bounded, so that a fault of the end fails the test instead of holding it.
      changed.wait_for(guard, std::chrono::seconds(120), [&] { return released; });
    };
  });
  // The end starts once the Dispatcher is inside its turn.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    std::lock_guard guard(lock);
    if (!held) return;
    poll.stop();
    FatalExit(0);
  });
  poll.start(10);
  StartClient(client.root.Root(), client.Environment(), client.notifier, 1);
  release();
  EXPECT_EQ(client.process_ends, 1);
  EXPECT_TRUE(Has(client.ClientLogLines(), "Dispatcher did not end within 5000 ms")) << client.ClientLog();
}

}  // namespace
}  // namespace kd
