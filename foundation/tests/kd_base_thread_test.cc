#include "foundation/kd_base_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/class_library.h"
#include "foundation/fatal_exit.h"
#include "foundation/gexception.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/tests/mailbox_test_support.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::Eventually;

// Holds the steps that reach it until the test opens it.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // False when fewer steps arrived within a patience far beyond any pause.
  bool AwaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Opens the gate when the test ends, however it ends; declared after the threads, it runs before they are
// stopped and joined, so a failed check cannot leave a step held and the test hanging in the join.
class OpenAtEnd {
 public:
  explicit OpenAtEnd(Gate& gate) : gate_(gate) {}
  ~OpenAtEnd() { gate_.Open(); }
  OpenAtEnd(const OpenAtEnd&) = delete;
  OpenAtEnd& operator=(const OpenAtEnd&) = delete;

 private:
  Gate& gate_;
};

class CountingThread : public KDBaseThread {
 public:
  CountingThread(GLog* log, unsigned interval) : KDBaseThread(log, nullptr) {
    AddHandler("a", &CountingThread::OnA);
    SetInterval(interval);
  }
  std::atomic<int> steps{0};
  std::atomic<int> handled{0};

 protected:
  void Step() override { ++steps; }

 private:
  void OnA(Event&) { ++handled; }
};

// Each "a" it handles queues the next one while `refill` holds, so its queue is never empty.
class RefillingThread : public CountingThread {
 public:
  explicit RefillingThread(GLog* log) : CountingThread(log, 1) { AddHandler("a", &RefillingThread::OnRefill); }
  std::atomic<bool> refill{true};

 private:
  void OnRefill(Event&) {
    ++handled;
    if (refill.load()) Mailbox().Put(Event("a", 5));
  }
};

class NoPauseThread : public CountingThread {
 public:
  explicit NoPauseThread(GLog* log) : CountingThread(log, 1000) { SetIntervalDirect(0); }
};

class BlockingThread : public KDBaseThread {
 public:
  BlockingThread(GLog* log, Gate& gate) : KDBaseThread(log, nullptr), gate_(gate) { SetInterval(1); }

 protected:
  void Step() override { gate_.Pass(); }

 private:
  Gate& gate_;
};

// Throws from its preparation, its step or a handler of the event "boom".
class StepThrower : public KDBaseThread {
 public:
  enum class Where { kPrepare, kStep, kHandler };
  StepThrower(GLog* log, std::function<void()> thrower, Where where)
      : KDBaseThread(log, nullptr), thrower_(std::move(thrower)), where_(where) {
    AddHandler("boom", &StepThrower::OnBoom);
    SetInterval(1);
  }

 protected:
  void Prepare() override {
    if (where_ == Where::kPrepare) thrower_();
  }
  void Step() override {
    if (where_ == Where::kStep) thrower_();
  }

 private:
  void OnBoom(Event&) { thrower_(); }
  std::function<void()> thrower_;
  Where where_;
};

class AskingThread : public KDBaseThread {
 public:
  explicit AskingThread(GLog* log) : KDBaseThread(log, nullptr) { SetInterval(1); }
  std::atomic<bool> done{false};
  std::string answer;  // written before done

 protected:
  void Step() override {
    if (done.load()) return;
    Event question("question", 5);
    Mailbox().SendAndWait(question);
    answer = question.Get("res");
    done.store(true);
  }
};

class AnsweringThread : public KDBaseThread {
 public:
  explicit AnsweringThread(GLog* log) : KDBaseThread(log, nullptr) {
    AddHandler("question", &AnsweringThread::OnQuestion);
    SetInterval(1);
  }

 protected:
  void Step() override {}

 private:
  void OnQuestion(Event& e) { e.Set("res", "forty-two"); }
};

// Waits on a clock the test moves; records what its end saw.
class WaitingThread : public KDBaseThread {
 public:
  WaitingThread(GLog* log, const Clock& clock) : KDBaseThread(log, nullptr), clock_(clock) { SetInterval(1); }
  std::atomic<int> waits_begun{0};
  std::atomic<std::int64_t> shortest_wait{INT64_MAX};
  std::atomic<int> waits_done{0};
  std::atomic<int> waits_refused{0};
  std::atomic<bool> in_registry_at_end{false};
  std::atomic<int> ends{0};

 protected:
  void Step() override {
    const Clock::Ticks begin = clock_.TickNow();
    ++waits_begun;
    const bool done = WaitUnlessStopped(clock_, 1000ms);
    if (done) shortest_wait = std::min<std::int64_t>(shortest_wait, (clock_.TickNow() - begin).count());
    ++(done ? waits_done : waits_refused);
  }
  void BeforeDestruction() override {
    in_registry_at_end = KdThreads::Count() == 1;
    ++ends;
  }

 private:
  const Clock& clock_;
};

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_unique<GLog>(folder_ / "kdlog.dat");
    ResetFatalExitForTesting();
    SetFatalExitHook([this](int) { ++exit_requests_; });
  }
  void TearDown() override {
    EXPECT_EQ(KDBaseThread::KdThreads::Count(), 0);
    ResetFatalExitForTesting();
    log_.reset();
  }
  std::string LogText() const {
    std::ifstream in(folder_ / "kdlog.dat");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::MailboxWorld world_;
  TempFolder folder_;
  std::unique_ptr<GLog> log_;
  std::atomic<int> exit_requests_{0};
};

TEST_F(ThreadTest, SetIntervalClampsToOneTo1000) {
  auto thread = KDBaseThread::Create<CountingThread>(log_.get(), 50u);
  EXPECT_EQ(thread->GetInterval(), 50u);
  const struct { unsigned given, kept; } cases[] = {{0, 1}, {1, 1}, {2, 2}, {999, 999}, {1000, 1000}, {5000, 1000}};
  for (const auto& c : cases) {
    thread->SetInterval(c.given);
    EXPECT_EQ(thread->GetInterval(), c.kept) << c.given;
  }
}

TEST_F(ThreadTest, IntervalZeroRunsStepsBackToBack) {
  auto thread = KDBaseThread::Create<NoPauseThread>(log_.get());
  EXPECT_EQ(thread->GetInterval(), 0u);
  thread->Activate();
  // Made with a one-second interval: had zero not taken, these would take minutes. Each step still yields, so
  // on a loaded machine a step may cost a time slice: the count leaves room for that.
  EXPECT_TRUE(Eventually([&] { return thread->steps.load() >= 200; }, std::chrono::seconds(60)));
}

TEST_F(ThreadTest, ANewThreadWaitsForItsStartAndAnInactiveOneOnlyHandlesEvents) {
  auto thread = KDBaseThread::Create<CountingThread>(log_.get(), 1u);
  EXPECT_TRUE(thread->IsInactive());
  EXPECT_EQ(thread->GetClassName(), "CountingThread");
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 1);
  // A suspended thread's mailbox already takes events; they wait for the start.
  ASSERT_TRUE(world_.registry.PutTo(thread->Mailbox().GetNumber(), Event("a", 5)));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(thread->steps.load(), 0);
  EXPECT_EQ(thread->handled.load(), 0);
  EXPECT_EQ(thread->GetHeartbeat(), 0u);

  KDBaseThread::KdThreads::ResumeAll();
  EXPECT_FALSE(thread->IsInactive());
  ASSERT_TRUE(Eventually([&] { return thread->steps.load() > 3 && thread->handled.load() == 1; }));

  thread->Deactivate();
  EXPECT_TRUE(thread->IsInactive());
  ASSERT_TRUE(world_.registry.PutTo(thread->Mailbox().GetNumber(), Event("a", 5)));
  ASSERT_TRUE(Eventually([&] { return thread->handled.load() == 2; }));
  const int steps = thread->steps.load();
  const std::uint64_t beat = thread->GetHeartbeat();
  ASSERT_TRUE(Eventually([&] { return thread->GetHeartbeat() > beat + 1; }));
  EXPECT_EQ(thread->steps.load(), steps);
}

// Events that arrive as fast as they are handled cannot starve the loop: each pass takes only what was queued
// when it began, and the step and the heartbeat run between passes.
TEST_F(ThreadTest, AMailboxThatNeverEmptiesStillLetsTheStepAndHeartbeatRun) {
  auto thread = KDBaseThread::Create<RefillingThread>(log_.get());
  ASSERT_TRUE(world_.registry.PutTo(thread->Mailbox().GetNumber(), Event("a", 5)));
  thread->Activate();
  ASSERT_TRUE(Eventually([&] { return thread->handled.load() > 10; }));
  const std::uint64_t beat = thread->GetHeartbeat();
  const bool stepped = Eventually([&] { return thread->steps.load() > 10 && thread->GetHeartbeat() > beat + 10; });
  thread->refill = false;  // ends the flood, so a starved loop ends too and the test reports it
  EXPECT_TRUE(stepped) << "steps " << thread->steps.load() << ", handled " << thread->handled.load();
  EXPECT_LE(thread->Mailbox().Count(), 1) << "the queue does not grow";
  EXPECT_TRUE(KDBaseThread::KdThreads::TerminateAll());
}

TEST_F(ThreadTest, AStepThatHangsIsReportedAtTheSecondCheck) {
  Gate gate;
  auto first = KDBaseThread::Create<BlockingThread>(log_.get(), gate);
  auto second = KDBaseThread::Create<BlockingThread>(log_.get(), gate);
  auto busy = KDBaseThread::Create<CountingThread>(log_.get(), 1u);
  const OpenAtEnd open_at_end(gate);
  std::set<std::string> names;
  KDBaseThread::KdThreads::GetNames(names);
  EXPECT_EQ(names, (std::set<std::string>{"BlockingThread", "CountingThread"}));
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 3);

  KDBaseThread::KdThreads::ResumeAll();
  ASSERT_TRUE(gate.AwaitWaiting(2));
  ASSERT_TRUE(Eventually([&] { return busy->GetHeartbeat() > 0; }));
  std::set<std::string> hung = {"stale"};
  KDBaseThread::KdThreads::GetHungThreads(hung);
  EXPECT_TRUE(hung.empty());  // every heartbeat moved since registration

  const std::uint64_t beat = busy->GetHeartbeat();
  ASSERT_TRUE(Eventually([&] { return busy->GetHeartbeat() > beat; }));
  KDBaseThread::KdThreads::GetHungThreads(hung);
  EXPECT_EQ(hung, (std::set<std::string>{"BlockingThread"}));

  gate.Open();
  EXPECT_TRUE(KDBaseThread::KdThreads::TerminateAll());
}

TEST_F(ThreadTest, AnEscapingExceptionIsLoggedAndEndsTheClientOnce) {
  const struct {
    const char* what;
    std::function<void()> thrower;
    const char* line;
    bool from_handler_too;
  } cases[] = {
      {"GException", [] { throw GException(7, "X", 0); }, R"(NAME: "GException", DESCRIPTION: "X", code: "7")", true},
      {"standard", [] { throw std::runtime_error("Y"); }, R"(NAME: "std::runtime_error", DESCRIPTION: "Y", code: "0")",
       true},
      {"class library", [] { throw Exception("Z"); }, R"(NAME: "Exception", DESCRIPTION: "Z", code: "0")", true},
      {"client", [] { throw EKDException("W", 3); }, R"(NAME: "EKDException", DESCRIPTION: "W", code: "0")", false},
      {"anything", [] { throw 5; }, R"(NAME: "...", DESCRIPTION: "unknown", code: "0")", true},
  };
  using Where = StepThrower::Where;
  for (const auto& c : cases) {
    for (const Where where : {Where::kPrepare, Where::kStep, Where::kHandler}) {
      if (where == Where::kHandler && !c.from_handler_too) continue;
      SCOPED_TRACE(std::string(c.what) + (where == Where::kPrepare ? " from the preparation"
                                          : where == Where::kStep  ? " from a step"
                                                                   : " from a handler"));
      ResetFatalExitForTesting();
      exit_requests_ = 0;
      SetFatalExitHook([this](int) { ++exit_requests_; });
      auto thread = KDBaseThread::Create<StepThrower>(log_.get(), c.thrower, where);
      if (where == Where::kHandler) {
        ASSERT_TRUE(world_.registry.PutTo(thread->Mailbox().GetNumber(), Event("boom", 5)));
      }
      thread->Activate();
      // The loop ends by itself; if it did not, the stop at the end of the pass ends it.
      ASSERT_TRUE(Eventually([] { return KDBaseThread::KdThreads::Count() == 0; }));
      thread->WaitFor();
      EXPECT_EQ(KDBaseThread::KdThreads::Count(), 0);
      EXPECT_FALSE(thread->Mailbox().IsEnabled());
      EXPECT_EQ(exit_requests_.load(), 1);
      EXPECT_EQ(FatalExitCode(), 1);
      EXPECT_NE(LogText().find(std::string(R"(. FATAL ERROR, OBJECT: "StepThrower", )") + c.line), std::string::npos)
          << LogText();
    }
  }
}

TEST_F(ThreadTest, ARequestAnsweredByAnotherThreadComesBackThroughTheRouter) {
  testing::Router router(world_);
  auto answering = KDBaseThread::Create<AnsweringThread>(log_.get());
  auto asking = KDBaseThread::Create<AskingThread>(log_.get());
  KDBaseThread::KdThreads::ResumeAll();
  if (!Eventually([&] { return asking->done.load(); })) {
    asking->Mailbox().SetEnabled(false);  // ends the wait on the stopped clock, so the stop cannot hang
    FAIL() << "the answer never came back";
  }
  EXPECT_EQ(asking->answer, "forty-two");
  EXPECT_TRUE(KDBaseThread::KdThreads::TerminateAll());
  EXPECT_EQ(world_.registry.Size(), 2u);  // disabled, still registered until freed
  asking.reset();
  answering.reset();
  EXPECT_EQ(world_.registry.Size(), 0u);
}

TEST_F(ThreadTest, TerminateAllStopsAnyNumberOfThreads) {
  EXPECT_TRUE(KDBaseThread::KdThreads::TerminateAll());
  std::vector<KDBaseThread::Owned<CountingThread>> threads;
  for (int i = 0; i < 70; ++i) threads.push_back(KDBaseThread::Create<CountingThread>(log_.get(), 1000u));
  KDBaseThread::KdThreads::ResumeAll();
  for (int i = 0; i < 10; ++i) threads.push_back(KDBaseThread::Create<CountingThread>(log_.get(), 1000u));
  // Seventy sleep through their 1000 ms pause and ten never started: the stop must reach them all.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(KDBaseThread::KdThreads::TerminateAll());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 0);
  for (const auto& t : threads) EXPECT_TRUE(t->IsTerminated());
}

TEST_F(ThreadTest, AThreadStuckPastTheDeadlineIsLoggedAndEndsTheProcessButIsNotKilled) {
  std::atomic<int> ends{0};
  SetProcessEndForTesting([&] { ++ends; });
  Gate gate;
  auto stuck = KDBaseThread::Create<BlockingThread>(log_.get(), gate);
  auto prompt = KDBaseThread::Create<CountingThread>(log_.get(), 1u);
  const OpenAtEnd open_at_end(gate);
  KDBaseThread::KdThreads::ResumeAll();
  ASSERT_TRUE(gate.AwaitWaiting(1));

  EXPECT_FALSE(KDBaseThread::KdThreads::TerminateAll(100ms));
  EXPECT_EQ(ends.load(), 1);
  EXPECT_NE(LogText().find("did not stop in time: BlockingThread"), std::string::npos) << LogText();
  EXPECT_EQ(LogText().find("did not stop in time: CountingThread"), std::string::npos);
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 1);  // still there, still running

  gate.Open();
  stuck->WaitFor();
  EXPECT_EQ(KDBaseThread::KdThreads::Count(), 0);
}

}  // namespace
}  // namespace kd

namespace kd {
namespace {

TEST_F(ThreadTest, TheStopAwareWaitFollowsTheClockAndEndsAtAStop) {
  SettableClock clock;
  auto thread = KDBaseThread::Create<WaitingThread>(log_.get(), clock);
  WaitingThread* seen = thread.get();
  thread->Activate();
  // Moved on in quarters until the first wait ends: it never ends before its 1000 ticks.
  ASSERT_TRUE(Eventually([&] {
    if (seen->waits_done.load() == 1) return true;
    clock.Advance(250ms);
    return false;
  }));
  EXPECT_GE(seen->shortest_wait.load(), 1000);
  // The second wait is under way; the stop ends it at once, with the clock standing still.
  ASSERT_TRUE(Eventually([&] { return seen->waits_begun.load() == 2; }));
  thread->Terminate();
  thread->WaitFor();
  EXPECT_EQ(seen->waits_refused.load(), 1);
  EXPECT_EQ(seen->ends.load(), 1);
  EXPECT_TRUE(seen->in_registry_at_end.load()) << "the end runs before the thread leaves the registry";
  thread.reset();
}

TEST_F(ThreadTest, AThreadStoppedBeforeItsStartRunsNoEnd) {
  SettableClock clock;
  auto thread = KDBaseThread::Create<WaitingThread>(log_.get(), clock);
  WaitingThread* seen = thread.get();
  thread->Terminate();
  thread->WaitFor();
  EXPECT_EQ(seen->ends.load(), 0);
  thread.reset();
}

}  // namespace
}  // namespace kd
