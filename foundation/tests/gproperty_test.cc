/*
 * Checks when a property tells its owner of a change and which previous value it then gives: an
 * Owner's methods, passed as callbacks, log each notice in `seen`, and the tests compare that log
 * with the values set.
 */
#include "foundation/gproperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

// Compares texts without regard to their first letter's case, to show that the comparison decides equality.
struct LessIgnoringFirst {
  // Needs texts of at least one character, since substr(1) throws on an empty one.
  bool operator()(const std::string& a, const std::string& b) const { return a.substr(1) < b.substr(1); }
};

struct Owner {
  std::vector<std::string> seen;
  void Changed(GProperty<Owner, std::string, LessIgnoringFirst>& p) { seen.push_back(p.Previous() + ">" + p.Get()); }
  void Flag(GProperty<Owner, bool>& p) { seen.push_back(p.Get() ? "on" : "off"); }
};

TEST(GPropertyTest, OnlyARealChangeUnderTheComparisonNotifiesAndKeepsThePreviousValue) {
  Owner owner;
  GProperty<Owner, std::string, LessIgnoringFirst> text(&owner, "abc", &Owner::Changed);
  EXPECT_TRUE(owner.seen.empty()) << "construction notified";
  EXPECT_EQ(text.Previous(), "abc");

  text.Set("xbc");  // equal under the comparison
  text.Set("abd");
  text = "abd";
  GProperty<Owner, std::string, LessIgnoringFirst> other(&owner, "zzz");
  text.Set(other);
  // The first notice reads abc>abd, not xbc>abd, so setting an equal text stores nothing.
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"abc>abd", "abd>zzz"}));
  EXPECT_EQ(text.Get(), "zzz");

  text.SetNotify(false);
  text.Set("q12");
  text.SetNotify(true);
  text.SetCallback(nullptr);
  text.Set("q34");
  EXPECT_EQ(owner.seen.size(), 2u) << "a change was notified while off or without a routine";
  // Previous moves on without a notice too: q12 was set while notices were off.
  EXPECT_EQ(text.Previous(), "q12");
  EXPECT_EQ(text.Get(), "q34");
}

TEST(GPropertyTest, AFlagNotifiesEachFlip) {
  Owner owner;
  GProperty<Owner, bool> flag(&owner, false, &Owner::Flag);
  for (bool v : {false, true, true, false}) flag = v;
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"on", "off"}));
  EXPECT_FALSE(static_cast<bool>(flag));
}

}  // namespace
}  // namespace kd
