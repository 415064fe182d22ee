#pragma once

#include <functional>

#include "client/forms/general/docked_general_settings_pages.h"
#include "client/forms/t_form_miscellaneous_setting.h"

namespace kd {

// The general settings page docked in the settings chooser: the general settings window's pages, controls and
// handlers over DockedGeneralSettingsPages, its tree hidden (the chooser's entries choose the page), the page
// area 270 pixels high with the list-button and Ok / Apply rows below it. Created hidden; the start-up docks
// it into the chooser. GUI thread only.
class TFormMiscellaneousSetting2 : public TFormMiscellaneousSetting, private DockedGeneralSettingsPages::Tree {
 public:
  // `unselect_chooser` removes the chooser's highlight when the page hides.
  TFormMiscellaneousSetting2(QWidget* owner, ServerTable& servers, KDUsers* users, KdLanguage* language,
                             KDSetup* settings, Places places, std::function<void()> unselect_chooser = {});
  ~TFormMiscellaneousSetting2() override;

  void Localize() override;
  DockedGeneralSettingsPages& Docked() { return static_cast<DockedGeneralSettingsPages&>(Pages()); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // At least as wide as the pages' captions need: the chooser's tool window widens with it.
  void FitPages() override;

 private:
  void TntPanel1Resize();
  void PanelActionResize();
  // DockedGeneralSettingsPages::Tree
  void SelectNode(int node) override;

  KdLanguage* const language_;
};
extern TFormMiscellaneousSetting2* FormMiscellaneousSetting2;

}  // namespace kd
