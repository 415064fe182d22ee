// The real Kaleidan program in a temporary system root on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/core/gui/tests/program_fixture.h"
#include "foundation/start_failure.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"
#include "testing/account_groups.h"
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

  pid_t Start(std::vector<std::string> argv) { return Spawn(std::move(argv)); }
  static int Wait(pid_t pid) { return testing::WaitForExit(pid); }
  bool AwaitLog(const std::string& part) const {
    return WaitFor([&] { return Log().find(part) != std::string::npos; });
  }
};

TEST_F(KaleidanProgramTest, StartsRefusesASecondCopyAndEndsOnSigterm) {
  WriteIni();
  const pid_t client = Start({KALEIDAN_PROGRAM});
  ASSERT_TRUE(AwaitLog("started=success")) << Log();
  // The second copy opens no log of its own (the first one's lines go on meanwhile), says why on standard
  // error and fails.
  const std::filesystem::path said = folder_ / "second.txt";
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartFailed);
  EXPECT_NE(ReadFile(said).find("Kaleidan: Application already started\n"), std::string::npos) << ReadFile(said);
  const std::string log_after = Log();
  EXPECT_EQ(log_after.find("Log open/created"), log_after.rfind("Log open/created")) << log_after;
  EXPECT_EQ(log_after.find("already started"), std::string::npos) << log_after;
  EXPECT_EQ(::kill(client, 0), 0);

  ASSERT_EQ(::kill(client, SIGTERM), 0);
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

// A FIFO in the settings file's place, with a writer that sends nothing, is refused like any file that is not
// a regular one: the start never waits on it, fails, and SIGTERM ends its box.
TEST_F(KaleidanProgramTest, AFifoAsTheSettingsFileIsRefusedAndSigtermEndsTheStartAsExit) {
  std::filesystem::create_directories(Data());
  const HeldFifo fifo(Data() / "Kaleidan.ini");
  ASSERT_TRUE(fifo.Held());
  const Termination end = TerminateOnceCaught(Start({KALEIDAN_PROGRAM}), std::chrono::seconds(60));
  EXPECT_EQ(HowItEnded(end), "exit " + std::to_string(kStartFailed)) << Log();
}

TEST_F(KaleidanProgramTest, WithoutSettingsTheStartStopsAtCreate) {
  std::filesystem::create_directories(Data());
  const std::filesystem::path said = folder_ / "said.txt";
  EXPECT_EQ(Wait(Spawn({KALEIDAN_PROGRAM}, said)), kStartFailed);
  EXPECT_NE(ReadFile(said).find("Kaleidan: CREATE: "), std::string::npos) << ReadFile(said);
  const std::string log = Log();
  EXPECT_NE(log.find("CREATE"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(Data() / "Kaleidan.old"));
}

// A root made for the client in a folder of another account (as an installer would) is used as it is.
TEST_F(KaleidanProgramTest, ARootWhoseParentAnotherAccountOwnsStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  WriteIni();
  ASSERT_EQ(::chown(Root().parent_path().c_str(), 65534, 65534), 0);
  const std::filesystem::path said = folder_ / "said.txt";
  const pid_t client = Spawn({KALEIDAN_PROGRAM}, said);
  ASSERT_TRUE(AwaitLog("started=success")) << Log() << ReadFile(said);
  ASSERT_EQ(::kill(client, SIGTERM), 0);
  EXPECT_EQ(Wait(client), 0) << ReadFile(said);
}

// Run as root on a root or drive folder that another account may write, the client says so once in its log at
// each start, naming the folder.
struct RootCase {
  const char* name;
  enum class Kind { kRootOfUid4242, kSharedRootOfAGroup, kRootOfItsOwn, kDriveOfUid1000 } kind;
  // The folders said: the root, drive C (inside it) and drive D (outside it).
  bool root;
  bool drive_c;
  bool drive_d;
};

void PrintTo(const RootCase& c, std::ostream* out) { *out << c.name; }

class KaleidanRunAsRootTest : public KaleidanProgramTest, public ::testing::WithParamInterface<RootCase> {
 protected:
  // The `start`th start up to the console, and its end by SIGTERM.
  void StartAndEnd(int start) {
    const std::filesystem::path said = folder_ / "said.txt";
    const pid_t client = Spawn({KALEIDAN_PROGRAM}, said);
    ASSERT_TRUE(WaitFor([&] { return testing::CountOf(Log(), "started=success") == start; }))
        << Log() << ReadFile(said);
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(Wait(client), 0) << ReadFile(said);
  }
};

TEST_P(KaleidanRunAsRootTest, SaysOnceAStartWhichFolderAnotherAccountMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as root and give folders to other accounts";
  const RootCase& c = GetParam();
  WriteIni();
  const std::filesystem::path drive = folder_ / "drive";
  switch (c.kind) {
    case RootCase::Kind::kRootOfUid4242:
      ASSERT_EQ(::chown(Root().c_str(), 4242, 4242), 0);
      break;
    case RootCase::Kind::kSharedRootOfAGroup: {
      // Drive C, made in it at the first start, is the group's too.
      const std::optional<gid_t> shared = GroupWithAnotherAccount();
      ASSERT_TRUE(shared) << "no account besides root on this machine";
      ASSERT_EQ(::chown(Root().c_str(), 0, *shared), 0);
      ASSERT_EQ(::chmod(Root().c_str(), 02770), 0);
      break;
    }
    case RootCase::Kind::kRootOfItsOwn:
      ASSERT_EQ(::chmod(Root().c_str(), 0700), 0);
      break;
    case RootCase::Kind::kDriveOfUid1000: {
      std::filesystem::create_directory(drive);
      ASSERT_EQ(::chown(drive.c_str(), 1000, 1000), 0);
      const SystemRoot root = SystemRoot::Open(Root());
      ASSERT_TRUE(DriveTable(root.Registry()).SetFolder('D', drive));
      break;
    }
  }
  std::vector<std::string> lines;
  const auto expect = [&lines](bool said, const std::string& what, const std::filesystem::path& folder) {
    if (said) lines.push_back("Running as root on " + what + folder.string() + ", which other accounts may write");
  };
  expect(c.root, "the system root ", Root());
  expect(c.drive_c, "drive C: ", Root() / "C");
  expect(c.drive_d, "drive D: ", drive);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    StartAndEnd(start);
    const std::string log = Log();
    for (const std::string& line : lines) EXPECT_EQ(testing::CountOf(log, line), start) << line << "\n" << log;
    EXPECT_EQ(testing::CountOf(log, "Running as root on "), start * static_cast<int>(lines.size())) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KaleidanRunAsRootTest,
    ::testing::Values(RootCase{"RootOfUid4242", RootCase::Kind::kRootOfUid4242, true, false, false},
                      RootCase{"SharedRootOfAGroup", RootCase::Kind::kSharedRootOfAGroup, true, true, false},
                      RootCase{"RootOfItsOwn", RootCase::Kind::kRootOfItsOwn, false, false, false},
                      RootCase{"DriveOfUid1000", RootCase::Kind::kDriveOfUid1000, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd
