/*
 * Checks Event, a named set of parameters with an id, priority, flags and sender, and EventLess,
 * which orders events in a priority queue. Constructing an event takes the next id, while copying
 * or assigning one keeps the id of its source; the queue depends on this, since it stores copies
 * yet serves equal priorities by age. Parameters are walked with a cursor inside the object, so a
 * walk has to begin with Reset.
 */
#include "foundation/event.h"

#include <gtest/gtest.h>

#include <queue>
#include <string>
#include <vector>

#include "foundation/kdexception.h"
#include "foundation/pool.h"

namespace kd {
namespace {

TEST(EventTest, ConstructorsNumberTheEventsAndSetTheirFields) {
  AssociativeArray params;
  params["cam"] = "3";
  params["value"] = "1";

  // The four events are built back to back because the cases expect consecutive ids. They are
  // counted from the first one, as other tests in the process may have used up ids before.
  Event plain;
  Event named("kdm_named", 7);
  Event from_other("kdm_copy_params", params);
  Event one_pair("print", "message", "hello", 3);

  const struct {
    const Event& event;
    Event::Id id;
    const char* name;
    signed char priority;
    const char* params;
  } cases[] = {
      {plain, plain.GetId(), "", 5, ""},
      {named, plain.GetId() + 1, "kdm_named", 7, ""},
      {from_other, plain.GetId() + 2, "kdm_copy_params", 5, "cam=3&value=1"},
      {one_pair, plain.GetId() + 3, "print", 3, "message=hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event.GetId(), c.id);
    EXPECT_EQ(c.event.GetName(), c.name);
    EXPECT_EQ(c.event.GetPriority(), c.priority);
    EXPECT_EQ(c.event.GetFlags(), Event::kToHandle);
    EXPECT_EQ(c.event.GetSenderId(), 0);
    EXPECT_EQ(c.event.ToString(), c.params);
  }
  EXPECT_GE(plain.GetId(), 1u);
  EXPECT_TRUE(params.IsEnd()) << "the walk leaves the other's cursor at its end";
  EXPECT_EQ(params.ToString(), "cam=3&value=1");
}

TEST(EventTest, CopyKeepsEverythingAndIteratesAfterItsOwnReset) {
  Event original("kdm_request", "cam", "1", 9);
  original.Set("property", "12").Set("value", "x");
  original.AddFlags(Event::kWantsAnswer);
  original.SetSenderId(42);
  original.Reset();
  // Leaves the cursor on the second pair, so that IsEnd on the copy shows that the position is not
  // copied.
  original.Next();

  const Event copy(original);
  EXPECT_EQ(copy.GetId(), original.GetId());
  EXPECT_EQ(copy.GetName(), "kdm_request");
  EXPECT_EQ(copy.GetPriority(), 9);
  EXPECT_EQ(copy.GetFlags(), 3);
  EXPECT_EQ(copy.GetSenderId(), 42);
  EXPECT_TRUE(copy.IsEnd());

  Event walked(copy);
  walked.Reset();
  std::vector<std::string> keys;
  while (!walked.IsEnd()) keys.push_back(walked.Next().first);
  EXPECT_EQ(keys, (std::vector<std::string>{"cam", "property", "value"}));

  Event assigned;
  assigned = original;
  EXPECT_EQ(assigned.GetId(), original.GetId());
  EXPECT_EQ(assigned.ToString(), "cam=1&property=12&value=x");

  // An event built from a copy with a name is a new event with default fields.
  Event renamed("kdm_other", walked);
  EXPECT_GT(renamed.GetId(), original.GetId());
  EXPECT_EQ(renamed.GetPriority(), Event::kDefaultPriority);
  EXPECT_EQ(renamed.GetFlags(), Event::kToHandle);
  EXPECT_EQ(renamed.GetSenderId(), 0);
  EXPECT_EQ(renamed.ToString(), "cam=1&property=12&value=x");
}

TEST(EventTest, SetOverwritesWhereInsertKeeps) {
  Event event("kdm_x", "res", "old", 5);
  event.Insert({"res", "kept"});
  EXPECT_EQ(event.Get("res"), "old");
  event.Set("res", "new").Set("des", "text");
  // The text is in key order, not in the order of setting: des comes before res.
  EXPECT_EQ(event.ToString(), "des=text&res=new");
  try {
    event.Get("missing");
    ADD_FAILURE() << "no exception";
  } catch (const EAAException& e) {
    EXPECT_EQ(e.Message(), "key: \"missing\" not found");
  }
}

TEST(EventTest, FlagsAddAndRemove) {
  Event request("kdm_request", 5);
  EXPECT_EQ(request.AddFlags(Event::kWantsAnswer).GetFlags(), 3);
  EXPECT_EQ(request.RemoveFlags(Event::kToHandle).GetFlags(), 2);
  // SetFlags replaces the whole value, so the 2 left above is gone. The next step then gives 20 +
  // 1 = 21, less 4 = 17.
  request.SetFlags(Event::kOneQueued | Event::kNoAutoAnswer);
  EXPECT_EQ(request.GetFlags(), 20);
  EXPECT_EQ(request.AddFlags(1).RemoveFlags(4).GetFlags(), 17);
}

Event WithId(signed char priority, Event::Id id) {
  Event event("kdm_order", priority);
  // Replaces the id taken by the constructor, so that the cases can choose ages freely, whatever
  // order they are built in.
  event.SetIdForTesting(id);
  return event;
}

TEST(EventTest, OrderOfTheQueues) {
  constexpr Event::Id k32 = Event::Id{1} << 32;
  const struct {
    const char* name;
    Event a;
    Event b;
    bool a_less;
    bool b_less;
  } cases[] = {
      {"a lower priority is less, even when older", WithId(5, 10), WithId(7, 11), true, false},
      {"equal priority: the newer is less", WithId(5, 11), WithId(5, 10), true, false},
      {"priority -1 (the byte 255) is below 0", WithId(static_cast<signed char>(255), 1), WithId(0, 2), true, false},
      {"two copies are equal", WithId(5, 10), WithId(5, 10), false, false},
      {"ids across 2^32 compare as 64-bit unsigned", WithId(5, k32 + 1), WithId(5, k32 - 1), true, false},
      {"the largest id is the newest", WithId(5, ~Event::Id{0}), WithId(5, 1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directions are checked, since two equal events must be less in neither for the ordering
    // to be valid in a queue.
    EXPECT_EQ(EventLess()(c.a, c.b), c.a_less);
    EXPECT_EQ(EventLess()(c.b, c.a), c.b_less);
  }
}

TEST(EventTest, PriorityQueueServesHighestThenOldest) {
  std::priority_queue<Event, std::vector<Event, gallocator_static<Event>>, EventLess> queue;
  Event first("first5", 5);
  Event low("low0", 0);
  Event negative("minus1", static_cast<signed char>(255));
  Event second("second5", 5);
  Event high("high7", 7);  // newest of all
  // Pushed out of order, second5 before first5, so that the expected result can come only from the
  // priorities and from the ids given at construction.
  for (const Event* e : {&negative, &second, &low, &high, &first}) queue.push(*e);

  std::vector<std::string> served;
  while (!queue.empty()) {
    // std::priority_queue has its greatest element on top, which is why EventLess calls the newer
    // of two equal priorities the lesser: the older is served first.
    served.push_back(queue.top().GetName());
    queue.pop();
  }
  EXPECT_EQ(served, (std::vector<std::string>{"high7", "first5", "second5", "low0", "minus1"}));
}

}  // namespace
}  // namespace kd
