#pragma once

#include <functional>
#include <utility>

#include "client/forms/general/general_settings_pages.h"

namespace kd {

// The general settings pages as they live inside the settings chooser: the chooser's entries choose the page
// through the hidden tree, and hiding the page removes the chooser's highlight. Loading, applying, messages
// and rights are the general settings window's. GUI thread only.
class DockedGeneralSettingsPages : public GeneralSettingsPages {
 public:
  // The window's hidden page tree.
  class Tree {
   public:
    virtual ~Tree() = default;
    virtual void SelectNode(int node) = 0;
  };

  // The window's FormCreate runs once, in the base construction.
  DockedGeneralSettingsPages(Tree& tree, ServerTable& servers, KDUsers& users, KdLanguage& language, KDSetup& settings,
                             Parts parts);

  // The chooser's highlight goes when the page hides; found at each call, nothing while there is none.
  void SetUnselectChooser(std::function<void()> unselect) { unselect_chooser_ = std::move(unselect); }

  // Selects tree node `page` and shows its page, as a click on the node does.
  void ShowPage(int page);
  void TntFormHide();

 private:
  Tree& tree_;
  std::function<void()> unselect_chooser_;
};

}  // namespace kd
