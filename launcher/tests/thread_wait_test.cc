/*
 * Tests the watcher thread with real processes: what it reports, in which order, and what it
 * leaves alone. Each test starts its processes first and declares the watcher after them, so the
 * watcher's destructor joins the thread before the handles close their descriptors. Reports arrive
 * on the watcher's thread and are collected under a lock, so tests poll with WaitUntil instead of
 * expecting a result right after a signal.
 */
#include "launcher/thread_wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/class_library.h"
#include "launcher/tests/child_programs.h"
#include "platform/process/process_handle.h"

namespace kd {
namespace {

using testing::ChildPrograms;
using testing::WaitUntil;

class ThreadWaitTest : public ::testing::Test {
 protected:
  // The limit is static and shared by all watchers, so a test that lowers it must not pass it on
  // to the next.
  ~ThreadWaitTest() override { ThreadWait::SetLimitForTesting(ThreadWait::kDefaultLimit); }

  // Returns only after the program has recorded its start, so that a signal meets a running
  // program. The caller owns the handle and must keep it alive while the watcher uses its
  // descriptor.
  ProcessHandle Start(const std::string& name) {
    const auto program = children_.Install(name);
    auto started = ProcessHandle::Start(program, children_.Folder());
    EXPECT_TRUE(std::holds_alternative<ProcessHandle>(started));
    children_.WaitStarted(name, 1);
    return std::move(std::get<ProcessHandle>(started));
  }

  // The returned function runs on the watcher's thread, hence the lock around the list.
  ThreadWait::Post Collect() {
    return [this](int descriptor) {
      std::lock_guard guard(lock_);
      reports_.push_back(descriptor);
    };
  }
  // Returns a copy, so the caller can compare it while the watcher goes on appending.
  std::vector<int> Reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

  ChildPrograms children_;
  std::mutex lock_;
  std::vector<int> reports_;
};

TEST_F(ThreadWaitTest, ReportsTheEndedProcessOnceAndKeepsTheOthersInOrder) {
  ProcessHandle first = Start("first");
  ProcessHandle second = Start("second");
  ThreadWait watcher(Collect(), nullptr);
  watcher.Add(first.Descriptor());
  watcher.Add(second.Descriptor());
  first.Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return Reports().size() == 1; }));
  EXPECT_EQ(Reports(), std::vector<int>{first.Descriptor()});
  EXPECT_EQ(watcher.Descriptors(), std::vector<int>{second.Descriptor()});
  // The watcher only observes the end and does not reap, so the status is still there to collect:
  // 128 + 15 = 143.
  EXPECT_EQ(first.Reap(), 128 + SIGTERM);
  second.Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return Reports().size() == 2; }));
  EXPECT_TRUE(watcher.Descriptors().empty());
}

TEST_F(ThreadWaitTest, TwoEndedWhileHeldAreReportedLowerSlotFirst) {
  ProcessHandle first = Start("first");
  ProcessHandle second = Start("second");
  // Declared before the watcher, whose hook uses them to its end.
  std::promise<void> release;
  // A shared future can be waited on repeatedly: once released, later passes through the hook do
  // not block.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held = false;
  ThreadWait watcher(Collect(), nullptr);
  watcher.Add(first.Descriptor());
  watcher.Add(second.Descriptor());
  ASSERT_TRUE(WaitUntil([&] { return watcher.Descriptors().size() == 2; }));
  watcher.SetBeforeWaitForTesting([&] {
    held = true;
    released.wait();
  });
  // The add wakes the watcher, which then passes the hook before its next wait.
  ProcessHandle third = Start("third");
  watcher.Add(third.Descriptor());
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  // Signalled in reverse order, so that a report by time of death would differ from one by slot.
  second.Signal(SIGKILL);
  first.Signal(SIGKILL);
  // Both must be dead before the release, so that the next poll finds the two ready together.
  ASSERT_TRUE(WaitUntil([&] { return first.HasEnded() && second.HasEnded(); }));
  release.set_value();
  ASSERT_TRUE(WaitUntil([&] { return Reports().size() == 2; }));
  EXPECT_EQ(Reports(), (std::vector<int>{first.Descriptor(), second.Descriptor()}));
  EXPECT_EQ(watcher.Descriptors(), std::vector<int>{third.Descriptor()});
}

TEST_F(ThreadWaitTest, AddRefusesADuplicateAndBeyondTheLimitChangingNothing) {
  ProcessHandle a = Start("a");
  ProcessHandle b = Start("b");
  ProcessHandle c = Start("c");
  ProcessHandle d = Start("d");
  // With a limit of 3, a, b and c fill the set, and d is refused because the size has reached the
  // limit.
  ThreadWait::SetLimitForTesting(3);
  ThreadWait watcher(Collect(), nullptr);
  watcher.Add(a.Descriptor());
  try {
    watcher.Add(a.Descriptor());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "already waiting");
  }
  watcher.Add(b.Descriptor());
  watcher.Add(c.Descriptor());
  try {
    watcher.Add(d.Descriptor());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "too many processes");
  }
  EXPECT_EQ(watcher.Descriptors(), (std::vector<int>{a.Descriptor(), b.Descriptor(), c.Descriptor()}));
  // The refused adds must not have disturbed the thread: it still reports a.
  a.Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return !Reports().empty(); }));
  EXPECT_EQ(Reports(), std::vector<int>{a.Descriptor()});
}

TEST_F(ThreadWaitTest, StopEndsTheThreadWithoutReportsAndLeavesTheHandlesOpen) {
  ProcessHandle a = Start("a");
  ThreadWait watcher(Collect(), nullptr);
  watcher.Add(a.Descriptor());
  watcher.Stop();
  // The thread is gone before the signal is sent, so nobody is left to report the end.
  ASSERT_TRUE(watcher.Join(std::chrono::seconds(10)));
  a.Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return a.HasEnded(); }));
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(a.Reap(), 128 + SIGTERM);
}

TEST_F(ThreadWaitTest, WithoutAPostFunctionEndedHandlesAreRemovedSilently) {
  ProcessHandle a = Start("a");
  ThreadWait watcher(nullptr, nullptr);
  watcher.Add(a.Descriptor());
  a.Signal(SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return watcher.Descriptors().empty(); }));
}

// The post function blocks on purpose. The watcher calls it without holding its lock, so Add can
// still take that lock.
TEST_F(ThreadWaitTest, AddNeverWaitsForAnUndeliveredReport) {
  ProcessHandle a = Start("a");
  ProcessHandle b = Start("b");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> posting = false;
  ThreadWait watcher(
      [&](int) {
        posting = true;
        released.wait();
      },
      nullptr);
  watcher.Add(a.Descriptor());
  a.Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return posting.load(); }));
  // The watcher is stuck in the post; the add still returns.
  watcher.Add(b.Descriptor());
  // a was removed before its report was posted, so b alone is left.
  EXPECT_EQ(watcher.Descriptors(), std::vector<int>{b.Descriptor()});
  // Must come before the end of the test: the watcher's destructor joins the thread, which would
  // otherwise stay in the post for good.
  release.set_value();
}

}  // namespace
}  // namespace kd
