#include "adapters/ui/gui_call_queue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <functional>
#include <thread>
#include <vector>

#include "adapters/ui/tests/widget_application.h"

namespace kd {
namespace {

// Runs the GUI thread's events until `condition` holds or the bound passes.
bool ProcessUntil(const std::function<bool()>& condition, int limit_ms = 20000) {
  QDeadlineTimer deadline(limit_ms);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

TEST(GuiCallQueueTest, WorkerCallsRunOnTheGuiThreadInOrderAndWaitingOnesReturnAfter) {
  EnsureWidgetApplication();
  QObject owner;
  GuiCallQueue queue(&owner);
  std::vector<int> order;  // touched on the GUI thread only
  QThread* gui = QCoreApplication::instance()->thread();
  bool on_gui = true;

  // On the GUI thread a call runs at once.
  queue.OnGui([&] { order.push_back(0); });
  EXPECT_EQ(order, std::vector<int>{0});

  queue.Start();
  bool waited_for_third = false;
  std::thread worker([&] {
    queue.OnGui([&] {
      on_gui = on_gui && QThread::currentThread() == gui;
      order.push_back(1);
    });
    queue.OnGui([&] { order.push_back(2); });
    queue.OnGuiAndWait([&] {
      on_gui = on_gui && QThread::currentThread() == gui;
      order.push_back(3);
    });
    // Returned only after the call ran: the GUI thread's write is seen here through the queue's lock.
    waited_for_third = true;
  });
  EXPECT_TRUE(ProcessUntil([&] { return order.size() == 4; }));
  worker.join();
  EXPECT_TRUE(waited_for_third);
  EXPECT_TRUE(on_gui);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(queue.Pending());

  // Stopped, calls wait for an explicit drain.
  queue.Stop();
  std::thread([&] { queue.OnGui([&] { order.push_back(4); }); }).join();
  ProcessUntil([] { return false; }, 3 * GuiCallQueue::kDrainInterval);
  EXPECT_TRUE(queue.Pending());
  queue.DrainCalls();
  EXPECT_EQ(order.back(), 4);
}

// The owner goes while its worker still calls: a call that waits for the GUI thread is answered by the close,
// and one that comes later neither runs nor waits, so the worker can be joined.
TEST(GuiCallQueueTest, ClosingAnswersTheWaitingCallAndDropsLaterOnes) {
  EnsureWidgetApplication();
  QObject owner;
  GuiCallQueue queue(&owner);
  std::vector<int> ran;  // touched on the GUI thread only
  std::thread waiting([&] { queue.OnGuiAndWait([&] { ran.push_back(1); }); });
  EXPECT_TRUE(ProcessUntil([&] { return queue.Pending(); }));
  queue.Close();
  waiting.join();
  EXPECT_EQ(ran, std::vector<int>{1});
  std::thread later([&] {
    queue.OnGui([&] { ran.push_back(2); });
    queue.OnGuiAndWait([&] { ran.push_back(3); });
  });
  later.join();
  EXPECT_FALSE(queue.Pending());
  queue.DrainCalls();
  EXPECT_EQ(ran, std::vector<int>{1});
}

}  // namespace
}  // namespace kd
