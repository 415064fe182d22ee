/*
 * Starts real probe processes through ProcessHandle and checks starting, signalling, ending,
 * reaping and the lookup of executables on them. The fixture names a report file in its own
 * temporary folder through this process's environment, which Start passes on and StartOnChannel
 * does not. A probe that holds must be signalled before Reap, which would otherwise wait for an
 * end that does not come.
 */
#include "platform/process/process_handle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/fd/unique_fd.h"
#include "platform/process/tests/probe/probe_report.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;

// A process file descriptor turns readable when its process ends, before anyone reaps it, so this
// waits for the end and leaves the zombie in place. False after 20 seconds without an end, or when
// poll fails.
bool WaitReadable(const ProcessHandle& handle) {
  pollfd entry{handle.Descriptor(), POLLIN, 0};
  return ::poll(&entry, 1, 20000) == 1;
}

// The probe started through a handle; it holds until signalled when `hold` is set.
class ProcessHandleTest : public ::testing::Test {
 protected:
  // Clears KD_PROBE_EXIT because the destructor leaves it set: a 7 from an earlier test would
  // otherwise become this probe's exit code.
  ProcessHandleTest() {
    ::setenv("KD_PROBE_REPORT", (temp_ / "report.txt").c_str(), 1);
    ::unsetenv("KD_PROBE_EXIT");
  }
  ~ProcessHandleTest() override {
    ::unsetenv("KD_PROBE_REPORT");
    ::unsetenv("KD_PROBE_HOLD");
  }

  // Sets or clears KD_PROBE_HOLD before the start, since the child gets the environment as it is
  // at that moment.
  ProcessHandle StartProbe(const fs::path& program, bool hold) {
    if (hold) {
      ::setenv("KD_PROBE_HOLD", "1", 1);
    } else {
      ::unsetenv("KD_PROBE_HOLD");
    }
    auto started = ProcessHandle::Start(program, temp_.path());
    if (const int* error = std::get_if<int>(&started)) ADD_FAILURE() << "start failed: " << *error;
    // After a failed start the variant holds the errno, so this throws and ends the test instead
    // of returning a handle on nothing.
    return std::move(std::get<ProcessHandle>(started));
  }

  TempFolder temp_;
};

TEST_F(ProcessHandleTest, AStartedChildIsListedNamedAndEndsOnItsSignal) {
  ProcessHandle handle = StartProbe(KD_PROCESS_PROBE, true);
  EXPECT_TRUE(handle.IsChild());
  const std::vector<pid_t> ids = ListProcesses();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // The binary search relies on the ascending order checked just before.
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), handle.Id()));
  EXPECT_EQ(ExecutableOf(handle.Id()), IdentityOf(KD_PROCESS_PROBE));
  // Two empty results would also compare equal above, so this makes sure that a file was really
  // found.
  EXPECT_TRUE(ExecutableOf(handle.Id()));
  EXPECT_FALSE(handle.HasEnded());
  EXPECT_EQ(handle.Signal(SIGTERM), ProcessHandle::SignalResult::kSent);
  // A sent signal need not have taken effect yet, so the end is awaited before HasEnded is asked.
  ASSERT_TRUE(WaitReadable(handle));
  EXPECT_TRUE(handle.HasEnded());
  // SIGTERM is 15 on Linux, which makes this 143.
  EXPECT_EQ(handle.Reap(), 128 + SIGTERM);
  // Ended and reaped: the id may belong to someone else now, the handle still reaches nobody.
  EXPECT_EQ(handle.Signal(SIGKILL), ProcessHandle::SignalResult::kEnded);
}

TEST_F(ProcessHandleTest, AChildOnAChannelHasItAsInputAndOutputAndNothingElse) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  auto started = ProcessHandle::StartOnChannel(KD_PROCESS_PROBE, theirs.get());
  ASSERT_TRUE(std::holds_alternative<ProcessHandle>(started)) << std::get<int>(started);
  ProcessHandle handle = std::move(std::get<ProcessHandle>(started));
  // While this process keeps the child's end open too, the read loop below would never see the end
  // of the stream.
  theirs.Close();
  std::string text;
  char buffer[512];
  // Reads until the probe exits and its end closes; one read may return only part of the report.
  for (ssize_t n; (n = ::read(ours.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  std::istringstream in(text);
  const testing::ProbeReport report = testing::ParseProbeReport(in);
  EXPECT_EQ(report.folder, "/");
  EXPECT_EQ(report.descriptors, (std::vector<int>{0, 1, 2})) << text;
  EXPECT_EQ(report.environment, 0) << "the caller's environment (KD_PROBE_REPORT) stays behind";
  EXPECT_TRUE(report.arguments.empty());
  // Without KD_PROBE_REPORT in its environment the probe wrote to its standard output, the
  // channel, and left the file alone.
  EXPECT_FALSE(fs::exists(temp_ / "report.txt"));
  EXPECT_EQ(handle.Reap(), 0);
  EXPECT_TRUE(std::holds_alternative<int>(ProcessHandle::StartOnChannel(temp_ / "missing", ours.get())));
}

TEST_F(ProcessHandleTest, StartFailuresGiveTheErrorAndStartNothing) {
  struct Case {
    const char* name;
    fs::path program;
    int error;  // 0: any error
  };
  // For a folder only a nonzero error is asked for, not a particular one.
  const Case cases[] = {{"missing file", temp_ / "missing", ENOENT}, {"folder", temp_.path(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = ProcessHandle::Start(c.program, temp_.path());
    ASSERT_TRUE(std::holds_alternative<int>(started));
    if (c.error != 0) {
      EXPECT_EQ(std::get<int>(started), c.error);
    }
    EXPECT_NE(std::get<int>(started), 0);
  }
  EXPECT_FALSE(fs::exists(temp_ / "report.txt"));
}

TEST_F(ProcessHandleTest, ReapGivesTheExitCodeAndAZombieHasNoExecutable) {
  ::setenv("KD_PROBE_EXIT", "7", 1);
  ProcessHandle handle = StartProbe(KD_PROCESS_PROBE, false);
  // Ended but not yet reaped, the probe is a zombie here; reaping first would free its id and test
  // something else.
  ASSERT_TRUE(WaitReadable(handle));
  EXPECT_EQ(ExecutableOf(handle.Id()), std::nullopt);
  EXPECT_EQ(handle.Reap(), 7);
}

TEST_F(ProcessHandleTest, ACopyWhoseFileWasDeletedHasNoExecutable) {
  const fs::path copy = temp_ / "copy";
  fs::copy_file(KD_PROCESS_PROBE, copy);
  ProcessHandle handle = StartProbe(copy, true);
  // The start returns after the exec, so the copy is the process's executable by now: the same file by
  // every path that reaches it, another file than the one it was copied from.
  const fs::path link = temp_ / "link";
  fs::create_symlink(copy, link);
  // Guards the comparisons below, which two empty identities would satisfy.
  ASSERT_TRUE(IdentityOf(copy));
  EXPECT_EQ(ExecutableOf(handle.Id()), IdentityOf(copy));
  EXPECT_EQ(IdentityOf(link), IdentityOf(copy));
  EXPECT_NE(IdentityOf(copy), IdentityOf(KD_PROCESS_PROBE));
  // Removes only the name: the process runs on from the deleted file, so it still has to be killed
  // and reaped below.
  fs::remove(copy);
  EXPECT_EQ(ExecutableOf(handle.Id()), std::nullopt);
  handle.Signal(SIGKILL);
  EXPECT_EQ(handle.Reap(), 128 + SIGKILL);
}

TEST_F(ProcessHandleTest, AnotherUsersProcessHasNoExecutableAndRefusesSignals) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  ProcessHandle own = StartProbe(KD_PROCESS_PROBE, true);
  const pid_t root_pid = own.Id();
  // Read and signal the root-owned probe from a child that dropped to another user.
  const int code = RunInChildProcess([&] {
    // The group goes first, because after setuid the process no longer has the privilege to change
    // it. Each step returns its own code, 10 to 13, so the value compared with 0 below tells which
    // one failed.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
    if (ExecutableOf(root_pid)) return 11;
    const std::optional<ProcessHandle> handle = ProcessHandle::Open(root_pid);
    // Opening a handle on another user's process is expected to work; it is the signal that gets
    // refused, with EPERM.
    if (!handle) return 12;
    int error = 0;
    if (handle->Signal(SIGTERM, &error) != ProcessHandle::SignalResult::kRefused || error != EPERM) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // The refused SIGTERM must have left the probe running, so it is ended here with the rights of
  // its own user.
  EXPECT_FALSE(own.HasEnded());
  own.Signal(SIGKILL);
  EXPECT_EQ(own.Reap(), 128 + SIGKILL);
}

}  // namespace
}  // namespace kd
