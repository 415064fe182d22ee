/*
 * Compares the nice value a thread reads for itself with the one listed for it by thread name. One
 * test lowers a thread by hand and keeps it alive while the main thread looks at it; the other
 * goes through RunLowered, which has joined its thread by the time it returns.
 */
#include "platform/process/thread_priority.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/thread_nice.h"

namespace kd {
namespace {

// A thread lowered for its waiting work runs at that priority in the kernel's own account, its siblings keep
// theirs, and a thread already lower is never raised.
TEST(ThreadPriorityTest, OnlyTheCallingThreadIsLoweredAndNeverRaised) {
  const int before = CallingThreadNice();
  std::mutex lock;
  std::condition_variable changed;
  // 1 says that the thread has been lowered, 2 lets it end; in between it must stay alive to be
  // listed.
  int step = 0;
  std::thread lowered([&] {
    ::pthread_setname_np(::pthread_self(), "kd-lowered");
    EXPECT_TRUE(LowerCallingThread(WaitingWork::kServing));
    EXPECT_TRUE(LowerCallingThread(WaitingWork::kBackground));
    EXPECT_TRUE(LowerCallingThread(WaitingWork::kServing)) << "a lower thread stays as it is";
    std::unique_lock held(lock);
    step = 1;
    changed.notify_all();
    changed.wait(held, [&] { return step == 2; });
  });
  {
    std::unique_lock held(lock);
    changed.wait(held, [&] { return step == 1; });
  }
  const std::map<int, int> threads = testing::NiceOfThreads("kd-lowered");
  ASSERT_EQ(threads.size(), 1u);
  // Holds also when the tests themselves run at a raised nice value: from 0 the thread ends at 10,
  // from 15 it stays at 15.
  EXPECT_EQ(threads.begin()->second, std::max(before, static_cast<int>(WaitingWork::kBackground)));
  EXPECT_EQ(CallingThreadNice(), before) << "the process and the other threads keep their priority";
  EXPECT_EQ(testing::NiceOfThreads("").at(::gettid()), before);
  {
    const std::lock_guard held(lock);
    step = 2;
  }
  changed.notify_all();
  lowered.join();
}

TEST(ThreadPriorityTest, RunLoweredRunsTheWorkOnALowerThreadAndGivesBackItsFailure) {
  const int before = CallingThreadNice();
  // Outside the nice range of -20 to 19, so it cannot pass for a value read by the work.
  int nice = -100;
  std::map<int, int> seen;
  RunLowered(WaitingWork::kBackground, "kd-clip-test-thread-long", [&] {
    nice = CallingThreadNice();
    // The first 15 characters of the name given above, which is all a thread keeps.
    seen = testing::NiceOfThreads("kd-clip-test-th");
  });
  EXPECT_EQ(nice, std::max(before, static_cast<int>(WaitingWork::kBackground)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.begin()->second, nice);
  EXPECT_EQ(CallingThreadNice(), before);
  EXPECT_THROW(RunLowered(WaitingWork::kServing, "kd-failing", [] { throw std::runtime_error("failed"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace kd
