/*
 * Exercises EngineRunner from the test's thread while the posted calls run on the runner's own.
 * The calls capture locals by reference and report through atomics, so each test waits with
 * WaitFor or Join until they are done before it looks at the results. The last test needs a child
 * process, because there the runner ends the whole process.
 */
#include "setuptool/engine_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/fatal_exit.h"
#include "testing/child_process.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

// Waits with a generous bound; false when the condition never came.
template <class Condition>
bool WaitFor(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The condition is tested before the deadline, so one that already holds succeeds without a
  // sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class EngineRunnerTest : public ::testing::Test {
 protected:
  std::vector<std::string> Errors() {
    // The runner's thread may be adding an error at this moment, so the list is copied under the
    // lock.
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::mutex mutex_;
  std::vector<std::string> errors_;
  // Declared after the mutex and the list, so it is destroyed first and its callback never meets a
  // dead member.
  EngineRunner runner_{[this](const std::string& text) {
    std::lock_guard lock(mutex_);
    errors_.push_back(text);
  }};
};

TEST_F(EngineRunnerTest, RunsCallsInOrderOnItsOwnNamedThread) {
  std::vector<int> order;  // written on the runner's thread only, read after the join
  std::string name;
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  // The index is captured by value because the loop moves on before the call runs.
  for (int i = 0; i < 5; ++i) runner_.Post([&, i] { order.push_back(i); });
  runner_.Post([&] {
    // Linux limits a thread name to 16 bytes with its terminating zero.
    char buffer[16] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
    ran_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(runner_.Join(30s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(name, "camseeder-eng");
  EXPECT_NE(ran_on, caller);
  runner_.Post([&] { order.push_back(9); });  // after the join: dropped
  EXPECT_EQ(order.size(), 5u);
}

TEST_F(EngineRunnerTest, AnExceptionEndsOnlyItsCall) {
  std::atomic<bool> after{false};
  runner_.Post([] { throw std::runtime_error("register read failed"); });
  runner_.Post([&] { after = true; });
  // The second call shows that the thread outlived the exception.
  ASSERT_TRUE(WaitFor([&] { return after.load() && runner_.Idle(); }));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"register read failed"}));
}

TEST_F(EngineRunnerTest, AStopEndsTheCommandAtItsPumpAndCancelsItsTransfer) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  std::atomic<bool> receiving{false};
  std::atomic<bool> transfer_ended{false};
  std::atomic<bool> past_pump{false};
  std::atomic<bool> next_ran{false};
  runner_.PostCommand([&](std::shared_ptr<TftpCancel> cancel) {
    // Hands the socket to the cancel, so that a stop from the other thread can wake the blocked
    // recv.
    cancel->Watch(sockets[0]);
    receiving = true;
    char byte;
    ::recv(sockets[0], &byte, 1, 0);  // blocks until the cancel shuts the socket
    // Withdraws the socket once the receive is over, so the cancel no longer refers to it when the
    // test closes it.
    cancel->Watch(-1);
    transfer_ended = cancel->IsCancelled();
    // With the stop pending, Pump does not return to the command, so past_pump stays false. The
    // empty error list below shows that a stop is not reported as an error.
    runner_.Pump();
    past_pump = true;
  });
  runner_.Post([&] {
    runner_.Pump();  // the stop belonged to the command before
    next_ran = true;
  });
  // The flag is set just before recv. A stop that falls between the two still works, since recv on
  // a socket already shut returns at once.
  ASSERT_TRUE(WaitFor([&] { return receiving.load(); }));
  runner_.RequestStop();
  ASSERT_TRUE(WaitFor([&] { return next_ran.load(); }));
  EXPECT_TRUE(transfer_ended);
  EXPECT_FALSE(past_pump);
  EXPECT_TRUE(Errors().empty());
  ::close(sockets[0]);
  ::close(sockets[1]);
}

TEST_F(EngineRunnerTest, AStopWhileIdleChangesNothing) {
  // No command is running, so the stop must not carry over to the one posted next.
  runner_.RequestStop();
  std::atomic<bool> done{false};
  runner_.PostCommand([&](std::shared_ptr<TftpCancel> cancel) {
    runner_.Pump();
    done = !cancel->IsCancelled();
  });
  ASSERT_TRUE(WaitFor([&] { return runner_.Idle(); }));
  EXPECT_TRUE(done);
}

TEST_F(EngineRunnerTest, JoinGivesUpAtItsDeadline) {
  std::atomic<bool> release{false};
  runner_.Post([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  // A Join that gives up leaves the call running and the runner able to be joined again once the
  // call is released.
  EXPECT_FALSE(runner_.Join(20ms));
  release = true;
  EXPECT_TRUE(runner_.Join(30s));
}

// A call still running at the join's deadline: the tool ends there with a failure's status, since the engine
// the call works on is freed next.
TEST(EngineRunnerEndTest, ACallStillRunningAtTheDeadlineEndsTheToolWithAFailure) {
  const int status = RunInChildProcess([] {
    std::atomic<bool> release{false};
    {
      // The 50 ms is how long the destructor waits at the end of this block, with the call still
      // looping.
      EngineRunner runner([](const std::string&) {}, 50ms);
      runner.Post([&] {
        while (!release) std::this_thread::sleep_for(1ms);
      });
    }
    // Reached only if the destructor returns; the child would then end with 0 and the comparison
    // would fail.
    release = true;
    return 0;
  });
  EXPECT_EQ(status, kFatalExitStatus);
}

}  // namespace
}  // namespace kd
