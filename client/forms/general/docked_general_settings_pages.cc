/*
 * Changes page by selecting its node in the given tree before running menuClick, and on hiding
 * calls the chooser's unselect callback, which may be left unset.
 */
#include "client/forms/general/docked_general_settings_pages.h"

namespace kd {

DockedGeneralSettingsPages::DockedGeneralSettingsPages(Tree& tree, ServerTable& servers, KDUsers& users,
                                                       KdLanguage& language, KDSetup& settings, Parts parts)
    : GeneralSettingsPages(servers, users, language, settings, std::move(parts)), tree_(tree) {}

void DockedGeneralSettingsPages::ShowPage(int page) {
  tree_.SelectNode(page);
  menuClick();
}

void DockedGeneralSettingsPages::TntFormHide() {
  if (unselect_chooser_) unselect_chooser_();
}

}  // namespace kd
