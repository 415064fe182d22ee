/*
 * Checks how two event queues order their events, what they do when empty, and how posts behave
 * while a queue is switched off. The ordering cases run once per queue, through a struct of
 * callables bound to the fixture's own queue objects. Print lines are stamped from a clock the
 * test sets by hand, so their time and date have fixed expected values. The free functions are
 * tested with no queue installed, with one, and with one installed over another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/kd_event_queue.h"
#include "client/core/snd_message.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "foundation/kdexception.h"

namespace kd {
namespace {

// The two queues have one order; each case runs on both through this face.
struct Queue {
  const char* name;
  std::function<void(const Event&)> push;
  std::function<Event()> pop;
  std::function<int()> size;
};

class EventOrderTest : public ::testing::TestWithParam<int> {
 protected:
  // Parameter 0 binds the callables to queue_, otherwise to list_. The lambdas capture this, so
  // the result is usable only while the fixture lives.
  Queue Under() {
    if (GetParam() == 0) {
      return {"KdEventQueue", [this](const Event& e) { queue_.Push(e); }, [this] { return queue_.Pop(); },
              [this] { return queue_.Size(); }};
    }
    return {"SndMessage", [this](const Event& e) { list_.Send(e); }, [this] { return list_.Receive(); },
            [this] { return list_.Size(); }};
  }
  KdEventQueue queue_;
  SndMessage list_;
};

std::vector<std::string> PopNames(const Queue& q, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(q.pop().GetName());
  return names;
}

// Posting order must not matter: C, A, B go in, B leaves first for its 7, then A before C because
// A was constructed earlier.
TEST_P(EventOrderTest, HighestPriorityFirstThenTheEventBuiltFirst) {
  const Queue q = Under();
  const Event a("A", 5);
  const Event b("B", 7);
  const Event c("C", 5);
  for (const Event* e : {&c, &a, &b}) q.push(*e);
  EXPECT_EQ(PopNames(q, 3), (std::vector<std::string>{"B", "A", "C"}));

  // Built first, posted last: still ahead of the younger events of its priority.
  const Event old("old", 5);
  const Event young1("young1", 5);
  const Event young2("young2", 5);
  q.push(young2);
  q.push(young1);
  q.push(old);
  EXPECT_EQ(PopNames(q, 3), (std::vector<std::string>{"old", "young1", "young2"}));

  // As a signed char 255 is -1, below 0. An unsigned comparison would take it for the highest
  // priority and let minus_one out first.
  const Event minus_one("minus_one", static_cast<signed char>(255));
  const Event zero("zero", 0);
  q.push(minus_one);
  q.push(zero);
  EXPECT_EQ(PopNames(q, 2), (std::vector<std::string>{"zero", "minus_one"}));
  EXPECT_EQ(q.size(), 0);
}

TEST_P(EventOrderTest, OneEventPostedTwiceComesOutTwiceAlike) {
  const Queue q = Under();
  Event e("twice", 5);
  e.Set("cam", "3").Set("value", "1");
  e.SetFlags(Event::kToHandle | Event::kWantsAnswer);
  e.SetSenderId(9);
  q.push(e);
  q.push(e);
  EXPECT_EQ(q.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const Event out = q.pop();
    EXPECT_EQ(out.GetId(), e.GetId());
    EXPECT_EQ(out.GetName(), "twice");
    EXPECT_EQ(out.ToString(), "cam=3&value=1");
    EXPECT_EQ(out.GetFlags(), e.GetFlags());
    EXPECT_EQ(out.GetSenderId(), 9);
  }
}

TEST_P(EventOrderTest, AQueueDestroyedWithEventsFreesThem) {
  // The sanitizer build reports any event or parameter left behind.
  const Queue q = Under();
  // Priorities run from 0 to 8, and 100 characters exceed the usual in-string buffer, so the
  // values need heap memory that a leak check can see.
  for (int i = 0; i < 300; ++i) q.push(Event("left", "key", std::string(100, 'x'), static_cast<signed char>(i % 9)));
  EXPECT_EQ(q.size(), 300);
}

INSTANTIATE_TEST_SUITE_P(BothQueues, EventOrderTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "KdEventQueue" : "SndMessage"; });

TEST(EmptyQueueTest, TakingFromAnEmptyQueueThrowsAndChangesNothing) {
  KdEventQueue queue;
  // A try block rather than EXPECT_THROW, because message and code are checked too. ADD_FAILURE
  // does not return, so the second queue is tested in either case.
  try {
    queue.Pop();
    ADD_FAILURE() << "no throw";
  } catch (const KdEventQueue::Exception& e) {
    EXPECT_STREQ(e.what(), "KdEventQueue is empty");
    EXPECT_EQ(e.GetCode(), 0);
  }
  EXPECT_EQ(queue.Size(), 0);

  SndMessage list;
  EXPECT_TRUE(list.Empty());
  try {
    list.Receive();
    ADD_FAILURE() << "no throw";
  } catch (const EKDException& e) {
    EXPECT_STREQ(e.what(), "no messages");
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(list.Size(), 0);
  list.Send(Event("one", 5));
  EXPECT_FALSE(list.Empty());
}

// Switching off discards new posts but keeps waiting events: Size stays 2 and "first" pops while
// the queue is off. Once on again, "again" overtakes "second", 9 against 5.
TEST(QueueSwitchTest, PostsAreDroppedWhileOffAndWaitingEventsStillComeOut) {
  KdEventQueue queue;
  queue.Push(Event("first", 5));
  queue.Push(Event("second", 5));
  queue.Enable(false);
  queue.Push(Event("dropped", 9));
  EXPECT_EQ(queue.Size(), 2);
  EXPECT_EQ(queue.Pop().GetName(), "first");
  queue.Enable(true);
  queue.Push(Event("again", 9));
  EXPECT_EQ(queue.Pop().GetName(), "again");
  EXPECT_EQ(queue.Pop().GetName(), "second");
}

// A push that found the queue enabled but has not inserted yet must not get in after Enable(false)
// returns. A late one would make the final size exceed at_switch. The race depends on timing,
// hence the repeated rounds.
TEST(QueueSwitchTest, OnceSwitchedOffNoPushInProgressGetsIn) {
  for (int round = 0; round < 20; ++round) {
    KdEventQueue queue;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        while (!stop.load()) queue.Push(Event("burst", 5));
      });
    }
    while (queue.Size() < 50) std::this_thread::yield();
    queue.Enable(false);
    const int at_switch = queue.Size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.store(true);
    // Join before asserting: a failed ASSERT_EQ returns from the test, and destroying a joinable
    // thread ends the program.
    for (std::thread& t : posters) t.join();
    ASSERT_EQ(queue.Size(), at_switch) << "round " << round;
  }
}

class PrintEventTest : public ::testing::Test {
 protected:
  PrintEventTest() : clock_(DateTime::Encode(2007, 12, 20, 13, 5, 7, 250).ToWallTime()) {}

  // The expected time is milliseconds since midnight: 13:05:07.250 is 47107 s and 250 ms, so
  // 47107250. The date counts days from 1 January of year 1 as day 1. Priority is a parameter
  // because Print gives 3 and PostPrintMessage 5.
  static void ExpectPrint(const Event& e, const char* text, signed char priority) {
    EXPECT_EQ(e.GetName(), "print");
    EXPECT_EQ(e.GetPriority(), priority);
    EXPECT_EQ(e.GetFlags(), Event::kToHandle);
    EXPECT_EQ(e.Get("message"), text);
    EXPECT_EQ(e.Get("time"), "47107250");
    EXPECT_EQ(e.Get("date"), "733030");
  }

  SettableClock clock_;
};

TEST_F(PrintEventTest, APrintLineCarriesItsTextAndTheMomentItWasMade) {
  SndMessage list(clock_);
  list.Print("abc");
  clock_.Advance(std::chrono::hours(5));  // waiting does not change the moment
  ExpectPrint(list.Receive(), "abc", 3);

  KdEventQueue input;
  {
    ScopedInputQueue installed(input, clock_);
    clock_.SetWall(DateTime::Encode(2007, 12, 20, 13, 5, 7, 250).ToWallTime());
    PostPrintMessage("abc");
  }
  ExpectPrint(input.Pop(), "abc", 5);
}

TEST_F(PrintEventTest, PrintLinesComeAfterWaitingEventsAndInTheOrderMade) {
  SndMessage list(clock_);
  list.Send(Event("ordinary", 5));
  list.Print("one");
  list.Print("two");
  list.Send(Event("low", 2));
  EXPECT_EQ(list.Receive().GetName(), "ordinary");
  EXPECT_EQ(list.Receive().Get("message"), "one");
  EXPECT_EQ(list.Receive().Get("message"), "two");
  EXPECT_EQ(list.Receive().GetName(), "low");
}

TEST(InputQueueTest, TheFreeFunctionsActOnTheInstalledQueueOnly) {
  // Nothing installed: nothing happens.
  PostEvent(Event("nowhere", 5));
  PostPrintMessage("nowhere");
  // This switch-off is not remembered: queues installed later in the test still accept posts.
  EnableEventQueue(false);

  KdEventQueue input;
  KdEventQueue other;
  ScopedInputQueue outer(other);
  {
    ScopedInputQueue installed(input);
    PostEvent(Event("posted", 5));
    EnableEventQueue(false);
    PostEvent(Event("dropped", 5));
    EnableEventQueue(true);
    PostPrintMessage("line");
  }
  PostEvent(Event("to the outer one", 5));
  // "posted" and "print" got in, "dropped" came while the queue was off. Both have priority 5, so
  // the older "posted" leaves first.
  EXPECT_EQ(input.Size(), 2);
  EXPECT_EQ(input.Pop().GetName(), "posted");
  EXPECT_EQ(input.Pop().GetName(), "print");
  EXPECT_EQ(other.Size(), 1);
}

}  // namespace
}  // namespace kd
