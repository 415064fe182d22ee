/*
 * Exercises a mailbox that queues events for an owner object and runs the handler found under the
 * event's name. The simple tests put events in directly, call ProcessEvents on the test's own
 * thread, and look at the owner's notes and the messages sent. The waiting tests use several
 * threads: an asker blocks in SendAndWait on mailbox A, another thread serves B, and a router
 * carries events between them under a clock that the test moves by hand. Registry tests at the end
 * cover numbering, broadcasts and lifetimes. Services must be installed before a mailbox is built.
 */
#include "foundation/mop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/kdexception.h"
#include "foundation/tests/mailbox_test_support.h"

namespace kd {
namespace {

using namespace std::chrono_literals;
using testing::MailboxWorld;
using testing::Router;

// An owner with handlers for "a", "ask" and a few that misbehave; it notes what it handled, in order.
class MopOwner {
 public:
  // Every handler below unless the test names the ones it wants; the table is complete before the mailbox.
  explicit MopOwner(std::initializer_list<const char*> names = {}) {
    const MOP<MopOwner>::HandlerTable all = {
        {"a", &MopOwner::OnA},
        {"note", &MopOwner::OnA},
        {"ask", &MopOwner::OnAsk},
        {"kd_error", &MopOwner::OnKdError},
        {"convert_error", &MopOwner::OnConvertError},
        {"gconvert_error", &MopOwner::OnGConvertError},
        {"runtime_error", &MopOwner::OnRuntimeError},
        {"poke", &MopOwner::OnPoke},
    };
    if (names.size() == 0) table_ = all;
    // A name must stand in the table above: find() would otherwise return end(), which may not be
    // dereferenced.
    for (const char* name : names) table_.insert(*all.find(name));
  }

  void OnA(Event& e) { handled.push_back(e.GetName() + ":" + std::to_string(e.GetPriority())); }
  void OnAsk(Event& e) {
    handled.push_back("ask");
    // The hook runs before the result is set, which lets a test send something that goes out ahead
    // of the answer.
    if (before_answer) before_answer();
    e.Set("res", "ok");
  }
  // This type and the next two count as bad input, which the mailbox prints before going on; the
  // runtime_error further down leaves ProcessEvents instead.
  void OnKdError(Event&) { throw EKDException("X", 4); }
  void OnConvertError(Event&) { throw EConvertError("'q' is not a valid integer value"); }
  void OnGConvertError(Event&) { throw EGConvert("qq"); }
  void OnRuntimeError(Event&) { throw std::runtime_error("Y"); }
  // Asks from inside a handler. When the mailbox is already in a wait, SendAndWait throws "already
  // waiting" from here.
  void OnPoke(Event&) {
    Event again("elsewhere", 5);
    mailbox->SendAndWait(again);
  }
  void Common(Event& e) { handled.push_back("common:" + e.GetName()); }

  MOP<MopOwner>::HandlerTable table_;
  std::vector<std::string> handled;
  std::function<void()> before_answer;
  MOP<MopOwner>* mailbox = nullptr;
};

class MailboxTest : public ::testing::Test {
 protected:
  // The mailbox gets the addresses of the owner and its table, so both must stay in place for as
  // long as it lives. The pointer back is what OnPoke sends through.
  std::unique_ptr<MOP<MopOwner>> Make(MopOwner& owner, MOP<MopOwner>::Handler common = nullptr) {
    auto mop = std::make_unique<MOP<MopOwner>>(&owner, &owner.table_, common);
    owner.mailbox = mop.get();
    return mop;
  }
  static Event Request(const char* name, signed char priority = 5, unsigned char flags = Event::kToHandle) {
    Event e(name, priority);
    e.SetFlags(flags);
    return e;
  }

  // A mailbox cannot be constructed without installed services, so this member has to exist before
  // a test calls Make. The mailboxes are locals of a test or members of a derived class and are
  // therefore destroyed first.
  MailboxWorld world_;
  MopOwner owner_;
};

TEST_F(MailboxTest, TakesRequestsItHasHandlersForAndAnyAnswer) {
  auto mop = Make(owner_);
  EXPECT_TRUE(mop->Put(Request("a")));
  EXPECT_FALSE(mop->Put(Request("b")));
  // With kWantsAnswer and without kToHandle the event is itself an answer, so no handler is
  // required. Adding kToHandle makes it a request again, and "b" is refused.
  EXPECT_TRUE(mop->Put(Request("b", 5, Event::kWantsAnswer)));
  EXPECT_FALSE(mop->Put(Request("b", 5, Event::kWantsAnswer | Event::kToHandle)));
  EXPECT_EQ(mop->Count(), 2);
}

TEST_F(MailboxTest, AtMostOneQueuedEventOfAName) {
  auto mop = Make(owner_);
  const unsigned char one = Event::kToHandle | Event::kOneQueued;
  EXPECT_TRUE(mop->Put(Request("a", 5, one)));
  EXPECT_FALSE(mop->Put(Request("a", 5, one)));
  EXPECT_TRUE(mop->Put(Request("a")));  // without the flag
  mop->ProcessEvents();
  EXPECT_TRUE(mop->Put(Request("a", 5, one)));
  // While a plain "a" still waits, a flag-4 "a" stays out, however many were taken before.
  EXPECT_TRUE(mop->Put(Request("a")));
  ASSERT_EQ(mop->Count(), 2);
  mop->ProcessEvents();
  EXPECT_TRUE(mop->Put(Request("a")));
  EXPECT_FALSE(mop->Put(Request("a", 5, one)));
}

TEST_F(MailboxTest, ADisabledMailboxRefusesEverythingAndHandlesNothing) {
  auto mop = Make(owner_);
  ASSERT_TRUE(mop->Put(Request("a")));
  // Disabling keeps what is queued: the first "a" stays, counted but unhandled, until the mailbox
  // is enabled again.
  mop->SetEnabled(false);
  EXPECT_FALSE(mop->IsEnabled());
  EXPECT_FALSE(mop->Put(Request("a")));
  EXPECT_FALSE(mop->Put(Request("a", 5, Event::kWantsAnswer)));
  mop->ProcessEvents();
  EXPECT_TRUE(owner_.handled.empty());
  EXPECT_EQ(mop->Count(), 1);
  mop->SetEnabled(true);
  mop->ProcessEvents();
  EXPECT_EQ(owner_.handled, (std::vector<std::string>{"a:5"}));
}

TEST_F(MailboxTest, HandlesByPriorityThenAgeWithTheCommonHandlerFirst) {
  auto mop = Make(owner_, &MopOwner::Common);
  Event older = Request("a", 4);
  Event newer = Request("a", 4);
  // Priorities go in as 2, 7, 5, 4, 4 and must come out as 7, 5, 4, 4, 2, with the common handler
  // noted ahead of each.
  for (signed char p : {2, 7, 5}) ASSERT_TRUE(mop->Put(Request("a", p)));
  ASSERT_TRUE(mop->Put(newer));
  ASSERT_TRUE(mop->Put(older));
  mop->ProcessEvents();
  EXPECT_EQ(owner_.handled, (std::vector<std::string>{"common:a", "a:7", "common:a", "a:5", "common:a", "a:4",
                                                      "common:a", "a:4", "common:a", "a:2"}));
  EXPECT_EQ(mop->Count(), 0);
}

TEST_F(MailboxTest, AnswersAHandledRequestUnlessItSaysNot) {
  auto mop = Make(owner_);
  Event wanted = Request("ask", 5, Event::kToHandle | Event::kWantsAnswer);
  ASSERT_TRUE(mop->Put(wanted));
  ASSERT_TRUE(mop->Put(Request("ask", 5, Event::kToHandle | Event::kWantsAnswer | Event::kNoAutoAnswer)));
  mop->ProcessEvents();
  const std::vector<Event> sent = world_.messages.Drain();
  ASSERT_EQ(sent.size(), 1u);
  // The id is kept, so an answer can be matched to its request. Of the flags only kWantsAnswer
  // remains, which is the mark of an answer.
  EXPECT_EQ(sent[0].GetId(), wanted.GetId());
  EXPECT_EQ(sent[0].GetFlags(), Event::kWantsAnswer);
  EXPECT_EQ(sent[0].GetSenderId(), mop->GetNumber());
  EXPECT_EQ(sent[0].Get("res"), "ok");
}

TEST_F(MailboxTest, BadInputIsPrintedAndTheRequestStillAnswered) {
  auto mop = Make(owner_);
  const struct {
    const char* name;
    const char* printed;
  } cases[] = {{"kd_error", "X"}, {"convert_error", "'q' is not a valid integer value"}, {"gconvert_error", "qq"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mop->Put(Request(c.name, 5, Event::kToHandle | Event::kWantsAnswer)));
    mop->ProcessEvents();
    const std::vector<Event> sent = world_.messages.Drain();
    // Both messages come from one request: the failure does not suppress the automatic answer, so
    // an asker would not be left waiting.
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[0].GetName(), c.name);  // the answer, priority 5, before the print line of priority 3
    EXPECT_EQ(sent[0].GetFlags(), Event::kWantsAnswer);
    EXPECT_EQ(sent[1].GetName(), "print");
    EXPECT_EQ(sent[1].Get("message"), c.printed);
  }
}

TEST_F(MailboxTest, AnyOtherExceptionLeavesProcessEvents) {
  auto mop = Make(owner_);
  // Priority 7 puts the failing event first. It is off the queue when its handler throws, so the
  // count of 1 is the untouched "a".
  ASSERT_TRUE(mop->Put(Request("runtime_error", 7)));
  ASSERT_TRUE(mop->Put(Request("a")));
  EXPECT_THROW(mop->ProcessEvents(), std::runtime_error);
  EXPECT_EQ(mop->Count(), 1);
}

TEST_F(MailboxTest, NumbersStartAtTwoAndTheRegistryFollowsLifetimes) {
  auto first = Make(owner_);
  MopOwner other;
  auto second = Make(other);
  EXPECT_EQ(first->GetNumber(), 2);
  EXPECT_EQ(second->GetNumber(), 3);
  EXPECT_EQ(world_.registry.Size(), 2u);
  EXPECT_TRUE(world_.registry.PutTo(3, Request("a")));
  second.reset();
  EXPECT_EQ(world_.registry.Size(), 1u);
  EXPECT_FALSE(world_.registry.PutTo(3, Request("a")));
  EXPECT_EQ(world_.registry.PutToAll(Request("a")), 1);
}

TEST(MailboxServicesTest, AMailboxNeedsInstalledServices) {
  // No MailboxWorld is created here, so the constructor itself must throw.
  MopOwner owner;
  EXPECT_THROW(MOP<MopOwner>(&owner, &owner.table_), GException);
}

// The owner of A waits on its own thread; B's owner is served by a thread that handles B's mailbox.
class MailboxWaitTest : public MailboxTest {
 protected:
  // Only B has a thread that serves it. Events for A are handled by the thread that sits in
  // SendAndWait, or by the test calling ProcessEvents.
  void SetUp() override {
    a_ = Make(waiter_);
    b_ = Make(helper_);
    serving_ = std::thread([this] {
      while (!stop_.load()) {
        // Clearing serve_ leaves requests lying in B, so that a test can let a wait run out and
        // have the answer come late.
        if (serve_.load()) b_->ProcessEvents();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void TearDown() override {
    // A wait that a failed check left behind would never end on the stopped clock: disabling ends it.
    a_->SetEnabled(false);
    // Askers are joined before serving stops, and both before the members go: destroying a
    // joinable std::thread ends the program.
    for (std::thread& asker : askers_) asker.join();
    stop_.store(true);
    serving_.join();
  }

  // What one request of A came to; filled by the thread that waits for it.
  struct Asked {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // guarded by mutex, like the two below
    std::optional<Event> answer;
    std::string failure;  // the text of what SendAndWait threw
  };

  // Runs a SendAndWait of A on a thread of its own, joined at the end of the test.
  Asked& Ask(const char* name) {
    // Held by pointer, because the vector may move its elements when it grows while a thread still
    // uses this reference.
    Asked& asked = *asked_.emplace_back(std::make_unique<Asked>());
    askers_.emplace_back([this, name, &asked] {
      Event request(name, 5);
      std::optional<Event> answer;
      std::string failure;
      try {
        // On success the request object itself has become the answer; on an exception the optional
        // stays empty and only the text is kept.
        a_->SendAndWait(request);
        answer = std::move(request);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      {
        std::lock_guard lock(asked.mutex);
        asked.answer = std::move(answer);
        asked.failure = std::move(failure);
        asked.done = true;
      }
      asked.ended.notify_all();
    });
    return asked;
  }
  // Whether the wait has ended, within a patience far beyond any poll.
  static bool Ended(Asked& asked, std::chrono::milliseconds patience = 10s) {
    // The predicate also covers a wait that ended before this call. Patience 0 turns the call into
    // a look at the present state.
    std::unique_lock lock(asked.mutex);
    return asked.ended.wait_for(lock, patience, [&] { return asked.done; });
  }
  static std::string Failure(Asked& asked) {
    if (!Ended(asked)) return "still waiting";
    std::lock_guard lock(asked.mutex);
    return asked.answer ? "answered" : asked.failure;
  }
  // Does not wait, so call Ended first. A failure becomes an event named after its text, which
  // then shows up in the failed comparison.
  static Event Answer(Asked& asked) {
    std::lock_guard lock(asked.mutex);
    return asked.answer.value_or(Event("failed: " + asked.failure, 5));
  }
  bool Routed(const char* name) {
    return router_.AwaitRouted([&](const Event& e) { return e.GetName() == name; });
  }

  // Neither owner handles "nobody", so such a request never gets an answer.
  MopOwner waiter_{"a", "note", "poke"};
  MopOwner helper_{"ask"};
  std::unique_ptr<MOP<MopOwner>> a_;
  std::unique_ptr<MOP<MopOwner>> b_;
  std::atomic<bool> serve_{true};
  std::atomic<bool> stop_{false};
  std::thread serving_;
  std::vector<std::unique_ptr<Asked>> asked_;
  std::vector<std::thread> askers_;
  // Declared last, so it is destroyed first, while the mailboxes still exist.
  Router router_{world_};
};

TEST_F(MailboxWaitTest, AnAnsweredRequestComesBackWithTheAnswerAndEventsOnTheWayAreHandled) {
  // The note is sent ahead of the answer. No other thread processes A, so "note:7" can only have
  // been handled inside the wait.
  helper_.before_answer = [this] {
    Event note("note", 7);
    b_->Send(note);
  };
  Asked& answer = Ask("ask");
  ASSERT_TRUE(Ended(answer));
  const Event got = Answer(answer);
  EXPECT_EQ(got.GetName(), "ask");
  EXPECT_EQ(got.GetFlags(), Event::kWantsAnswer);
  EXPECT_EQ(got.GetSenderId(), 0);
  EXPECT_EQ(got.Get("res"), "ok");
  EXPECT_EQ(waiter_.handled, (std::vector<std::string>{"note:7"}));
  EXPECT_FALSE(a_->IsWaitingForTesting());
}

TEST_F(MailboxWaitTest, NobodyAnswersAfterTheTimeOutAndTheNextRequestWorks) {
  Asked& lost = Ask("nobody");
  // The clock moves only after the request has gone out; moved earlier, the wait could start from
  // the later time and not run out.
  ASSERT_TRUE(Routed("nobody"));
  world_.clock.Advance(32s);
  std::this_thread::sleep_for(30ms);  // a few polls: exactly 32 s is not yet too late
  EXPECT_FALSE(Ended(lost, 0ms));
  // Now 32.001 s have passed: the wait ends only beyond 32 s, not at it.
  world_.clock.Advance(1ms);
  EXPECT_EQ(Failure(lost), "no answered");
  EXPECT_FALSE(a_->IsWaitingForTesting());

  Asked& answered = Ask("ask");
  ASSERT_TRUE(Ended(answered));
  EXPECT_EQ(Answer(answered).Get("res"), "ok");
}

TEST_F(MailboxWaitTest, ALateAnswerIsAnOrdinaryEvent) {
  serve_.store(false);
  Asked& late = Ask("ask");
  ASSERT_TRUE(Routed("ask"));
  world_.clock.Advance(33s);
  EXPECT_EQ(Failure(late), "no answered");

  serve_.store(true);  // B answers now; the router still knows where the answer goes
  ASSERT_TRUE(router_.AwaitRouted([](const Event& e) { return e.GetName() == "ask" && e.GetFlags() == 2; }));
  // A takes the answer although it has no "ask" handler and nobody waits any more; processing it
  // then calls no handler.
  ASSERT_TRUE(testing::Eventually([&] { return a_->Count() == 1; }));
  a_->ProcessEvents();
  EXPECT_TRUE(waiter_.handled.empty());
  EXPECT_FALSE(a_->IsWaitingForTesting());
}

TEST_F(MailboxWaitTest, ARequestFromAHandlerDuringAWaitIsRefused) {
  // The poke reaches A during its wait, and its handler tries to start a second one. The refusal
  // is printed like bad input while the outer wait goes on to its answer.
  helper_.before_answer = [this] {
    Event poke("poke", 7);
    b_->Send(poke);
  };
  Asked& answer = Ask("ask");
  ASSERT_TRUE(Ended(answer));
  EXPECT_EQ(Answer(answer).Get("res"), "ok");
  ASSERT_TRUE(router_.AwaitRouted(
      [](const Event& e) { return e.GetName() == "print" && e.Get("message") == "already waiting"; }));
}

// A handler that fails with anything but bad input leaves the wait by exception; the next request still works.
TEST_F(MailboxWaitTest, AHandlersFailureDuringAWaitEndsTheWait) {
  MopOwner failing{"runtime_error", "a"};
  auto c = Make(failing);
  std::optional<std::string> failure;
  std::thread asker([&] {
    Event request("nobody", 5);
    try {
      c->SendAndWait(request);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    } catch (const std::exception& e) {
      failure = std::string("other: ") + e.what();
    }
  });
  ASSERT_TRUE(Routed("nobody"));
  // Put straight into the queue of c, which only the waiting SendAndWait empties; the handler's
  // exception therefore surfaces in the asker.
  ASSERT_TRUE(world_.registry.PutTo(c->GetNumber(), Event("runtime_error", 5)));
  asker.join();
  EXPECT_EQ(failure, "Y");
  EXPECT_FALSE(c->IsWaitingForTesting());

  // A disabled mailbox answers the next request at once, with "no answered" and not "already waiting".
  c->SetEnabled(false);
  Event request("nobody", 5);
  try {
    c->SendAndWait(request);
    ADD_FAILURE() << "answered";
  } catch (const EMOPException& e) {
    EXPECT_STREQ(e.what(), "no answered");
  }
}

TEST_F(MailboxWaitTest, DisablingTheMailboxEndsTheWait) {
  // The clock never moves in this test, so only the disabling can end the wait.
  Asked& cut = Ask("nobody");
  ASSERT_TRUE(Routed("nobody"));
  a_->SetEnabled(false);
  EXPECT_EQ(Failure(cut), "no answered");
  EXPECT_FALSE(a_->IsWaitingForTesting());
}

TEST(MailboxRegistryTest, MailboxesComeAndGoWhileTheRegistryIsWalked) {
  MailboxWorld world;
  std::atomic<bool> stop{false};
  std::thread walker([&] {
    const Event request("a", 5);
    while (!stop.load()) {
      world.registry.PutToAll(request);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t) {
    makers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        MopOwner owner;
        MOP<MopOwner> mop(&owner, &owner.table_);
        mop.ProcessEvents();
      }
    });
  }
  for (std::thread& m : makers) m.join();
  stop.store(true);
  walker.join();
  EXPECT_EQ(world.registry.Size(), 0u);
  // Four threads make 300 mailboxes each; the 1200 numbers starting at 2 run to 1201, so 1202
  // comes next.
  EXPECT_EQ(world.numbering.Next(), 1202u);
}

TEST(MailboxRegistryTest, DisableAllSwitchesEveryMailboxOffAndKeepsThemRegistered) {
  MailboxWorld world;
  MopOwner first;
  MopOwner second;
  MOP<MopOwner> a(&first, &first.table_);
  MOP<MopOwner> b(&second, &second.table_);
  EXPECT_EQ(world.registry.DisableAll(), (std::vector<int>{a.GetNumber(), b.GetNumber()}));
  EXPECT_FALSE(a.IsEnabled());
  EXPECT_FALSE(b.IsEnabled());
  EXPECT_EQ(world.registry.Size(), 2u);
  EXPECT_EQ(world.registry.PutToAll(Event("a", 5)), 0);
}

TEST(MailboxRegistryTest, QueuedEventsSumsEveryMailboxsQueue) {
  MailboxWorld world;
  MopOwner first;
  MopOwner second;
  MOP<MopOwner> a(&first, &first.table_);
  MOP<MopOwner> b(&second, &second.table_);
  EXPECT_EQ(world.registry.QueuedEvents(), 0);
  world.registry.PutToAll(Event("a", 5));
  world.registry.PutToAll(Event("a", 5));
  // Two broadcasts to two mailboxes make 4, and this one makes 5. Processing a then removes its 2
  // and leaves 3.
  world.registry.PutTo(b.GetNumber(), Event("a", 5));
  EXPECT_EQ(world.registry.QueuedEvents(), 5);
  a.ProcessEvents();
  EXPECT_EQ(world.registry.QueuedEvents(), 3);
}

}  // namespace
}  // namespace kd
