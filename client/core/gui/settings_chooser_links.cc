/*
 * Passes the settings chooser's calls on to two windows of the form set. Each method looks its
 * window up again by name and class and keeps no pointer to it, so the window may appear or go
 * between two calls. Without a match, actions do nothing and queries answer false, 0 or a default
 * size.
 */
#include "client/core/gui/settings_chooser_links.h"

#include "client/forms/t_form_miscellaneous_setting2.h"
#include "client/motion/gui/t_motion_form.h"

namespace kd {

// Answers the link itself, not the window, so the pointer stays usable after the window is
// destroyed, for as long as the link lives.
SettingsChooser::GeneralPage* GeneralPageLink::Find() {
  return Target<TFormMiscellaneousSetting2>() != nullptr ? this : nullptr;
}

void GeneralPageLink::ShowPage(int page) {
  if (auto* form = Target<TFormMiscellaneousSetting2>()) form->Docked().ShowPage(page);
}

bool GeneralPageLink::IsVisible() {
  auto* form = Target<TFormMiscellaneousSetting2>();
  return form != nullptr && form->isVisible();
}

void GeneralPageLink::Show() {
  if (auto* form = Target<TFormMiscellaneousSetting2>()) form->show();
}

void GeneralPageLink::Hide() {
  if (auto* form = Target<TFormMiscellaneousSetting2>()) form->hide();
}

SettingsChooser::MotionWindow* MotionWindowLink::Find() { return Target<TMotionForm>() != nullptr ? this : nullptr; }

bool MotionWindowLink::IsVisible() {
  auto* form = Target<TMotionForm>();
  return form != nullptr && form->isVisible();
}

void MotionWindowLink::Hide() {
  if (auto* form = Target<TMotionForm>()) form->HideForm();
}

int MotionWindowLink::GetCameraCount() {
  auto* form = Target<TMotionForm>();
  return form != nullptr ? form->GetCameraCount() : 0;
}

int MotionWindowLink::GetCamera() {
  auto* form = Target<TMotionForm>();
  return form != nullptr ? form->GetCamera() : 0;
}

void MotionWindowLink::SetCamera(int camera) {
  if (auto* form = Target<TMotionForm>()) form->SetCamera(camera);
}

ScreenInfo::Size MotionWindowLink::Size() {
  auto* form = Target<TMotionForm>();
  if (form == nullptr) return {};
  const TRect bounds = form->FormBounds();
  // The bounds are edges, so the size is their difference: left 100 and right 740 give a width of
  // 640.
  return {bounds.right - bounds.left, bounds.bottom - bounds.top};
}

void MotionWindowLink::ShowAt(int left, int top) {
  if (auto* form = Target<TMotionForm>()) form->ShowFormAt(left, top);
}

}  // namespace kd
