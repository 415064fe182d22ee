#include "client/forms/general/docked_general_settings_pages.h"

#include <gtest/gtest.h>

#include "client/forms/general/tests/pages_fixture.h"

namespace kd {
namespace {

// The hidden tree of the docked window: selecting a node is what the view reports back.
class StandInTree : public DockedGeneralSettingsPages::Tree {
 public:
  explicit StandInTree(RecordingView& view) : view_(view) {}
  // The node is stored in the view because the page logic asks View::SelectedNode for the
  // selection; the list keeps the calls for the tests to compare.
  void SelectNode(int node) override {
    view_.node = node;
    selected.push_back(node);
  }
  std::vector<int> selected;

 private:
  RecordingView& view_;
};

class DockedGeneralSettingsPagesTest : public PagesFixture {
 protected:
  void MakeDocked() {
    // Make() comes first because settings_ is dereferenced just below. The docked logic then works
    // on the same view, stores and settings as the fixture's own pages.
    Make();
    GeneralSettingsPages::Parts parts{
        &view_, &dialogs_, &drives_, &root_.Root().Registry(), &ddraw_, {}, [this] { return admin_; }};
    docked_ =
        std::make_unique<DockedGeneralSettingsPages>(tree_, servers_, users_, language_, *settings_, std::move(parts));
    docked_->SetUnselectChooser([this] { ++unselected_; });
  }

  // Declared before docked_, so it is destroyed after it: the docked logic borrows the tree.
  StandInTree tree_{view_};
  std::unique_ptr<DockedGeneralSettingsPages> docked_;
  int unselected_ = 0;
};

TEST_F(DockedGeneralSettingsPagesTest, ShowPageSelectsTheNodeAndShowsItsPageOnly) {
  MakeDocked();
  for (Page page : {Page::kAuth, Page::kServer, Page::kSaveTo, Page::kAdvanced}) {
    EXPECT_FALSE(view_.panels[page]) << "hidden after construction";
  }
  // Node 1 comes twice, with other pages between, so coming back to a page already shown is
  // covered as well as the first visit.
  const std::pair<int, Page> table[] = {{1, Page::kServer}, {2, Page::kSaveTo}, {0, Page::kAuth}, {1, Page::kServer}};
  for (const auto& [node, page] : table) {
    docked_->ShowPage(node);
    EXPECT_EQ(tree_.selected.back(), node);
    EXPECT_EQ(docked_->CurrentPage(), page) << node;
    for (const auto& [panel, visible] : view_.panels) EXPECT_EQ(visible, panel == page) << node;
  }
}

TEST_F(DockedGeneralSettingsPagesTest, HidingThePageRemovesTheChoosersHighlight) {
  MakeDocked();
  docked_->TntFormHide();
  EXPECT_EQ(unselected_, 1);
  // An empty function takes the hook away, so the next hide must test for it before calling; the
  // count therefore stays at 1.
  docked_->SetUnselectChooser({});
  docked_->TntFormHide();  // no chooser: nothing
  EXPECT_EQ(unselected_, 1);
}

}  // namespace
}  // namespace kd
