/*
 * Checks RunRestartStep, which after a restart request starts a given program anew, unless a
 * marker file in the current folder stops it. A request is made by AllowRestart followed by
 * FatalExit(1), and both leave process-wide state that the fixture resets around each test. A fake
 * power object records scheduled machine restarts and cancellations, so no real one takes place.
 * The started program is a probe that writes what it was given into a report file, which the tests
 * poll for.
 */
#include "client/core/restart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kd_system.h"
#include "foundation/real_system.h"
#include "foundation/tests/fake_power.h"
#include "platform/process/tests/probe/probe_report.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Gives each test a current folder of its own, because the marker file is looked up there,
// together with a fresh log and fake power.
class RestartStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFatalExitForTesting();
    GSystem::SetSystemPowerForTesting(&power_);
    previous_ = fs::current_path();
    fs::create_directories(folder_.path() / "cwd");
    fs::current_path(folder_.path() / "cwd");
    log_ = std::make_unique<GLog>(folder_.path() / "kdlog.dat");
  }
  void TearDown() override {
    // The previous folder, the exit state, the restart switch and the power object are all
    // process-wide, so each is put back. The fake must be unhooked here because it is destroyed
    // with the fixture.
    log_.reset();
    fs::current_path(previous_);
    ResetFatalExitForTesting();
    EnableRestartSystem(false);
    GSystem::SetSystemPowerForTesting(nullptr);
  }
  void RequestRestart() {
    AllowRestart();
    FatalExit(1);
  }
  // Whether the machine-restart switch is on, seen through what it lets through.
  bool MachineRestartOn() {
    // RestartSystem adds to the schedule only while the switch is on, so a growing list means on.
    // Each probe that gets through leaves an entry behind, hence the comparison with the count
    // from before.
    const std::size_t before = power_.scheduled.size();
    RestartSystem(120, "probe");
    return power_.scheduled.size() > before;
  }
  std::string Log() const { return ReadBytes(folder_.path() / "kdlog.dat"); }

  TempFolder folder_;
  fs::path previous_;
  testing::FakePower power_;
  std::unique_ptr<GLog> log_;
};

TEST_F(RestartStepTest, WithoutARestartRequestNothingHappens) {
  FatalExit(0);
  RunRestartStep(KD_PROCESS_PROBE, log_.get());
  EXPECT_EQ(power_.cancels, 0);
}

TEST_F(RestartStepTest, TheMarkerFileStopsTheRestart) {
  RequestRestart();
  // The relative name lands in the fixture's current folder.
  WriteBytes("NoCrazy.txt", "");
  RunRestartStep(KD_PROCESS_PROBE, log_.get());
  EXPECT_NE(Log().find("NoCrazy.txt detected, restart stopped"), std::string::npos);
  EXPECT_EQ(power_.cancels, 0);
  EXPECT_TRUE(MachineRestartOn());
}

// The machine restart is cancelled only after a successful start: here cancels stays 0 and the
// switch stays on, whereas the next test sees 1 and off.
TEST_F(RestartStepTest, AFailedStartKeepsTheMachineRestartAndLogsNothing) {
  RequestRestart();
  const std::string before = Log();
  RunRestartStep(folder_.path() / "no-such-program", log_.get());
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(power_.cancels, 0);
  EXPECT_TRUE(MachineRestartOn());
}

TEST_F(RestartStepTest, TheProgramStartsInItsFolderMinimisedWithNothingInherited) {
  const fs::path report = folder_.path() / "report.txt";
  ::setenv("KD_PROBE_REPORT", report.c_str(), 1);
  RequestRestart();
  RunRestartStep(KD_PROCESS_PROBE, log_.get());
  ::unsetenv("KD_PROBE_REPORT");
  EXPECT_EQ(power_.cancels, 1);
  EXPECT_FALSE(MachineRestartOn());
  // The new copy is not ours to reap; its report is complete once its last line is there.
  testing::ProbeReport started;
  // Waits for up to 10000 sleeps of a millisecond, at least ten seconds in all, and goes on as
  // soon as the report is complete.
  for (int i = 0; i < 10'000 && started.show.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = testing::ReadProbeReport(report);
  }
  EXPECT_TRUE(started.arguments.empty());
  EXPECT_EQ(fs::path(started.folder), fs::path(KD_PROCESS_PROBE).parent_path());
  EXPECT_EQ(started.show, "minimized");
  // Descriptors 0 to 2 are the standard streams; the open log, for one, must not reach the copy.
  for (const int fd : started.descriptors) EXPECT_LE(fd, 2) << "descriptor " << fd << " was inherited";
}

// What the end lets go (its log's last line, its guards) goes in every case: after the step's own line, and
// before the copy starts, so that the copy finds the guards free and gets no line of this client's.
TEST_F(RestartStepTest, WhatTheEndLetsGoGoesAfterTheStepsLineAndBeforeTheCopyStarts) {
  int let_go = 0;
  FatalExit(0);
  RunRestartStep(KD_PROCESS_PROBE, log_.get(), [&] { ++let_go; });
  EXPECT_EQ(let_go, 1) << "without a restart";

  // Clears the exit recorded by FatalExit(0) above before a new request is made.
  ResetFatalExitForTesting();
  RequestRestart();
  WriteBytes("NoCrazy.txt", "");
  // Starts as false and is set inside the callback, so the check also fails if the callback is
  // never called.
  bool line_first = false;
  RunRestartStep(KD_PROCESS_PROBE, log_.get(), [&] {
    line_first = Log().find("NoCrazy.txt detected, restart stopped") != std::string::npos;
    log_->Close();
  });
  EXPECT_TRUE(line_first);
  // Without the marker the request made above, which still stands, now leads to a start.
  fs::remove("NoCrazy.txt");

  const fs::path report = folder_.path() / "report.txt";
  ::setenv("KD_PROBE_REPORT", report.c_str(), 1);
  bool started_before = true;
  // The probe creates the report, so a report that exists when the callback runs would mean that
  // the copy started too early.
  RunRestartStep(KD_PROCESS_PROBE, log_.get(), [&] { started_before = fs::exists(report); });
  ::unsetenv("KD_PROBE_REPORT");
  EXPECT_FALSE(started_before);
  testing::ProbeReport started;
  for (int i = 0; i < 10'000 && started.show.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = testing::ReadProbeReport(report);
  }
  EXPECT_EQ(started.show, "minimized") << "the copy did not start";
}

}  // namespace
}  // namespace kd
