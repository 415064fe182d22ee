/*
 * Runs the probe through Spawn and RunAndWait and compares its report with what the caller handed
 * over. SetUp puts the report's path and a mark in this process's environment, from which the
 * probe inherits them. After Spawn a test reaps the child before it reads the report, as the probe
 * may still be writing until then; RunAndWait has already waited.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process/tests/probe/probe_report.h"

namespace kd {
namespace {

namespace fs = std::filesystem;
using testing::ProbePath;
using testing::ReadProbeReport;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes running side by side apart; what an
    // earlier process with the same id left behind is removed first.
    folder_ = fs::temp_directory_path() / ("kd_process_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "work");
    report_ = folder_ / "report.txt";
    setenv("KD_PROBE_REPORT", report_.c_str(), 1);
    setenv("KD_PROBE_MARK", "inherited", 1);
    unsetenv("KD_PROBE_EXIT");
  }
  void TearDown() override {
    unsetenv("KD_PROBE_REPORT");
    unsetenv("KD_PROBE_MARK");
    unsetenv("KD_PROBE_EXIT");
    fs::remove_all(folder_);
  }

  // Gives -1 for a child ended by a signal, a value no exit code (0 to 255) can take.
  static int Reap(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path folder_;
  fs::path report_;
};

TEST_F(ProcessTest, SpawnGivesNoArgumentsTheFolderTheEnvironmentAndNoExtraDescriptor) {
  // Opened without close-on-exec: a plain fork and exec would hand it to the child.
  const int leaked = open(report_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  // At 2 or below, the leak would pass the check on the report's descriptors unnoticed.
  ASSERT_GT(leaked, 2);
  const std::optional<pid_t> pid = Spawn(ProbePath(), folder_ / "work/");
  close(leaked);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(Reap(*pid), 0);

  const testing::ProbeReport report = ReadProbeReport(report_);
  ASSERT_TRUE(report.found);
  EXPECT_TRUE(report.arguments.empty());
  // The probe reports what getcwd gives, a path without links or a trailing slash, so the expected
  // folder is made canonical too.
  EXPECT_EQ(fs::path(report.folder), fs::canonical(folder_ / "work"));
  EXPECT_EQ(report.mark, "inherited");
  for (int fd : report.descriptors) EXPECT_LE(fd, 2) << "descriptor " << fd << " was inherited";
}

TEST_F(ProcessTest, SpawnSetsTheGivenEnvironmentEntriesOverTheInheritedOnes) {
  // SetUp already set the mark to "inherited", so reading "given" shows that the entry took the
  // old one's place.
  const std::optional<pid_t> pid = Spawn(ProbePath(), folder_, {"KD_PROBE_MARK=given", "KALEIDAN_SHOW=minimized"});
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(Reap(*pid), 0);
  const testing::ProbeReport report = ReadProbeReport(report_);
  ASSERT_TRUE(report.found);
  EXPECT_EQ(report.mark, "given");
  EXPECT_EQ(report.show, "minimized");
}

TEST_F(ProcessTest, SpawnFailsForAMissingProgramOrFolder) {
  EXPECT_FALSE(Spawn(folder_ / "no-such-program", folder_).has_value());
  EXPECT_FALSE(Spawn(ProbePath(), folder_ / "no-such-folder").has_value());
  // The second call names a real probe, which would have written the report had it started in
  // spite of the missing folder.
  EXPECT_FALSE(fs::exists(report_));
}

TEST_F(ProcessTest, RunAndWaitPassesEachArgumentUnchangedAndReturnsTheExitStatus) {
  setenv("KD_PROBE_EXIT", "7", 1);
  // A shell would split the last argument at its blanks and act on the semicolon and the $(...).
  // The first element is the program itself, so five elements give four reported arguments.
  const std::optional<int> status = RunAndWait({ProbePath(), "-r", "+2", "--", "-a message; with $(blanks)"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
  const testing::ProbeReport report = ReadProbeReport(report_);
  EXPECT_EQ(report.arguments, (std::vector<std::string>{"-r", "+2", "--", "-a message; with $(blanks)"}));
}

TEST_F(ProcessTest, RunAndWaitReportsNothingWhenTheProgramCannotRunOrDies) {
  EXPECT_FALSE(RunAndWait({}).has_value());
  EXPECT_FALSE(RunAndWait({(folder_ / "missing").string()}).has_value());
  // Not looked up in PATH: a bare name is no program.
  EXPECT_FALSE(RunAndWait({"true"}).has_value());
  // The shell kills itself ($$ is its own id), and an end by signal leaves no exit status to
  // return.
  EXPECT_FALSE(RunAndWait({"/bin/sh", "-c", "kill -KILL $$"}).has_value());
}

}  // namespace
}  // namespace kd
