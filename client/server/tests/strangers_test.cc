// Which connection before a login is closed for a newcomer, and whether the newcomer is held instead.
#include "client/server/strangers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kd {
namespace {

using std::chrono::seconds;

// One connection before its login, as a table row describes it. Strangers itself is given only the
// address; the other two fields reach it through the callback passed to ForNewcomer.
struct Stranger {
  std::string address;
  int heard = 0;  // seconds after the start: lower is idler
  // Passed over even when idlest; if every stranger is pinned, no victim is expected.
  bool pinned = false;
};

// One decision for a newcomer, who is never added to the strangers. The victim is the stranger the
// newcomer is weighed against, so a row can name one and still have take false: the newcomer is
// then held and nobody is closed.
struct Case {
  const char* name;
  std::vector<Stranger> strangers;  // arrival order
  std::string newcomer;
  int victim;  // index into strangers, -1: none
  bool take;
};

// n strangers from `address` (or from address + i when `spread`), heard at `heard`.
std::vector<Stranger> Many(int n, const std::string& address, int heard, bool spread = false) {
  std::vector<Stranger> out;
  for (int i = 0; i < n; ++i) out.push_back({spread ? address + std::to_string(i + 1) : address, heard});
  return out;
}

// Keeps the parts in order, so victim indexes run on across them: after a part of two, index 2 is
// the first stranger of the next part.
std::vector<Stranger> Join(std::vector<std::vector<Stranger>> parts) {
  std::vector<Stranger> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(StrangersTest, TheNetworkThatHoldsMostLosesItsIdlest) {
  // The margin is two places. Where the newcomer's /48 holds 3 and the other 4, taking would only
  // turn 3 and 4 into 4 and 3, so it is held; with 2 against 4, taking leaves 3 and 3.
  const std::vector<Case> cases{
      {"the /48 that holds most, though another stranger is idler",
       Join({{{"2001:db8:2::1", 1}}, Many(3, "2001:db8:1:100::", 5, true)}), "2001:db8:3::1", 1, true},
      {"within the /48, the /56 that holds most",
       Join({Many(2, "2001:db8:1:100::", 1, true), Many(3, "2001:db8:1:200::", 5, true)}), "2001:db8:3::1", 2, true},
      {"within the /56, the /64 that holds most",
       Join({Many(2, "2001:db8:1:101::", 1, true), Many(3, "2001:db8:1:102::", 5, true)}), "2001:db8:3::1", 2, true},
      {"idlest, not oldest",
       {{"2001:db8:1::1", 9}, {"2001:db8:1::2", 3}, {"2001:db8:1::3", 6}},
       "2001:db8:3::1",
       1,
       true},
      {"a pinned stranger never goes",
       {{"2001:db8:1::1", 1, true}, {"2001:db8:1::2", 5}, {"2001:db8:1::3", 6}, {"2001:db8:1::4", 7}},
       "2001:db8:3::1",
       1,
       true},
      {"all pinned", {{"2001:db8:1::1", 1, true}, {"2001:db8:1::2", 5, true}}, "2001:db8:3::1", -1, false},
      {"none", {}, "2001:db8:3::1", -1, false},
      {"a newcomer of the same /64 is held", Many(5, "2001:db8:1:1::", 1, true), "2001:db8:1:1::99", 0, false},
      {"a newcomer of another /64 of the same /56 takes from the /64 that holds most",
       Many(3, "2001:db8:1:1::", 1, true), "2001:db8:1:2::1", 0, true},
      {"a newcomer holding one fewer is held, so two parties never swap places back and forth",
       Join({Many(3, "2001:db8:1::", 1, true), Many(4, "2001:db8:2::", 2, true)}), "2001:db8:1::99", 3, false},
      {"a newcomer holding two fewer takes", Join({Many(2, "2001:db8:1::", 1, true), Many(4, "2001:db8:2::", 2, true)}),
       "2001:db8:1::99", 2, true},
      {"a few IPv4 addresses of a /24 count apart", Many(4, "192.0.2.", 1, true), "198.51.100.1", 0, false},
      {"more than a few count as their /24", Many(5, "192.0.2.", 1, true), "198.51.100.1", 0, true},
      {"a newcomer that makes its /24 many is weighed with it", Many(4, "192.0.2.", 1, true), "192.0.2.200", 0, false},
      {"IPv4 mapped into IPv6 is IPv4", Join({Many(5, "::ffff:192.0.2.", 1, true)}), "192.0.2.9", 0, false},
      {"this PC: another loopback address takes from one that holds many", Many(3, "127.0.0.2", 1), "127.0.0.1", 0,
       true},
      {"this PC is one network against others", Join({Many(3, "127.0.0.", 1, true), {{"2001:db8:1::1", 0}}}),
       "2001:db8:2::1", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    // Only the addresses of these elements serve as ids. The deque gets its full size here and
    // never grows, so the pointers stay valid for the whole case.
    std::deque<int> ids(c.strangers.size());
    std::map<Strangers::Id, Strangers::Facts> facts;
    Strangers strangers;
    for (std::size_t i = 0; i < c.strangers.size(); ++i) {
      strangers.Add(&ids[i], c.strangers[i].address);
      facts[&ids[i]] = {c.strangers[i].pinned, start + seconds(c.strangers[i].heard)};
    }
    // The callback uses at(), so being asked about an id that was never added throws and fails the
    // test.
    const Strangers::Choice choice = strangers.ForNewcomer(c.newcomer, [&](Strangers::Id id) { return facts.at(id); });
    EXPECT_EQ(choice.victim, c.victim < 0 ? nullptr : &ids[static_cast<std::size_t>(c.victim)]);
    EXPECT_EQ(choice.take, c.take);
  }
}

// A place that frees goes to the held peer whose networks hold fewest strangers, widest first; among equals the
// longest held.
TEST(StrangersTest, APlaceGoesToTheHeldPeerOfTheNetworkThatHoldsFewest) {
  // The chosen value is an index into the waiting list, not into the members.
  struct PlaceCase {
    const char* name;
    std::vector<std::string> members;
    std::vector<std::string> waiting;  // longest held first
    std::size_t chosen;
  };
  const std::vector<PlaceCase> cases{
      {"a /48 that holds none before one that holds places",
       {"2001:db8:1::1", "2001:db8:1::2"},
       {"2001:db8:1::3", "2001:db8:2::1"},
       1},
      {"equal /48s: the /56 that holds fewer",
       {"2001:db8:1:100::1", "2001:db8:1:100::2", "2001:db8:1:200::1"},
       {"2001:db8:1:100::3", "2001:db8:1:200::2"},
       1},
      {"every network holds one: the longest held",
       {"2001:db8:1::1", "2001:db8:2::1"},
       {"2001:db8:2::2", "2001:db8:1::2"},
       0},
      {"networks of one each, none placed: the longest held", {}, {"2001:db8:5::1", "2001:db8:6::1"}, 0},
      {"IPv4: a /24 of many addresses after a lone address",
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"},
       {"192.0.2.5", "198.51.100.1"},
       1},
      {"this PC after a network that holds none", {"127.0.0.2", "127.0.0.3"}, {"127.0.0.4", "2001:db8:9::1"}, 1},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<int> ids(c.members.size());
    Strangers strangers;
    for (std::size_t i = 0; i < c.members.size(); ++i) strangers.Add(&ids[i], c.members[i]);
    // No facts are passed: idleness and pins play no part in who gets a freed place.
    EXPECT_EQ(strangers.ForPlace(c.waiting), c.chosen);
  }
}

TEST(StrangersTest, MembersComeAndGo) {
  Strangers strangers;
  int a = 0, b = 0;
  const auto now = std::chrono::steady_clock::now();
  // Identical facts for every id, so the victim depends on membership alone.
  const auto look = [&](Strangers::Id) { return Strangers::Facts{false, now}; };
  strangers.Add(&a, "2001:db8:1::1");
  strangers.Add(&b, "2001:db8:1::2");
  EXPECT_EQ(strangers.Size(), 2u);
  strangers.Remove(&a);
  EXPECT_FALSE(strangers.Contains(&a));
  EXPECT_TRUE(strangers.Contains(&b));
  // Of two equally idle strangers the earlier added would be named, so getting the second shows
  // that the removed one is no longer considered.
  EXPECT_EQ(strangers.ForNewcomer("2001:db8:2::1", look).victim, &b);
  strangers.Remove(&b);
  EXPECT_EQ(strangers.Size(), 0u);
  EXPECT_EQ(strangers.ForNewcomer("2001:db8:2::1", look).victim, nullptr);
}

}  // namespace
}  // namespace kd
