// The Dispatcher's worker start, servers, watchdog, housekeeping and shut-down, with stand-in workers made
// through the program's interface and the real thread registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "client/core/dispatcher.h"
#include "client/core/message_lines.h"
#include "client/core/screen_info.h"
#include "client/core/tests/dispatcher_fixture.h"
#include "foundation/fatal_exit.h"
#include "foundation/kd_base_thread.h"
#include "foundation/tests/mailbox_test_support.h"
#include "settings/archive_index/archive_service_thread_safety.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using testing::StandInWorker;

std::string Camera(int number, int model) {
  return "[camera" + std::to_string(number) + "]\r\nmodel=" + std::to_string(model) + "\r\n";
}

class WorkerStartTest : public testing::DispatcherTest {};

TEST_F(WorkerStartTest, OneLoaderPerPhysicalCameraWithItsQueueAndPresets) {
  WriteBytes(root_.DataFolder() / "registers.ini", "1 0x03010005\n5 0x0301000A 0x03010005\n2 1\n");
  Build("[common]\r\ncameras=5\r\n" + Camera(1, 8) + Camera(5, 1));
  ASSERT_EQ(parts_.loaders.size(), 2u);
  EXPECT_EQ(parts_.loaders[0].camera, 1);
  EXPECT_EQ(parts_.loaders[0].sensors, 4);
  EXPECT_EQ(parts_.loaders[0].frames, &current_->frameQueues[0]);
  EXPECT_EQ(parts_.loaders[0].presets, std::vector<QVReg>{QVReg(0x03010005)});
  EXPECT_EQ(parts_.loaders[1].camera, 5);
  EXPECT_EQ(parts_.loaders[1].sensors, 1);
  EXPECT_EQ(parts_.loaders[1].frames, &current_->frameQueues[4]);
  EXPECT_EQ(parts_.loaders[1].presets, (std::vector<QVReg>{QVReg(0x0301000A), QVReg(0x03010005)}));
  EXPECT_EQ(parts_.loaders[1].print, current_->printQueue.get());
  EXPECT_EQ(dispatcher_->GetCreatedThreads(), static_cast<int>(parts_.made.size() + dispatcher_->GetScanners().size()));
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), dispatcher_->GetCreatedThreads());
  // The processors first, then the presets file, in the message window.
  const std::vector<std::string> lines = MessageLines::TakeAll().lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("processors: ", 0), 0u);
  EXPECT_EQ(lines[1], "file: \"" + current_->GetDataFolder() + "registers.ini\" successfully loaded");
}

TEST_F(WorkerStartTest, ASectionWithUrlGetsAStandardLoaderAndOneThatDoesNotParseNone) {
  Build("[common]\r\ncameras=4\r\n" + Camera(1, 3) +
        "[camera2]\r\nurl=rtsp://admin:secret@127.0.0.1:8554/main\r\n"
        "substream_url=rtsp://127.0.0.1:8554/sub\r\n"
        "[camera3]\r\nurl=rtsp://127.0.0.1:8554/main\r\ntransport=sctp\r\n" +
        Camera(4, 8));
  ASSERT_EQ(parts_.standardLoaders.size(), 1u);
  // The sub-stream's thread is counted with its loader, so the watchdog finds none lost.
  EXPECT_EQ(dispatcher_->GetCreatedThreads(),
            static_cast<int>(parts_.made.size() + dispatcher_->GetScanners().size()) + 1);
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), dispatcher_->GetCreatedThreads());
  EXPECT_EQ(parts_.standardLoaders[0].camera, 2);
  EXPECT_EQ(parts_.standardLoaders[0].address, "rtsp://127.0.0.1:8554/main");
  EXPECT_EQ(parts_.standardLoaders[0].frames, &current_->frameQueues[1]);
  // The maker's cameras keep their loaders, the four-sensor one past the last number included.
  ASSERT_EQ(parts_.loaders.size(), 2u);
  EXPECT_EQ(parts_.loaders[0].camera, 1);
  EXPECT_EQ(parts_.loaders[1].camera, 4);
  const std::string refused = "[Dispatcher] camera 3 not started: transport: neither tcp nor udp";
  EXPECT_EQ(root_.LogText().find(refused), root_.LogText().rfind(refused)) << "said once";
  EXPECT_NE(root_.LogText().find(refused), std::string::npos);
  const std::vector<std::string> lines = MessageLines::TakeAll().lines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end());
  EXPECT_EQ(root_.LogText().find("secret"), std::string::npos);
}

TEST_F(WorkerStartTest, AFourSensorCameraPastTheLastNumberIsBuiltAndLogged) {
  Build("[common]\r\ncameras=5\r\n" + Camera(4, 9));
  ASSERT_EQ(parts_.loaders.size(), 4u);
  EXPECT_EQ(parts_.loaders[3].camera, 4);
  EXPECT_EQ(parts_.loaders[3].sensors, 4);
  EXPECT_NE(root_.LogText().find("[Dispatcher] camera 4 has 4 sensors, past the last camera number 5"),
            std::string::npos);
  const std::vector<std::string> lines = MessageLines::TakeAll().lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "file: \"" + current_->GetDataFolder() + "registers.ini\" not loaded");
}

TEST_F(WorkerStartTest, TheFirstCheckComesMoreThanOneIntervalAfterTheFirstTurn) {
  Build();  // the workers stay suspended: their heartbeats never move
  clock_.Advance(std::chrono::hours(1));
  ASSERT_TRUE(dispatcher_->Turn());
  ASSERT_TRUE(dispatcher_->Turn());
  clock_.Advance(Dispatcher::kWatchdogInterval);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(FatalExitCode(), -1);
  clock_.Advance(Clock::Ticks(1));
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(FatalExitCode(), 1);
  EXPECT_TRUE(dispatcher_->IsPaused());
}

struct DecoderCase {
  const char* name;
  const char* setting;  // null: missing
  int decoders;
};

void PrintTo(const DecoderCase& c, std::ostream* out) { *out << c.name; }

class DecoderCountTest : public testing::DispatcherTest, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(DecoderCountTest, AtMostOnePerProcessorAndAtLeastOne) {
  const DecoderCase& c = GetParam();
  std::string ini = "[common]\r\ncameras=1\r\n";
  if (c.setting != nullptr) ini += "[system]\r\nmax_using_processors=" + std::string(c.setting) + "\r\n";
  root_.WriteIni(ini);
  current_ = std::make_unique<Current>(&root_.Log(), root_.Places(), parts_, CamlibResolve, clock_);
  SystemInfo four;
  four.processor_count = 4;
  current_->settings->SetSystemInfoForTesting(four);
  numbering_ = std::make_unique<UniqueNumber>(1);
  services_ = std::make_unique<ScopedMailboxServices>(
      MailboxServices{*numbering_, current_->mailboxes, current_->messages, MailboxTiming{&clock_}});
  dispatcher_ = std::make_unique<Dispatcher>(*current_, parts_, clock_);
  EXPECT_EQ(parts_.decoders, c.decoders);
  EXPECT_EQ(current_->settings->Get("system", "max_using_processors"), c.setting != nullptr ? c.setting : "all");
  EXPECT_EQ(current_->settings->Get("system", "alloc_threads"), "1");
  EXPECT_EQ(MessageLines::TakeAll().lines[0], "processors: 4");
  const bool corrected = root_.LogText().find("one decoder is used") != std::string::npos;
  EXPECT_EQ(corrected, c.setting != nullptr && std::string(c.setting) == "0");
}

INSTANTIATE_TEST_SUITE_P(Settings, DecoderCountTest,
                         ::testing::Values(DecoderCase{"All", "all", 4}, DecoderCase{"Two", "2", 2},
                                           DecoderCase{"Sixteen", "16", 4}, DecoderCase{"Negative", "-1", 4},
                                           DecoderCase{"Zero", "0", 1}, DecoderCase{"Missing", nullptr, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerStartTest, AKeeperAndARecorderPerArchiveDrive) {
  root_.MapDrive('C');
  root_.MapDrive('D');
  Build("[common]\r\ncameras=2\r\n[camera1]\r\ndisk=D,C\r\n[camera2]\r\ndisk=D\r\n");
  std::string drives;
  for (const char d : current_->settings->GetArchiveDrives()) drives += d;
  ASSERT_EQ(drives, "CD");
  ASSERT_EQ(current_->settings->GetCurrentDisk(1), 'D');
  ASSERT_EQ(parts_.drives.size(), 4u);
  EXPECT_FALSE(parts_.drives[0].active);
  EXPECT_EQ(parts_.drives[0].index, current_->settings->GetArchiveService('C'));
  EXPECT_EQ(parts_.drives[1].drive, 'C');
  EXPECT_EQ(parts_.drives[1].queue, &current_->recordingQueues.at('C'));
  EXPECT_TRUE(parts_.drives[2].active);
  EXPECT_EQ(parts_.drives[3].drive, 'D');
  // Each drive's archive is read beside them by a scanner of its own, at once: before the workers are resumed.
  EXPECT_EQ(dispatcher_->GetScanners().size(), 2u);
  for (const char drive : {'C', 'D'}) {
    ArchiveServiceThreadSafety* index = current_->settings->GetArchiveService(drive);
    EXPECT_TRUE(testing::Eventually([&] { return !index->ScanRunning(); })) << drive;
  }
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), dispatcher_->GetCreatedThreads());
}

TEST_F(WorkerStartTest, NoPrintQueueNoPrintThreadAndNullPartsAreNotCounted) {
  parts_.printer = testing::StandInParts::Printer::kNoHandle;
  parts_.absent = {"analyzer"};
  Build();
  EXPECT_EQ(std::count(parts_.made.begin(), parts_.made.end(), "print"), 0);
  EXPECT_EQ(std::count(parts_.made.begin(), parts_.made.end(), "analyzer"), 0);
  EXPECT_EQ(dispatcher_->GetCreatedThreads(), static_cast<int>(parts_.made.size() + dispatcher_->GetScanners().size()));
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), dispatcher_->GetCreatedThreads());
}

struct ServerCase {
  const char* name;
  const char* enabled;
  std::set<int> failing;
  std::vector<std::string> journal;
  std::size_t kept;
  const char* record;  // expected in the log, or null
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class ServerStartTest : public testing::DispatcherTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerStartTest, EnabledServersListenDisabledOnesOnlyProbe) {
  const ServerCase& c = GetParam();
  parts_.failing_probes = c.failing;
  Build("[common]\r\ncameras=1\r\n[httpserver]\r\nenabled=" + std::string(c.enabled) + "\r\n");
  EXPECT_EQ(parts_.server_journal, c.journal);
  EXPECT_EQ(current_->servers.Size(), c.kept);
  if (c.record != nullptr) {
    EXPECT_NE(root_.LogText().find(c.record), std::string::npos) << root_.LogText();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerStartTest,
    ::testing::Values(ServerCase{"Enabled", "1", {}, {"make 0", "active 0 1", "make 1", "active 1 1"}, 2, nullptr},
                      ServerCase{"Disabled", "0", {}, {"make 0", "probe 0", "make 1", "probe 1"}, 2, nullptr},
                      ServerCase{"HttpPortImpossible",
                                 "0",
                                 {0},
                                 {"make 0", "probe 0", "destroy 0", "make 1", "probe 1"},
                                 1,
                                 "ERRROR, OBJECT: \"Dispatcher\", NAME: \"Exception\", DESCRIPTION: \"cannot bind "
                                 "port: Permission denied\""},
                      ServerCase{"HttpsPortImpossible",
                                 "0",
                                 {1},
                                 {"make 0", "probe 0", "make 1", "probe 1", "destroy 1"},
                                 1,
                                 "ERROR, OBJECT: \"Dispatcher\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The base form's liveness as the test sets it.
class StandInGui : public GuiLiveness {
 public:
  bool IsHung() override { return hung.load(); }
  std::string ComponentName() const override { return "FormBase"; }
  std::atomic<bool> hung{false};
};

class WatchdogTest : public testing::DispatcherTest {
 protected:
  void SetUp() override {
    gui_ = &gui_state_;
    parts_.absent = {"loader", "analyzer", "keeper", "recorder", "view", "print", "server"};
    // No archive drive, so no archive scanner: the checks count the stand-ins' heartbeats alone, which the tests
    // move as fast as their clock (a scanner that has read its drive beats once a second).
    Build("[common]\r\ncameras=1\r\n[camera1]\r\ndisk=Q\r\n[system]\r\nmax_using_processors=2\r\n");
    for (const auto& worker : dispatcher_->GetWorkers()) workers_.push_back(static_cast<StandInWorker*>(worker.get()));
    ASSERT_EQ(workers_.size(), 2u);
    dispatcher_->Start();
    // The Dispatcher's own thread turns; the tests drive the checks through the clock only.
    for (StandInWorker* worker : workers_) ASSERT_TRUE(worker->AwaitBeat());
    // After two turns the watchdog has its start time; the checks count from there.
    for (int i = 0; i < 10'000 && dispatcher_->GetTurns() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(dispatcher_->GetTurns(), 2);
  }
  void TearDown() override {
    for (StandInWorker* worker : workers_) worker->Release();
  }
  // Moves the clock past one check interval and waits until the Dispatcher's thread has turned twice.
  void PassInterval() {
    const std::int64_t turns = dispatcher_->GetTurns();
    clock_.Advance(Dispatcher::kWatchdogInterval + Clock::Ticks(1));
    for (int i = 0; i < 10'000 && dispatcher_->GetTurns() < turns + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(dispatcher_->GetTurns(), turns + 2);
  }
  void BeatAll() {
    for (StandInWorker* worker : workers_) ASSERT_TRUE(worker->AwaitBeat());
  }

  std::vector<StandInWorker*> workers_;
  StandInGui gui_state_;
};

TEST_F(WatchdogTest, LivingThreadsAreNeverReported) {
  for (int check = 0; check < 3; ++check) {
    BeatAll();
    PassInterval();
  }
  EXPECT_EQ(FatalExitCode(), -1);
  EXPECT_FALSE(dispatcher_->IsPaused());
  EXPECT_EQ(root_.LogText().find("FATAL ERROR"), std::string::npos);
}

TEST_F(WatchdogTest, AThreadHeldOverTwoIntervalsIsReportedAndTheClientRestarts) {
  BeatAll();
  PassInterval();  // the first check stores every heartbeat
  workers_[0]->Hold();
  ASSERT_TRUE(workers_[0]->AwaitHeld());
  ASSERT_TRUE(workers_[1]->AwaitBeat());  // the held one has stopped; the other goes on
  PassInterval();
  ASSERT_TRUE(workers_[1]->AwaitBeat());
  PassInterval();
  EXPECT_TRUE(dispatcher_->IsPaused());
  EXPECT_EQ(FatalExitCode(), 1);
  EXPECT_NE(root_.LogText().find("FATAL ERROR: thread: \"testing::StandInWorker\": hangup"), std::string::npos)
      << root_.LogText();
  EXPECT_EQ(dispatcher_->GetHungThreads(), std::set<std::string>{"testing::StandInWorker"});
}

TEST_F(WatchdogTest, AHungGuiIsReportedAndAPausedDispatcherReadsNoQueue) {
  BeatAll();
  gui_state_.hung.store(true);
  PassInterval();
  EXPECT_TRUE(dispatcher_->IsPaused());
  EXPECT_EQ(FatalExitCode(), 1);
  EXPECT_NE(root_.LogText().find("FATAL ERROR: form: \"FormBase\": hangup"), std::string::npos);
  current_->messages.Send(Event("sent", 5));
  current_->inputQueue.Push(Event("posted", 5));
  const std::int64_t turns = dispatcher_->GetTurns();
  for (int i = 0; i < 10'000 && dispatcher_->GetTurns() < turns + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(current_->messages.Size(), 1);
  EXPECT_EQ(current_->inputQueue.Size(), 1);
}

TEST_F(WatchdogTest, NoCheckWithinTheFirstIntervalNorAfterAnExitRequest) {
  workers_[0]->Hold();
  ASSERT_TRUE(workers_[0]->AwaitHeld());
  clock_.Advance(Dispatcher::kWatchdogInterval);
  const std::int64_t turns = dispatcher_->GetTurns();
  for (int i = 0; i < 10'000 && dispatcher_->GetTurns() < turns + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(FatalExitCode(), -1);
  FatalExit(0);
  PassInterval();
  PassInterval();
  EXPECT_FALSE(dispatcher_->IsPaused());
  EXPECT_EQ(root_.LogText().find("hangup"), std::string::npos);
}

TEST_F(WatchdogTest, ALostThreadIsReportedWithTheNamesOfTheLivingOnes) {
  workers_[0]->Terminate();
  workers_[0]->WaitFor();
  ASSERT_TRUE(workers_[1]->AwaitBeat());
  PassInterval();
  EXPECT_EQ(FatalExitCode(), 1);
  const std::string log = root_.LogText();
  EXPECT_NE(log.find("FATAL ERROR: thread(s) losted, existing threads see down: "), std::string::npos) << log;
  EXPECT_NE(log.find("thread: \"testing::StandInWorker\""), std::string::npos) << log;
}

TEST_F(WatchdogTest, HousekeepingAfterSixtyOneMinutesAndOnAClockJump) {
  const auto settle = [&] {
    const std::int64_t turns = dispatcher_->GetTurns();
    for (int i = 0; i < 10'000 && dispatcher_->GetTurns() < turns + 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  settle();  // the first turn has taken the time the hour counts from
  // "kdm_clear_memory" empties the store at once and does not move the hourly schedule.
  clock_.SetWall(clock_.WallNow() + std::chrono::minutes(30));
  current_->zoomFrames.Set(LoaderInfo{});
  current_->inputQueue.Push(Event("kdm_clear_memory", 5));
  for (int i = 0; i < 10'000 && current_->zoomFrames.Size() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(current_->zoomFrames.Size(), 0);
  current_->zoomFrames.Set(LoaderInfo{});
  clock_.SetWall(clock_.WallNow() + std::chrono::minutes(30) + std::chrono::seconds(59));
  settle();
  EXPECT_EQ(current_->zoomFrames.Size(), 1);
  clock_.SetWall(clock_.WallNow() + std::chrono::seconds(1));
  settle();
  EXPECT_EQ(current_->zoomFrames.Size(), 0);
  current_->zoomFrames.Set(LoaderInfo{});
  clock_.SetWall(clock_.WallNow() - std::chrono::minutes(61));
  settle();
  EXPECT_EQ(current_->zoomFrames.Size(), 0);
}

class ShutdownTest : public testing::DispatcherTest {};

TEST_F(ShutdownTest, TerminateStopsServersAndWorkersThenTheLoop) {
  parts_.absent = {"loader", "analyzer", "keeper", "recorder", "view", "print"};
  Build("[common]\r\ncameras=1\r\n[httpserver]\r\nenabled=1\r\n");
  dispatcher_->Start();
  for (const auto& worker : dispatcher_->GetWorkers()) {
    ASSERT_TRUE(static_cast<StandInWorker*>(worker.get())->AwaitBeat());
  }
  dispatcher_->Terminate();
  ASSERT_TRUE(dispatcher_->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 0);
  EXPECT_EQ(current_->servers.Size(), 0u);
  EXPECT_EQ(parts_.server_journal.back(), "destroy 1");
  // Once terminated, a recreate makes nothing.
  const std::size_t journal = parts_.server_journal.size();
  Event recreate("kdm_test_recreate", 5);
  recreate.Set("object", "server");
  current_->messages.Send(recreate);
  ASSERT_TRUE(dispatcher_->Turn());
  EXPECT_EQ(parts_.server_journal.size(), journal);
}

TEST_F(ShutdownTest, ANeverStartedDispatcherEndsOnTerminate) {
  Build();
  dispatcher_->Terminate();
  EXPECT_TRUE(dispatcher_->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(dispatcher_->GetTurns(), 0);
}

TEST_F(ShutdownTest, AWorkerThatIgnoresItsStopIsLoggedByNameNotKilled) {
  parts_.absent = {"loader", "decoder", "analyzer", "keeper", "recorder", "view", "print", "server"};
  Build();
  auto stuck = KDBaseThread::Create<StandInWorker>(true, &root_.Log());
  stuck->Hold();
  dispatcher_->Start();
  ASSERT_TRUE(stuck->AwaitHeld());
  bool ended = false;
  SetProcessEndForTesting([&] { ended = true; });
  dispatcher_->SetStopDeadlineForTesting(std::chrono::milliseconds(200));
  dispatcher_->Terminate();
  SetProcessEndForTesting(nullptr);
  EXPECT_TRUE(ended);
  EXPECT_NE(root_.LogText().find("thread did not stop in time: testing::StandInWorker"), std::string::npos);
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 1);  // still running: nothing killed it
  stuck->Release();
  stuck.reset();
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 0);
}

}  // namespace
}  // namespace kd
