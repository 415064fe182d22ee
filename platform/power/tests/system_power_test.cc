/*
 * Checks the delay rounding, the exact arguments passed to the shutdown command and the refusal to
 * run it without privilege. The fixture puts a shell script in the command's place, which appends
 * its arguments to a file that the tests read back. No test names the default program, so the
 * machine is never asked to restart.
 */
#include "platform/power/system_power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kd {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Stands in for the shutdown command: records every call's arguments, one a line after a "call" line.
class RecordingShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test runs in parallel processes out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("kd_power_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The unprivileged child must be able to record, so that "not run" is not mistaken for "could not write".
    fs::permissions(folder_, fs::perms::all);
    WriteScript(0);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void WriteScript(int exit_code) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // anything runs it. It appends, so calls pile up in order, and "$@" keeps an argument with
    // spaces on one line.
    std::ofstream(script()) << "#!/bin/sh\necho call >> '" << record().string() << "'\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << record().string() << "'\n"
                            << "exit " << exit_code << "\n";
    // A newly written file is not executable, and the unprivileged child has to run it too.
    fs::permissions(script(), fs::perms::all);
  }

  Lines Recorded() const {
    Lines lines;
    // When nothing was recorded the file does not exist, the stream fails to open and the result
    // is empty.
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path script() const { return folder_ / "shutdown"; }
  fs::path record() const { return folder_ / "calls.txt"; }

  fs::path folder_;
};

TEST(ShutdownDelay, IsRoundedUpToWholeMinutes) {
  const struct {
    int seconds;
    const char* argument;
  } cases[] = {{120, "+2"}, {61, "+2"}, {60, "+1"}, {1, "+1"}, {0, "now"}, {-5, "now"}, {INT_MAX, "+35791395"}};
  for (const auto& c : cases) EXPECT_EQ(ShutdownCommand::DelayArgument(c.seconds), c.argument) << c.seconds;
}

TEST_F(RecordingShutdown, SchedulesAndCancelsWithFixedArguments) {
  ShutdownCommand power(script(), [] { return true; });
  EXPECT_TRUE(power.ScheduleReboot(120, "unknown"));
  // A shell would split this text at the semicolon, and an option parser would take its start for
  // a flag. It has to arrive as one argument after "--".
  EXPECT_TRUE(power.ScheduleReboot(61, "-h now; reboot"));
  EXPECT_TRUE(power.ScheduleReboot(0, "external_shutdown"));
  EXPECT_TRUE(power.CancelReboot());
  EXPECT_EQ(Recorded(), (Lines{"call", "-r", "+2", "--", "unknown",             //
                               "call", "-r", "+2", "--", "-h now; reboot",      //
                               "call", "-r", "now", "--", "external_shutdown",  //
                               "call", "-c"}));
}

TEST_F(RecordingShutdown, ACommandThatFailsOrIsMissingIsRefused) {
  WriteScript(1);
  ShutdownCommand failing(script(), [] { return true; });
  EXPECT_FALSE(failing.ScheduleReboot(120, "unknown"));
  EXPECT_FALSE(failing.CancelReboot());
  // Both calls reached the script despite its failure: five lines for the restart ("call", "-r",
  // "+2", "--", "unknown") and two for the cancel ("call", "-c").
  EXPECT_EQ(Recorded().size(), 7u);

  ShutdownCommand missing(folder_ / "absent", [] { return true; });
  EXPECT_FALSE(missing.ScheduleReboot(120, "unknown"));
  EXPECT_FALSE(missing.CancelReboot());
}

TEST_F(RecordingShutdown, NothingRunsWithoutPrivilege) {
  ShutdownCommand power(script(), [] { return false; });
  EXPECT_FALSE(power.HasPrivilege());
  EXPECT_FALSE(power.ScheduleReboot(120, "unknown"));
  EXPECT_FALSE(power.CancelReboot());
  // The script creates this file with its first command, so its absence shows that the script
  // never started.
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(RecordingShutdown, AnUnprivilegedProcessHasNoPrivilegeAndRunsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged uid";
  EXPECT_TRUE(ProcessMayRestartMachine());
  // The uid is dropped in a child because the test process could not become root again for the
  // tests after it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since the process may no longer change it once it has given up uid 0.
    // Each exit code marks the step that failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    ShutdownCommand power(script());  // the real probe
    if (power.HasPrivilege()) _exit(11);
    if (power.ScheduleReboot(120, "unknown") || power.CancelReboot()) _exit(12);
    // _exit leaves without running the fixture's teardown or the test framework's reporting a
    // second time in the child.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace kd
