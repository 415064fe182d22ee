/*
 * Checks the rules of a table of control records that are reached by name or by a key found once.
 * A change goes through a setter, which corrects the value, runs the control's change handler
 * where one applies, and hands the record to the callback given at construction. The fixture
 * counts the handlers and collects the handed names, so the tests can tell a real change from one
 * that altered nothing. Parents have to be added before their children, because a control's
 * effective enabling depends on them.
 */
#include "client/forms/camera/control_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd {
namespace {

// A panel with a track bar and an edit inside, each change handler counted, each handed record kept.
class ControlStatesTest : public ::testing::Test {
 protected:
  ControlStatesTest() : states_([this](std::string_view name, const ControlState&) { handed_.emplace_back(name); }) {
    ControlState panel;
    states_.Add("Panel", panel);
    ControlState bar;
    bar.kind = ControlKind::kTrackBar;
    bar.parent = "Panel";
    bar.min = -10;
    bar.max = 10;
    states_.Add("Bar", bar);
    ControlState edit;
    edit.kind = ControlKind::kEdit;
    edit.parent = "Panel";
    states_.Add("Edit", edit);
    ControlState list;
    list.kind = ControlKind::kList;
    list.items = {u"a", u"b"};
    states_.Add("List", list);
    states_.SetOnChange("Bar", [this] { ++bar_changes_; });
    states_.SetOnChange("Edit", [this] { ++edit_changes_; });
    states_.SetOnChange("List", [this] { ++list_changes_; });
    // Building the controls may already have handed records over; the tests count only what comes
    // after this.
    handed_.clear();
  }

  // Declared before states_, whose callback writes into it: the vector is then built first and
  // destroyed last.
  std::vector<std::string> handed_;
  ControlStates states_;
  int bar_changes_ = 0;
  int edit_changes_ = 0;
  int list_changes_ = 0;
};

TEST_F(ControlStatesTest, PositionsStayInsideTheRange) {
  states_.SetPosition("Bar", 40);
  EXPECT_EQ(states_["Bar"].position, 10);
  EXPECT_EQ(bar_changes_, 1);
  // Narrowing the range moves the position once.
  states_.SetRange("Bar", -5, 5);
  EXPECT_EQ(states_["Bar"].position, 5);
  EXPECT_EQ(bar_changes_, 2);
  // The same position again: no handler, nothing handed over.
  handed_.clear();
  states_.SetPosition("Bar", 5);
  // 9 is clamped to 5 before it is compared with the current position, so this counts as no change
  // either.
  states_.SetPosition("Bar", 9);
  EXPECT_EQ(bar_changes_, 2);
  EXPECT_TRUE(handed_.empty());
}

TEST_F(ControlStatesTest, ProgramChangesRunOnlyChangeHandlers) {
  states_.SetText("Edit", u"12");
  EXPECT_EQ(edit_changes_, 1);
  EXPECT_EQ(handed_, std::vector<std::string>{"Edit"});
  // Update changes the record without running the list's change handler, even for the selected
  // item, while SetText above does run the edit's.
  states_.Update("List", [](ControlState& s) { s.itemIndex = 1; });
  states_.Update("List", [](ControlState& s) { s.checked = true; });
  EXPECT_EQ(list_changes_, 0);
  EXPECT_EQ(states_["List"].itemIndex, 1);
}

// Each record keeps its own flag, and IsEnabled also asks the parents. Bar may be on by itself and
// still count as disabled under a disabled panel. Enabling the panel later does not bring back
// Edit, whose own flag was cleared too.
TEST_F(ControlStatesTest, AControlCountsAsEnabledOnlyWithItsParents) {
  states_.EnableControls("Panel", false, true);
  EXPECT_FALSE(states_["Bar"].enabled);
  EXPECT_FALSE(states_["Edit"].enabled);
  states_.SetEnabled("Bar", true);
  EXPECT_TRUE(states_["Bar"].enabled);
  EXPECT_FALSE(states_.IsEnabled("Bar"));
  states_.SetEnabled("Panel", true);
  EXPECT_TRUE(states_.IsEnabled("Bar"));
  EXPECT_FALSE(states_.IsEnabled("Edit"));
}

TEST_F(ControlStatesTest, UnknownNamesAreRefused) {
  EXPECT_THROW(states_.SetEnabled("Nothing", true), std::out_of_range);
  ControlState orphan;
  orphan.parent = "Nowhere";
  EXPECT_THROW(states_.Add("Orphan", orphan), std::out_of_range);
  EXPECT_THROW(states_.Find("Nothing"), std::out_of_range);
  // A place found in other states, beyond these.
  ControlStates larger([](std::string_view, const ControlState&) {});
  for (const char* name : {"A", "B", "C", "D", "E"}) larger.Add(name, {});
  // The fixture has four controls and E is the fifth place in the larger table, so the key points
  // past the end here and has to be refused rather than used.
  EXPECT_THROW(states_.SetEnabled(larger.Find("E"), false), std::out_of_range);
}

// A place found once stands for its name: the same record, the same rules, the name handed on.
TEST_F(ControlStatesTest, AFoundPlaceActsAsTheName) {
  const ControlStates::Key bar = states_.Find("Bar");
  states_.SetPosition(bar, 99);
  EXPECT_EQ(states_["Bar"].position, 10) << "clamped as by name";
  // Compares addresses: both ways lead to the same record, not to equal copies.
  EXPECT_EQ(&states_[bar], &states_["Bar"]);
  EXPECT_EQ(bar_changes_, 1);
  EXPECT_EQ(handed_, std::vector<std::string>{"Bar"});
  states_.EnableControls(states_.Find("Panel"), false, true);
  EXPECT_FALSE(states_.IsEnabled(bar));
  EXPECT_FALSE(states_["Edit"].enabled);
}

}  // namespace
}  // namespace kd
