// The real Kaleidan program in a temporary system root on the offscreen platform.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camsim/tests/emulator_fixture.h"
#include "client/core/gui/tests/program_fixture.h"
#include "client/core/program_registry_key.h"
#include "client/server/tests/test_certificate.h"
#include "client/server/tests/web_reply.h"
#include "client/users/kd_users.h"
#include "client/users/kept_logins.h"
#include "client/users/login_guard.h"
#include "foundation/data_folder.h"
#include "foundation/glog.h"
#include "foundation/start_failure.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/another_account.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/settings_file_bound.h"
#include "platform/namedmutex/named_mutex.h"
#include "platform/root/system_root.h"
#include "settings/tests/settings_test_root.h"
#include "testing/account_groups.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/held_lock.h"
#include "testing/run_program.h"
#include "testing/signal_mask.h"

namespace kd {
namespace {

using testing::ReadFile;
using testing::WaitFor;

class KaleidanProgramTest : public testing::ClientProgramTest {
 protected:
  void WriteIni() {
    std::filesystem::create_directories(Data());
    const std::string setup = std::string(KALEIDAN_SOURCE) + "/scripts/run-setup";
    ASSERT_EQ(testing::WaitForExit(Spawn({setup, Root().string()})), 0);
  }

  // A root shared with the runner's group (02770, the root folder owned by `root_owner`) holding the settings
  // a run of the set-up tool left, every name in it the runner's; the client copied to `bin`, where the runner
  // may run it, with the application folder `app`.
  void MakeSharedRoot(const testing::SystemAccount& runner, uid_t root_owner, const std::filesystem::path& bin,
                      const std::filesystem::path& app) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    testing::CopyProgramsForAccounts({KALEIDAN_PROGRAM}, bin);
    fs::create_directories(app);
    fs::create_directories(runner.home);
    ASSERT_EQ(::chown(runner.home.c_str(), runner.uid, runner.gid), 0);
    fs::create_directory(Root());
    {
      const SystemRoot root = SystemRoot::Open(Root());
      ASSERT_EQ(ForceDataFolder(root), Data().string() + "/");
    }
    WriteIni();
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), runner.uid, runner.gid), 0) << entry.path();
    }
    ASSERT_EQ(::chown(Root().c_str(), root_owner, runner.gid), 0);
    ASSERT_EQ(::chmod(Root().c_str(), 02770), 0);
  }

  pid_t Start(std::vector<std::string> argv) { return Spawn(std::move(argv)); }
  static int Wait(pid_t pid) { return testing::WaitForExit(pid); }
  bool AwaitLog(const std::string& part) const {
    return WaitFor([&] { return Log().find(part) != std::string::npos; });
  }
  // Runs the client until its start line, then ends it as a service manager does: its log, or nothing where
  // it did not start or did not end cleanly (which has failed the test, with what it said).
  std::optional<std::string> StartAndStop() {
    const std::filesystem::path said = folder_ / "said.txt";
    const pid_t client = Spawn({KALEIDAN_PROGRAM}, said);
    const bool started = AwaitLog("started=success");
    EXPECT_TRUE(started) << Log() << ReadFile(said);
    EXPECT_EQ(::kill(client, SIGTERM), 0);
    const int status = Wait(client);
    EXPECT_EQ(status, 0) << ReadFile(said);
    if (!started || status != 0) return std::nullopt;
    return Log();
  }
};

// A reader of the root that locks the guard's byte holds the start out: the refusal names the root, the lock
// and the holder on standard error, which a service manager keeps in its journal, and no log is opened.
TEST_F(KaleidanProgramTest, AGuardHeldByAReaderIsRefusedOnStandardErrorNamingTheHolder) {
  WriteIni();
  const HeldLock held(Root(), HeldLock::Kind::kByteRead, NamedMutex::Offset(kKaleidanVorn));
  ASSERT_EQ(held.Failure(), "");
  const std::filesystem::path said = folder_ / "said.txt";
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartFailed);
  EXPECT_NE(ReadFile(said).find("Kaleidan: named mutex Global\\\\Kaleidan_vorn: the system root " + Root().string() +
                                " is locked by pid " + std::to_string(held.Pid()) + " ("),
            std::string::npos)
      << ReadFile(said);
  EXPECT_EQ(ReadFile(said).find("already started"), std::string::npos) << ReadFile(said);
  EXPECT_FALSE(std::filesystem::exists(Data() / "kdlog.dat"));
}

// Another account's program of the suite (here a Procwarden beside the client, another account's on a root it may
// read) holds the client's guard: the refusal is "Application already started", naming that holder, whose window
// is on no desktop of this account's.
TEST_F(KaleidanProgramTest, AnotherAccountsProgramOfTheSuiteHoldingTheGuardIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hold the guard as another account";
  WriteIni();
  const std::filesystem::path bin = folder_ / "bin";
  testing::CopyProgramsForAccounts({KALEIDAN_PROGRAM}, bin);
  std::filesystem::copy_file("/bin/sleep", bin / "Procwarden");
  for (const std::filesystem::path& folder : {folder_.path(), Root()}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const HeldLock held(Root(), HeldLock::Kind::kByteRead, NamedMutex::Offset(kKaleidanVorn),
                      HeldLock::Account{4301, 4300}, bin / "Procwarden");
  ASSERT_EQ(held.Failure(), "");
  const std::filesystem::path said = folder_ / "said.txt";
  EXPECT_EQ(Wait(Spawn({(bin / "Kaleidan").string()}, said, bin)), kStartFailed);
  EXPECT_EQ(
      testing::CountOf(ReadFile(said), "Kaleidan: Application already started (pid " + std::to_string(held.Pid()) +
                                           ", uid 4301, " + (bin / "Procwarden").string() + ")\n"),
      1)
      << ReadFile(said);
  EXPECT_FALSE(std::filesystem::exists(Data() / "kdlog.dat"));
}

TEST_F(KaleidanProgramTest, StartsRefusesASecondCopyAndEndsOnSigterm) {
  WriteIni();
  const std::filesystem::path first_said = folder_ / "first.txt";
  const pid_t client = Spawn({KALEIDAN_PROGRAM}, first_said);
  ASSERT_TRUE(AwaitLog("started=success")) << Log();
  // The second copy opens no log of its own (the first one's lines go on meanwhile), says why on standard
  // error, naming the first, and fails.
  const std::filesystem::path said = folder_ / "second.txt";
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartFailed);
  EXPECT_NE(ReadFile(said).find("Kaleidan: Application already started (pid " + std::to_string(client) + ", " +
                                OwnerText(::geteuid()) + ", " + std::filesystem::canonical(KALEIDAN_PROGRAM).string() +
                                ")\n"),
            std::string::npos)
      << ReadFile(said);
  const std::string log_after = Log();
  EXPECT_EQ(log_after.find("Log open/created"), log_after.rfind("Log open/created")) << log_after;
  EXPECT_EQ(log_after.find("already started"), std::string::npos) << log_after;
  EXPECT_EQ(::kill(client, 0), 0);

  // The offscreen platform's words on the windows nobody sees are kept out of the journal.
  EXPECT_EQ(ReadFile(first_said).find("This plugin does not support"), std::string::npos) << ReadFile(first_said);

  ASSERT_EQ(::kill(client, SIGTERM), 0);
  // The data folder's guard stays held until the end has written there (the settings saved, the closed line):
  // a copier or a client of a copied root that takes it then has nothing written over it.
  std::string log_when_free;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log_when_free.empty() && std::chrono::steady_clock::now() < deadline) {
    if (NamedMutex::TryCreate(Data(), "the data folder", kDataFolderMutex)) {
      log_when_free = Log();
    } else {
      ::usleep(1000);
    }
  }
  EXPECT_NE(log_when_free.find(" - closed"), std::string::npos) << log_when_free;
  // Its last line too: a client started next writes the same file.
  EXPECT_NE(log_when_free.find(". Log closed"), std::string::npos) << log_when_free;
  EXPECT_EQ(Wait(client), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("External try close"), std::string::npos);
  const auto closed = log.rfind(" - closed");
  ASSERT_NE(closed, std::string::npos) << log;
  // The closed line is the last before the log's own closing line.
  const auto next_line = log.find('\n', closed) + 1;
  EXPECT_NE(log.find("Log closed", next_line), std::string::npos) << log;
  EXPECT_EQ(log.find('\n', next_line) + 1, log.size()) << log;
  // The signal saved the settings before the shut-down copied them; the main window's teardown stores its
  // bounds last, after the copy, so those keys alone may be missing from it.
  std::string saved = ReadFile(Data() / "Kaleidan.ini");
  for (const char* key : {"GImgFrm_height", "GImgFrm_left", "GImgFrm_top", "GImgFrm_width"}) {
    const auto at = saved.find(std::string("\r\n") + key + "=");
    if (at != std::string::npos) saved.erase(at, saved.find("\r\n", at + 2) - at);
  }
  EXPECT_EQ(ReadFile(Data() / "Kaleidan.old"), saved);
  EXPECT_NE(ReadFile(Data() / "Kaleidan.old").find("[system]"), std::string::npos);
}

// Its own lines on standard error ("Kaleidan: …"), without what the window toolkit may add (no XDG_RUNTIME_DIR).
std::vector<std::string> OwnLines(const std::string& said) {
  std::vector<std::string> own;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Kaleidan: ", 0) == 0) own.push_back(line);
  }
  return own;
}

// Settings that are there but refused are a configuration error too, as missing ones are: the start ends with
// EX_CONFIG, which a service manager does not restart, says why in one line on standard error, and never waits on
// the file. Found before the root's guard (a FIFO), that line is all; found by the load, under the guard, the
// client's log has it too.
struct RefusedSettingsCase {
  const char* name;
  enum class Kind { kFifoWithASilentWriter, kTooLarge } kind;
};

void PrintTo(const RefusedSettingsCase& c, std::ostream* out) { *out << c.name; }

class KaleidanRefusedSettingsTest : public KaleidanProgramTest,
                                    public ::testing::WithParamInterface<RefusedSettingsCase> {};

TEST_P(KaleidanRefusedSettingsTest, EndTheStartAsUnconfigured) {
  const std::filesystem::path ini = Data() / "Kaleidan.ini";
  std::optional<HeldFifo> fifo;
  std::string why;
  switch (GetParam().kind) {
    case RefusedSettingsCase::Kind::kFifoWithASilentWriter:
      std::filesystem::create_directories(Data());
      fifo.emplace(ini);
      ASSERT_TRUE(fifo->Held());
      why = FileRefusalText(ini, EINVAL);
      break;
    case RefusedSettingsCase::Kind::kTooLarge:
      WriteIni();
      std::filesystem::resize_file(ini, kLargestSettingsFile + 1);
      why = "the file " + ini.string() + " is refused: it is larger than " + std::string(kLargestSettingsFileText);
      break;
  }
  const std::filesystem::path said = folder_ / "said.txt";
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartUnconfigured) << ReadFile(said);
  EXPECT_EQ(OwnLines(ReadFile(said)), std::vector<std::string>{"Kaleidan: CREATE: " + why}) << ReadFile(said);
  EXPECT_EQ(testing::CountOf(Log(), why), fifo ? 0 : 1) << Log();
  if (fifo) {
    EXPECT_TRUE(std::filesystem::is_fifo(ini));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, KaleidanRefusedSettingsTest,
                         ::testing::Values(RefusedSettingsCase{"FifoWithASilentWriter",
                                                               RefusedSettingsCase::Kind::kFifoWithASilentWriter},
                                           RefusedSettingsCase{"TooLarge", RefusedSettingsCase::Kind::kTooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start without settings while a client holds the root (here a program of that name holding the client's
// guard, as a client of another account's does) ends with EX_CONFIG and says on standard error that the client
// runs, naming it, and no program to run: the set-up tool is refused while a client runs. It writes nothing into
// the data folder, where that client's log is.
TEST_F(KaleidanProgramTest, AStartWithoutSettingsBesideARunningClientSaysItRunsAndWritesNothing) {
  std::filesystem::create_directories(Data());
  const std::string client_log = "1. Log open/created\n2. the running client's line\n";
  WriteBytes(Data() / "kdlog.dat", client_log);
  const std::filesystem::path bin = folder_ / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file("/bin/sleep", bin / "Kaleidan");
  const HeldLock held(Root(), HeldLock::Kind::kByteRead, NamedMutex::Offset(kKaleidanVorn), std::nullopt,
                      bin / "Kaleidan");
  ASSERT_EQ(held.Failure(), "");
  const std::filesystem::path said = folder_ / "said.txt";
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartUnconfigured) << ReadFile(said);
  const std::vector<std::string> lines = OwnLines(ReadFile(said));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(said);
  EXPECT_EQ(
      lines[0].rfind("Kaleidan: CREATE: Application already started (pid " + std::to_string(held.Pid()) + ", ", 0), 0u)
      << lines[0];
  // The whole reason, however long the root's path makes it: the error record cuts its texts at 255 characters,
  // the line does not.
  const std::string end = "); this start cannot use its settings: File: \"" + (Data() / "Kaleidan.ini").string() +
                          "\"  is not present (system root " + Root().string() + "; KALEIDAN_ROOT names another)";
  EXPECT_GT(lines[0].size(), std::string("Kaleidan: CREATE: ").size() + FatalErrorInfo::kTextSize) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(end)) << lines[0];
  EXPECT_EQ(lines[0].find("Camseeder"), std::string::npos) << lines[0];
  EXPECT_EQ(Log(), client_log);
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(Data()), {}),
            std::vector<std::filesystem::path>{Data() / "kdlog.dat"});
}

// A kill is said: the start after a run that ended without its end says so once, naming the last minute each
// camera left on its drive, which the recorder continues. A run that ends as it should leaves nothing to say.
TEST_F(KaleidanProgramTest, AStartAfterAKillSaysSoOnceNamingTheMinutesItContinues) {
  WriteIni();
  // No free-space reserve: on a test machine's fuller disk the keeper would rightly delete the minutes named below.
  testing::ClientProgramTest::WriteIni(ReadFile(Data() / "Kaleidan.ini") + "[storage]\r\n" +
                                       testing::kNoReserveStorage);
  const std::filesystem::path archive = Root() / "C" / "Video Storage" / "3D91B6E27F044C5A8E3B19A6D0F47C25" / "camera";
  for (const char* minute : {"1/2024/03/05/10/08", "1/2024/03/05/10/09", "1/2024/03/06", "2/2024/03/05/09/59"}) {
    std::filesystem::create_directories(archive / minute);
  }
  const std::filesystem::path mark = Data() / "kdrun.dat";
  const auto starts = [&](int count) {
    return WaitFor([&] { return testing::CountOf(Log(), "started=success") >= count; });
  };
  const std::filesystem::path said = folder_ / "said.txt";
  const pid_t killed = Spawn({KALEIDAN_PROGRAM}, said);
  ASSERT_TRUE(starts(1)) << Log() << ReadFile(said);
  struct stat marked {};
  ASSERT_EQ(::lstat(mark.c_str(), &marked), 0);
  EXPECT_EQ(marked.st_mode & 07777, 0600u);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  Wait(killed);
  EXPECT_EQ(testing::CountOf(Log(), "ended without its end"), 0);

  const pid_t after_kill = Spawn({KALEIDAN_PROGRAM}, said);
  ASSERT_TRUE(starts(2)) << Log() << ReadFile(said);
  const std::string log = Log();
  EXPECT_EQ(testing::CountOf(log, "ended without its end"), 1) << log;
  EXPECT_NE(log.find("[Start] The last run (pid " + std::to_string(killed) + ", started "), std::string::npos) << log;
  EXPECT_NE(log.find("; recording continues from the last minutes it left: camera 1 2024-03-05 10:09 (drive C), "
                     "camera 2 2024-03-05 09:59 (drive C)"),
            std::string::npos)
      << log;
  ASSERT_EQ(::kill(after_kill, SIGTERM), 0);
  EXPECT_EQ(Wait(after_kill), 0) << ReadFile(said);
  EXPECT_FALSE(std::filesystem::exists(mark));

  const pid_t after_end = Spawn({KALEIDAN_PROGRAM}, said);
  ASSERT_TRUE(starts(3)) << Log() << ReadFile(said);
  ASSERT_EQ(::kill(after_end, SIGTERM), 0);
  EXPECT_EQ(Wait(after_end), 0) << ReadFile(said);
  EXPECT_EQ(testing::CountOf(Log(), "ended without its end"), 1) << Log();
}

// A first start on a fresh root, before any settings were made: the client ends with EX_CONFIG, so a service
// manager does not start it again and again, and says why in one line on standard error (the journal's), naming
// the program that writes the settings and the root it looked in, so that nobody runs that program on another
// root. It writes nothing into the data folder. It ends at once: no box stays for nobody on the
// offscreen platform (one did for 5 s, with the root's guard held).
TEST_F(KaleidanProgramTest, WithoutSettingsTheStartStopsAtCreateWithStatus78NamingTheRoot) {
  ASSERT_FALSE(std::filesystem::exists(Data()));
  const std::filesystem::path said = folder_ / "said.txt";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartUnconfigured);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string why = "File: \"" + (Data() / "Kaleidan.ini").string() +
                          "\"  is not present, please run \"Camseeder\" to create it and try again (system root " +
                          Root().string() + "; KALEIDAN_ROOT names another)";
  EXPECT_EQ(OwnLines(ReadFile(said)), std::vector<std::string>{"Kaleidan: CREATE: " + why}) << ReadFile(said);
  EXPECT_FALSE(std::filesystem::exists(Data() / "kdlog.dat"));
  // Before the 5 s that box stayed; the start itself takes a small part of that (README, "Installing and
  // running unattended").
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A viewer's knock on a handed port starts the client without settings once: it ends with EX_CONFIG and closes
// what waits, so the socket that the service manager keeps too is quiet again (it would start the client again
// at once, and again), and the viewer is told at once.
TEST_F(KaleidanProgramTest, WithoutSettingsAKnockOnAHandedPortIsClosedAndLeavesTheSocketQuiet) {
  LoopbackListener manager = ListenOnLoopback("127.0.0.1", 0);
  ASSERT_NE(manager.port, 0);
  std::vector<UniqueFd> knocks;
  for (int i = 0; i < 3; ++i) knocks.push_back(ConnectToLoopback(manager.port));
  // The client's copy at descriptor 3, as the service manager hands it: passed through a shell that puts it there
  // and names itself in LISTEN_PID, then becomes the client.
  const UniqueFd passed(::fcntl(manager.fd.get(), F_DUPFD, 10));
  ASSERT_GE(passed.get(), 10);
  const std::string fd = std::to_string(passed.get());
  const std::filesystem::path said = folder_ / "said.txt";
  const pid_t client =
      Spawn({"/bin/bash", "-c", "exec 3<&" + fd + " " + fd + "<&- && export LISTEN_PID=$$ LISTEN_FDS=1 && exec \"$0\"",
             KALEIDAN_PROGRAM},
            said);
  EXPECT_EQ(Wait(client), kStartUnconfigured) << ReadFile(said);
  pollfd waiting{manager.fd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection still waits: the service manager would start it again";
  for (const UniqueFd& knock : knocks)
    EXPECT_TRUE(knock.get() >= 0 && EndedByPeer(knock.get(), std::chrono::seconds(60)));
  // The port stays the service manager's: the next viewer waits for the next start.
  const UniqueFd next = ConnectToLoopback(manager.port);
  EXPECT_GE(next.get(), 0);
}

// Run as root on a root that a group with another account may write, whether its database lists that account
// or knows the group at all, or with a data folder that the registry names inside an account's folder, the
// client ends 1 with one line naming the folder and who may change it, and writes nothing there: no log, no
// settings, no copy.
struct RefusedCase {
  const char* name;
  enum class Kind { kGroupWithAnotherAccount, kGroupNoDatabaseLists, kDataFolderInAMembersFolder } kind;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class KaleidanRunAsRootTest : public KaleidanProgramTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(KaleidanRunAsRootTest, ARootOrDataFolderAnotherAccountCouldChangeEndsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and give folders to other accounts";
  namespace fs = std::filesystem;
  constexpr uid_t kMember = 4301;
  const RefusedCase& c = GetParam();
  WriteIni();
  const fs::path member = folder_ / "member";
  fs::path data = Data();
  std::string said;
  switch (c.kind) {
    case RefusedCase::Kind::kGroupWithAnotherAccount:
    case RefusedCase::Kind::kGroupNoDatabaseLists: {
      const std::optional<gid_t> group = c.kind == RefusedCase::Kind::kGroupNoDatabaseLists
                                             ? std::optional<gid_t>(GroupOfNoAccount())
                                             : GroupWithAnotherAccount();
      ASSERT_TRUE(group) << "no account besides root on this machine";
      ASSERT_EQ(::chown(Root().c_str(), 0, *group), 0);
      ASSERT_EQ(::chmod(Root().c_str(), 02770), 0);
      said = "as root the programs refuse the system root " + Root().string() + ": the group " + GroupText(*group) +
             " may write " + Root().string();
      break;
    }
    case RefusedCase::Kind::kDataFolderInAMembersFolder: {
      // A member keeps the data folder the registry names, with the settings the client would read and write.
      data = member / "Video Application";
      fs::create_directories(data);
      fs::copy_file(Data() / "Kaleidan.ini", data / "Kaleidan.ini");
      ASSERT_EQ(::chown(member.c_str(), kMember, kMember), 0);
      const SystemRoot root = SystemRoot::Open(Root());
      ASSERT_TRUE(root.Registry().WriteString(RegistryRoot::kLocalMachine, SystemRoot::kShellFoldersKey,
                                              SystemRoot::kCommonAppData, member.string()));
      said = "as root the programs refuse the data folder " + data.string() + "/: " + member.string() + " belongs to " +
             OwnerText(kMember);
      break;
    }
  }
  const std::map<std::string, std::string> root_before = FolderSnapshot(Root());
  const std::map<std::string, std::string> member_before = FolderSnapshot(member);
  const fs::path err = folder_ / "said.txt";
  const Termination end = TerminateOnceCaught(Spawn({KALEIDAN_PROGRAM}, err), std::chrono::seconds(120));
  EXPECT_EQ(HowItEnded(end), "exit " + std::to_string(kStartFailed));
  const std::string text = ReadFile(err);
  EXPECT_EQ(testing::CountOf(text, "Kaleidan: "), 1) << text;
  EXPECT_NE(text.find("Kaleidan: FATAL ERROR: START: " + said), std::string::npos) << text;
  EXPECT_EQ(FolderSnapshot(Root()), root_before) << "nothing is written in the root";
  EXPECT_EQ(FolderSnapshot(member), member_before) << "nothing is written in the member's folder";
  EXPECT_FALSE(fs::exists(data / "kdlog.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KaleidanRunAsRootTest,
    ::testing::Values(RefusedCase{"GroupWithAnotherAccount", RefusedCase::Kind::kGroupWithAnotherAccount},
                      RefusedCase{"GroupNoDatabaseLists", RefusedCase::Kind::kGroupNoDatabaseLists},
                      RefusedCase{"DataFolderInAMembersFolder", RefusedCase::Kind::kDataFolderInAMembersFolder}),
    [](const auto& info) { return std::string(info.param.name); });

// Run as root on a root of root's own below /tmp (a sticky folder every account may write), the client starts,
// records nowhere it should not, and holds no drive open: no other account can move root's folder there.
TEST_F(KaleidanProgramTest, AsRootARootOfItsOwnBelowTmpStartsAndHoldsNoDrive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root";
  WriteIni();
  ASSERT_EQ(::chmod(Root().c_str(), 0700), 0);
  const std::optional<std::string> ran = StartAndStop();
  ASSERT_TRUE(ran.has_value());
  const std::string& log = *ran;
  EXPECT_EQ(log.find("is held open"), std::string::npos) << log;
  EXPECT_EQ(log.find("refuse"), std::string::npos) << log;
}

// A FIFO in lens.ini's place, held open by a writer that sends nothing: the door refuses it, the client starts
// without lenses and says so in one line, and leaves the FIFO as it is.
TEST_F(KaleidanProgramTest, AFifoAsTheLensFileStartsTheClientWithoutLensesAndOneLine) {
  WriteIni();
  const std::filesystem::path lens = Data() / "lens.ini";
  std::filesystem::remove(lens);
  const HeldFifo fifo(lens);
  ASSERT_TRUE(fifo.Held());
  const std::optional<std::string> ran = StartAndStop();
  ASSERT_TRUE(ran.has_value());
  const std::string& log = *ran;
  EXPECT_EQ(testing::CountOf(log, "[LensSetup] "), 1) << log;
  EXPECT_EQ(testing::CountOf(log, "[LensSetup] " + FileRefusalText(lens, EINVAL) +
                                      "; the client runs without lenses, and saves none this run"),
            1)
      << log;
  EXPECT_TRUE(std::filesystem::is_fifo(lens));
}

// A root of one account copied with its files' links (cp -al, a backup that takes no room), the copy put in
// the root's place: its registry, settings, locks and log have a second link each, which only that account or
// root could have made. The copy's client starts, refuses nothing and saves its settings at the end; what it
// replaced leaves the first root's files as they were.
TEST_F(KaleidanProgramTest, ARootCopiedWithItsFilesLinksStarts) {
  namespace fs = std::filesystem;
  WriteIni();
  const pid_t first = Start({KALEIDAN_PROGRAM});
  ASSERT_TRUE(AwaitLog("started=success")) << Log();
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  ASSERT_EQ(Wait(first), 0);

  const fs::path backup = folder_ / "backup";
  ASSERT_EQ(RunProgram({"/bin/cp", "-al", Root().string(), (folder_ / "copy").string()}).exit_code, 0);
  fs::rename(Root(), backup);
  fs::rename(folder_ / "copy", Root());
  const std::string settings = ReadFile(Data() / "Kaleidan.ini");
  for (const fs::path& name : {Root() / "registry", Data() / "Kaleidan.ini", Data() / "kdlog.dat"}) {
    ASSERT_EQ(fs::hard_link_count(name), 2u) << name;
  }
  const std::size_t log_before = Log().size();
  const fs::path said = folder_ / "said.txt";
  const pid_t copy = Spawn({KALEIDAN_PROGRAM}, said);
  ASSERT_TRUE(WaitFor([&] { return Log().find("started=success", log_before) != std::string::npos; }))
      << Log() << ReadFile(said);
  ASSERT_EQ(::kill(copy, SIGTERM), 0);
  EXPECT_EQ(Wait(copy), 0) << ReadFile(said);
  const std::string log = Log().substr(log_before);
  EXPECT_EQ(log.find(" is refused: "), std::string::npos) << log;
  EXPECT_EQ(ReadFile(said).find("refused"), std::string::npos) << ReadFile(said);
  EXPECT_EQ(fs::hard_link_count(Data() / "Kaleidan.ini"), 1u)
      << "the settings saved at the end are a file of their own";
  EXPECT_EQ(ReadFile(backup / "ProgramData" / "Video Application" / "Kaleidan.ini"), settings);
}

// A root that root shares with group 4300 (02770), where one account of the group (4301) plants the registry,
// lens.ini, Kaleidan.ini, its lock and Kaleidan.old as links to files only another account of the group (4302)
// may read. The client, started by 4302, refuses each name where it meets it: the registry and the settings
// files end its start (the registry's refusal on standard error, since the log's place comes from the
// registry; the others in kdlog.dat), the lock fails each save with one line in kdlog.dat however often it
// recurs, and the copy at the end replaces its planted name. No byte of the private files reaches a file the
// group can read, and they keep their bytes and modes. (Run as root, the client refuses such a root at once.)
// In a root of root's own (0700) the same links are root's own choice: followed, the client run as root reads
// its settings through them.
TEST_F(KaleidanProgramTest, PlantedSettingsLinksAreRefusedInASharedRootAndFollowedInARootOfOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant names and start the client as accounts of the group";
  namespace fs = std::filesystem;
  constexpr gid_t kGroup = 4300;
  constexpr uid_t kPlanter = 4301;
  const testing::SystemAccount runner{4302, kGroup, 077, folder_ / "home4302"};
  constexpr const char* kToken = "only-its-owner-may-read-";
  const fs::path secrets = runner.home / "secrets";
  const fs::path bin = folder_ / "bin";
  const fs::path app = folder_ / "app";
  const fs::path said = folder_ / "said.txt";
  const std::vector<fs::path> planted = {Root() / "registry", Data() / "lens.ini", Data() / "Kaleidan.ini",
                                         Data() / "Kaleidan.ini.lock", Data() / "Kaleidan.old"};
  const auto secret_of = [&](const fs::path& name) { return secrets / name.filename(); };
  const auto refusal_of = [](const fs::path& name) { return FileRefusalText(name, ELOOP); };
  // The administrator's root and the settings a run of the set-up tool left, the running account's; then the
  // planting account's links.
  const auto make_root = [&](mode_t mode) {
    fs::remove_all(Root());
    fs::create_directory(Root());
    ASSERT_EQ(::chown(Root().c_str(), 0, mode == 02770 ? kGroup : 0), 0);
    ASSERT_EQ(::chmod(Root().c_str(), mode), 0);
    const SystemRoot root = SystemRoot::Open(Root());
    ASSERT_EQ(ForceDataFolder(root), Data().string() + "/");
    WriteIni();
    if (mode != 02770) return;
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), runner.uid, kGroup), 0) << entry.path();
    }
  };
  const auto plant = [&](const std::vector<fs::path>& names) {
    ASSERT_EQ(RunInChildProcess([&] {
                const gid_t groups[] = {kGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kPlanter) != 0) return 1;
                for (const fs::path& name : names) {
                  if ((::unlink(name.c_str()) != 0 && errno != ENOENT) ||
                      ::symlink(secret_of(name).c_str(), name.c_str()) != 0) {
                    return 2;
                  }
                }
                return 0;
              }),
              0)
        << "1: cannot become the account, 2: the account cannot plant a name";
  };
  const auto start = [&] { return Spawn({(bin / "Kaleidan").string()}, said, app, &runner); };
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  testing::CopyProgramsForAccounts({KALEIDAN_PROGRAM}, bin);
  fs::create_directories(app);
  fs::create_directories(secrets);
  for (const fs::path& folder : {runner.home, secrets}) {
    ASSERT_EQ(::chown(folder.c_str(), runner.uid, kGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  }
  for (const fs::path& name : planted) {
    WriteBytes(secret_of(name), "[httpserver]\r\nssl_pwd=" + std::string(kToken) + name.filename().string() + "\r\n");
    ASSERT_EQ(::chown(secret_of(name).c_str(), runner.uid, kGroup), 0);
    ASSERT_EQ(::chmod(secret_of(name).c_str(), 0600), 0);
  }

  // Each name that ends the start, alone; then lens.ini, which the start passes over, the lock and the copy,
  // which a run meets at every save and at its end.
  // The refused registry fails the start; the refused settings end it as unconfigured, as missing ones do.
  for (const fs::path& name : {planted[0], planted[2]}) {
    SCOPED_TRACE(name.filename().string());
    make_root(02770);
    plant({name});
    fs::remove(said);
    if (name == planted[0]) {
      const Termination end = TerminateOnceCaught(start(), std::chrono::seconds(60));
      EXPECT_EQ(HowItEnded(end), "exit " + std::to_string(kStartFailed));
    } else {
      EXPECT_EQ(Wait(start()), kStartUnconfigured) << ReadFile(said);
    }
    // Either is said on standard error; the unconfigured start writes nothing into the data folder.
    EXPECT_NE(ReadFile(said).find(refusal_of(name)), std::string::npos) << ReadFile(said);
  }
  make_root(02770);
  plant({planted[1], planted[3], planted[4]});
  const pid_t client = start();
  ASSERT_TRUE(AwaitLog("started=success")) << Log() << ReadFile(said);
  ASSERT_EQ(::kill(client, SIGTERM), 0);
  EXPECT_EQ(Wait(client), 0);
  const std::string log = Log();
  EXPECT_EQ(testing::CountOf(log, refusal_of(planted[1])), 1) << log;
  EXPECT_EQ(testing::CountOf(log, "without lenses"), 1) << log;
  EXPECT_TRUE(fs::is_symlink(planted[1])) << "lens.ini was left as it is";
  EXPECT_EQ(testing::CountOf(log, refusal_of(planted[3])), 1) << log;
  EXPECT_EQ(ReadFile(planted[4]), ReadFile(Data() / "Kaleidan.ini")) << "the copy replaced the planted name";

  // Nothing the group may read holds a private byte; the private files are as they were.
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    const bool group_reads = info.st_gid == kGroup && (info.st_mode & S_IRGRP) != 0;
    if (!S_ISREG(info.st_mode) || !(group_reads || (info.st_mode & S_IROTH) != 0)) continue;
    EXPECT_EQ(ReadFile(entry.path()).find(kToken), std::string::npos) << entry.path();
  }
  for (const fs::path& name : planted) {
    EXPECT_EQ(ReadFile(secret_of(name)),
              "[httpserver]\r\nssl_pwd=" + std::string(kToken) + name.filename().string() + "\r\n");
    EXPECT_EQ(fs::status(secret_of(name)).permissions(), fs::perms(0600)) << name;
  }

  // Root's own root: its links lead to root's own files elsewhere, and the client reads through them.
  make_root(0700);
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directory(elsewhere);
  WriteBytes(Data() / "Kaleidan.ini", ReadFile(Data() / "Kaleidan.ini") + "[linked]\r\nmarker=followed\r\n");
  for (const fs::path& name : {planted[0], planted[2]}) {
    fs::rename(name, elsewhere / name.filename());
    fs::create_symlink(elsewhere / name.filename(), name);
  }
  for (const fs::path& name : {planted[1], planted[3], planted[4]})
    fs::create_symlink(elsewhere / name.filename(), name);
  const std::optional<std::string> ran = StartAndStop();
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->find(" is refused: "), std::string::npos) << *ran;
  EXPECT_NE(ReadFile(Data() / "Kaleidan.ini").find("marker=followed"), std::string::npos);
}

// Settings that another account of the group keeps to itself (0600): the client cannot read them, and no restart
// would change that, so the start ends as unconfigured, naming the file and why on standard error alone.
TEST_F(KaleidanProgramTest, SettingsAnotherAccountKeepsToItselfEndTheStartAsUnconfigured) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start the client as an account of a group";
  namespace fs = std::filesystem;
  constexpr gid_t kGroup = 4300;
  constexpr uid_t kOwner = 4301;
  const testing::SystemAccount runner{4302, kGroup, 007, folder_ / "home4302"};
  const fs::path bin = folder_ / "bin";
  const fs::path app = folder_ / "app";
  MakeSharedRoot(runner, runner.uid, bin, app);
  if (HasFatalFailure()) return;
  const fs::path ini = Data() / "Kaleidan.ini";
  ASSERT_EQ(::chown(ini.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
  const fs::path said = folder_ / "said.txt";
  EXPECT_EQ(Wait(Spawn({(bin / "Kaleidan").string()}, said, app, &runner)), kStartUnconfigured) << ReadFile(said);
  const std::string why = FileRefusalText(ini, EACCES);
  EXPECT_EQ(OwnLines(ReadFile(said)), std::vector<std::string>{"Kaleidan: CREATE: " + why}) << ReadFile(said);
  EXPECT_EQ(Log().find(why), std::string::npos) << "written without the data folder's guard: " << Log();
}

// A root shared with a group (02770) copied with its files' links (cp -al) while its client is stopped: the
// original's next start refuses the registry's lock, which now has a second link, on standard error with what
// made it and how to mend it, and writes nothing into the data folder. Once the copy is removed, as the line
// says, the original starts again and records where it did.
TEST_F(KaleidanProgramTest, AHardLinkedCopyOfASharedRootIsNamedAtTheOriginalsRestartUntilRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start the client as an account of a group";
  namespace fs = std::filesystem;
  constexpr gid_t kGroup = 4300;
  const testing::SystemAccount runner{4302, kGroup, 007, folder_ / "home4302"};
  const fs::path bin = folder_ / "bin";
  const fs::path app = folder_ / "app";
  const fs::path said = folder_ / "said.txt";
  MakeSharedRoot(runner, 0, bin, app);
  if (HasFatalFailure()) return;
  const auto start = [&] { return Spawn({(bin / "Kaleidan").string()}, said, app, &runner); };
  const pid_t first = start();
  ASSERT_TRUE(AwaitLog("started=success")) << Log() << ReadFile(said);
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  ASSERT_EQ(Wait(first), 0) << ReadFile(said);

  const fs::path copy = folder_ / "copy";
  ASSERT_EQ(RunProgram({"/bin/cp", "-al", Root().string(), copy.string()}).exit_code, 0);
  ASSERT_EQ(fs::hard_link_count(Root() / "registry.lock"), 2u);
  const std::string log_before = Log();
  fs::remove(said);
  const Termination end = TerminateOnceCaught(start(), std::chrono::seconds(60));
  EXPECT_EQ(HowItEnded(end), "exit " + std::to_string(kStartFailed));
  EXPECT_NE(ReadFile(said).find(" is refused: it has more than one link: a hard-linked copy (made with cp -al) "
                                "shares it"),
            std::string::npos)
      << ReadFile(said);
  EXPECT_EQ(Log(), log_before) << "nothing written into the data folder";

  fs::remove_all(copy);
  const std::size_t log_size = Log().size();
  const pid_t again = start();
  ASSERT_TRUE(WaitFor([&] { return Log().find("started=success", log_size) != std::string::npos; }))
      << Log() << ReadFile(said);
  ASSERT_EQ(::kill(again, SIGTERM), 0);
  EXPECT_EQ(Wait(again), 0) << ReadFile(said);
  EXPECT_EQ(Log().find(" is refused: ", log_size), std::string::npos) << Log();
}

// A guesser's refused logins outlast the client: 7 wrong passwords on the page's login, the client ended as a
// service manager ends it right after the last answer, and started again on the same root. Its next 3 refusals
// make the 10 that block the source, so the fourth guess and then the right password are refused unchecked,
// where a count begun afresh would have checked both and let the right password in.
TEST_F(KaleidanProgramTest, RefusedLoginsOutlastARestartAndBlockTheSource) {
  namespace fs = std::filesystem;
  constexpr const char* kKeyPassword = "key-Pw-7";
  constexpr const char* kPassword = "Remote-pw-9";
  constexpr int kBefore = 7;
  constexpr int kAfter = LoginGuard::kChecks - kBefore;
  static_assert(kBefore < LoginGuard::kChecks && kAfter + 1 < LoginGuard::kChecks, "neither run alone blocks");
  const std::uint16_t port = FreeLoopbackPort();
  const std::uint16_t tls_port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  ASSERT_NE(tls_port, 0);
  const fs::path app = folder_ / "app";
  WriteTestCertificates(app / "cert", kKeyPassword);
  // Cameras at this process's emulator addresses, where no emulator runs.
  std::string ini = "[common]\r\ncameras=1\r\n[camera1]\r\nip=" + camsim::TestAddress(1) + "\r\nmodel=4\r\n";
  ini += std::string("[storage]\r\n") + testing::kNoReserveStorage;
  ini += "[httpserver]\r\nenabled=1\r\nhttp_port=" + std::to_string(port) + "\r\nssl_port=" + std::to_string(tls_port) +
         "\r\nssl_pwd=" + kKeyPassword + "\r\n";
  testing::ClientProgramTest::WriteIni(ini);
  {
    SystemRoot root = SystemRoot::Open(Root());
    KDUsers(root.Registry(), GetProgramRegistryKey() + "Kaleidan").SaveUser(AuthInfo("u", kPassword, 1), false);
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // A login from a loopback address, which the guard counts as one source, "this PC"; status 0 when no answer came.
  const auto login = [&](const std::string& password) {
    const std::string body = "name=u&password=" + password;
    TestClient::Options options;
    options.timeout = std::chrono::seconds(60);
    TestClient client(port, options);
    client.Send("POST /api/login HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    return ReadWebReply(client).value_or(WebReply{});
  };
  const fs::path said = folder_ / "client.log";
  const auto serving = [&] { return WaitFor([&] { return ConnectToLoopback(port).get() >= 0; }); };
  // Ends the client as a service manager stops it; true when it ended cleanly.
  const auto stop = [&] {
    const pid_t client = std::exchange(client_, -1);
    return ::kill(client, SIGTERM) == 0 && Wait(client) == 0;
  };
  const fs::path kept = Data() / "kdlogins.dat";

  StartClient(KALEIDAN_PROGRAM, app);
  ASSERT_TRUE(serving()) << Log() << ReadFile(said);
  for (int i = 0; i < kBefore; ++i) {
    const WebReply reply = login("Wr0ng-pw");
    ASSERT_EQ(reply.status, 401) << i << " " << reply.body;
    EXPECT_EQ(reply.body, "{\"error\":\"refused\"}");
  }
  // At once, as a service manager's stop may come: the count is not lost for being written after the answer.
  ASSERT_TRUE(stop()) << ReadFile(said);
  const std::vector<KeptSource> sources = ParseKeptLogins(ReadFile(kept));
  ASSERT_EQ(sources.size(), 1u) << ReadFile(kept);
  EXPECT_EQ(sources[0].source, LoginGuard::kThisPc);
  EXPECT_FALSE(sources[0].blocked);
  EXPECT_EQ(sources[0].refusals.size(), static_cast<std::size_t>(kBefore)) << ReadFile(kept);

  StartClient(KALEIDAN_PROGRAM, app);
  ASSERT_TRUE(serving()) << Log() << ReadFile(said);
  for (int i = 0; i < kAfter; ++i) {
    const WebReply reply = login("Wr0ng-pw");
    ASSERT_EQ(reply.status, 401) << i << " " << reply.body;
  }
  const WebReply guess = login("Wr0ng-pw");
  EXPECT_EQ(guess.status, 429) << guess.body;
  EXPECT_EQ(guess.body, "{\"error\":\"blocked\"}");
  const WebReply right = login(kPassword);
  EXPECT_EQ(right.status, 429) << "the right password, refused unchecked: " << right.body;
  EXPECT_EQ(right.body, "{\"error\":\"blocked\"}");
  EXPECT_EQ(right.SessionCookie(), "");
  ASSERT_TRUE(stop()) << ReadFile(said);
  // The block is kept too, for the start after this one.
  const std::vector<KeptSource> blocked = ParseKeptLogins(ReadFile(kept));
  ASSERT_EQ(blocked.size(), 1u) << ReadFile(kept);
  EXPECT_TRUE(blocked[0].blocked) << ReadFile(kept);
}

}  // namespace
}  // namespace kd
