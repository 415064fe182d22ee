#pragma once

#include <string>

#include "client/core/gui/form_role_relay.h"
#include "client/forms/camera/settings_chooser.h"

namespace kd {

// The settings chooser's general page over the docked general settings page "FormMiscellaneousSetting2",
// found by name at each call.
class GeneralPageLink final : public SettingsChooser::GeneralPage, public FormLookup {
 public:
  explicit GeneralPageLink(const FormSet& forms) : FormLookup(forms, "FormMiscellaneousSetting2") {}
  // Itself while the page exists; null otherwise.
  SettingsChooser::GeneralPage* Find();
  void ShowPage(int page) override;
  bool IsVisible() override;
  void Show() override;
  void Hide() override;
};

// The settings chooser's motion window over the motion settings window "MotionForm", found by name at each call.
class MotionWindowLink final : public SettingsChooser::MotionWindow, public FormLookup {
 public:
  explicit MotionWindowLink(const FormSet& forms) : FormLookup(forms, "MotionForm") {}
  SettingsChooser::MotionWindow* Find();
  bool IsVisible() override;
  void Hide() override;
  int GetCameraCount() override;
  int GetCamera() override;
  void SetCamera(int camera) override;
  ScreenInfo::Size Size() override;
  void ShowAt(int left, int top) override;
};

}  // namespace kd
