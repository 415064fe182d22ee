/*
 * Checks starting a program and scheduling or cancelling a machine restart, using real child
 * processes. The first test starts a probe that writes what it saw to a report file, waits for it
 * to end and compares the report. The shutdown tests install a ShutdownCommand that points at a
 * shell script, so a run leaves a line in a log instead of restarting the machine, and then
 * compare that log with the texts passed to the error hook. The environment, the hook and the
 * installed power object are shared by the whole process, so tests reset them when done.
 */
#include "foundation/real_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/power/system_power.h"
#include "platform/process/tests/probe/probe_report.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Must be called from inside a running test, because current_test_info() is null elsewhere. The
// process id keeps parallel runs apart; removing the folder first matters because ids are reused
// and a killed run leaves its files behind.
fs::path TestFolder(const char* kind) {
  const fs::path folder = fs::temp_directory_path() / (std::string(kind) + std::to_string(getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(StartProcessTest, StartsTheProgramAloneInTheGivenFolder) {
  const fs::path folder = TestFolder("kd_start_");
  const fs::path report = folder / "report.txt";
  // The probe learns its report path through the environment it inherits, since the test also
  // expects it to receive no arguments. Both variables must therefore be set before the start.
  setenv("KD_PROBE_REPORT", report.c_str(), 1);
  setenv("KD_PROBE_MARK", "from the client", 1);
  // Gives the child something to inherit; without an extra open descriptor the check on
  // seen.descriptors could pass trivially.
  const int leaked = open(folder.c_str(), O_RDONLY | O_DIRECTORY);  // no close-on-exec

  // The client passes its own folder with a trailing separator.
  const std::unique_ptr<GSystemProcessInfo> info = GSystem::StartProcess(testing::ProbePath(), folder.string() + "/");
  close(leaked);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->started);
  EXPECT_GT(info->process_id, 0);
  EXPECT_EQ(info->thread_id, info->process_id);
  int status = 0;
  // Waiting comes before reading the report, which may be incomplete until the probe has exited.
  // It also works only for a direct child of this process.
  ASSERT_EQ(waitpid(info->process_id, &status, 0), info->process_id);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const testing::ProbeReport seen = testing::ReadProbeReport(report);
  ASSERT_TRUE(seen.found);
  EXPECT_TRUE(seen.arguments.empty());
  // The temporary folder may be reached through a symbolic link, so the expected path is resolved
  // before comparing.
  EXPECT_EQ(fs::path(seen.folder), fs::canonical(folder));
  EXPECT_EQ(seen.mark, "from the client");
  for (int fd : seen.descriptors) EXPECT_LE(fd, 2) << "descriptor " << fd << " was inherited";

  // A program that cannot be started gives a null result, not an info object with started set to
  // false.
  EXPECT_EQ(GSystem::StartProcess((folder / "missing").string(), folder.string()), nullptr);
  unsetenv("KD_PROBE_REPORT");
  unsetenv("KD_PROBE_MARK");
  fs::remove_all(folder);
}

// Kept at namespace scope because the hook receives only the text and has no object to store it
// in.
Lines hook_texts;
void RecordHook(const char* text) { hook_texts.emplace_back(text); }

// The real power layer over a recording script, installed as the machine.
class ShutdownSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TestFolder("kd_gsystem_");
    WriteScript(0);
    hook_texts.clear();
    GSystem::SetErrorHook(RecordHook);
  }
  void TearDown() override {
    GSystem::SetSystemPowerForTesting(nullptr);
    GSystem::SetErrorHook(nullptr);
    fs::remove_all(folder_);
  }

  // Each run appends one line with a space after every argument, which is why the expected strings
  // end in a space: the argument -c is logged as "-c ". Calling this again replaces the script, so
  // a test can switch to a failing exit code.
  void WriteScript(int exit_code) {
    std::ofstream(folder_ / "shutdown") << "#!/bin/sh\nprintf '%s ' \"$@\" >> '" << record().string() << "'\n"
                                        << "echo >> '" << record().string() << "'\nexit " << exit_code << "\n";
    // A newly written file is not executable. The temporary stream above is already closed here,
    // so the script can be run at once.
    fs::permissions(folder_ / "shutdown", fs::perms::owner_all);
  }
  // GSystem gets a raw pointer while the fixture keeps ownership; TearDown resets that pointer
  // before power_ is destroyed.
  void Install(bool privileged) {
    power_ = std::make_unique<ShutdownCommand>(folder_ / "shutdown", [privileged] { return privileged; });
    GSystem::SetSystemPowerForTesting(power_.get());
  }
  Lines Calls() const {
    Lines lines;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path record() const { return folder_ / "calls.txt"; }

  fs::path folder_;
  std::unique_ptr<ShutdownCommand> power_;
};

TEST_F(ShutdownSystemTest, ScheduledAndCancelledRestartsReportNothing) {
  Install(true);
  EXPECT_TRUE(GSystem::ShutdownSystem(120, "unknown"));
  EXPECT_TRUE(GSystem::AbortShutdownSystem());
  EXPECT_EQ(Calls(), (Lines{"-r +2 -- unknown ", "-c "}));
  EXPECT_TRUE(hook_texts.empty());
}

TEST_F(ShutdownSystemTest, ARefusedCommandReportsTheFailedCall) {
  WriteScript(1);
  Install(true);
  // The delay is passed on in whole minutes, rounded up: 61 seconds becomes +2, just as 120 does.
  EXPECT_FALSE(GSystem::ShutdownSystem(61, "external_shutdown"));
  EXPECT_FALSE(GSystem::AbortShutdownSystem());
  EXPECT_EQ(Calls(), (Lines{"-r +2 -- external_shutdown ", "-c "}));
  EXPECT_EQ(hook_texts, (Lines{"InitiateSystemShutdown failed.", "AbortSystemShutdown failed."}));
}

TEST_F(ShutdownSystemTest, WithoutPrivilegeNothingRunsAndBothStepsAreReported) {
  Install(false);
  EXPECT_FALSE(GSystem::ShutdownSystem(120, "unknown"));
  EXPECT_FALSE(GSystem::AbortShutdownSystem());
  // The script creates the log on its first run, so a missing file proves that no command was
  // started.
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(hook_texts, (Lines{"AdjustTokenPrivileges enable failed.", "InitiateSystemShutdown failed.",
                               "AdjustTokenPrivileges enable failed.", "AbortSystemShutdown failed."}));
}

TEST_F(ShutdownSystemTest, WithoutAHookFailuresGoNowhere) {
  GSystem::SetErrorHook(nullptr);
  Install(false);
  EXPECT_FALSE(GSystem::ShutdownSystem(120, "unknown"));
  GSystem::ReportError("not recorded");
  EXPECT_TRUE(hook_texts.empty());
}

}  // namespace
}  // namespace kd
