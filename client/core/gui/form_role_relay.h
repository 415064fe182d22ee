#pragma once

#include <string>
#include <utility>

#include "client/core/widgets/client_form.h"
#include "client/liveview/peer_roles.h"

namespace kd {

// The window of the set with that component name, as that class or role; null while there is none or it is
// not one.
template <class Form>
Form* FindForm(const FormSet* forms, const std::string& name) {
  if (forms == nullptr) return nullptr;
  for (ClientForm* form : *forms) {
    if (form != nullptr && form->Name() == name) return dynamic_cast<Form*>(form);
  }
  return nullptr;
}

// Finds a window of the form set by its component name each time it is asked, so a window made after the
// one that holds the relay, or destroyed before it, is never reached through a stale pointer.
class FormLookup {
 public:
  FormLookup(const FormSet& forms, std::string name) : forms_(&forms), name_(std::move(name)) {}
  virtual ~FormLookup() = default;
  FormLookup(const FormLookup&) = delete;
  FormLookup& operator=(const FormLookup&) = delete;

  const std::string& FormName() const { return name_; }

 protected:
  // The window's role; null while there is no such window or it lacks the role (a placeholder).
  template <class Role>
  Role* Target() const {
    return FindForm<Role>(forms_, name_);
  }

 private:
  const FormSet* forms_;
  std::string name_;
};

namespace relay_detail {

template <class Role>
class ToolRelay : public Role, public FormLookup {
 public:
  using FormLookup::FormLookup;
  void ShowFormAt(int left, int top) override {
    if (auto* role = Target<Role>()) role->ShowFormAt(left, top);
  }
  void ShowForm() override {
    if (auto* role = Target<Role>()) role->ShowForm();
  }
  void HideForm() override {
    if (auto* role = Target<Role>()) role->HideForm();
  }
  TRect FormBounds() override {
    auto* role = Target<Role>();
    return role != nullptr ? role->FormBounds() : TRect{};
  }
};

}  // namespace relay_detail

// Stands for a window of the set under one of the live view's roles. Each call is forwarded to the window
// found by name; while there is none, or it lacks the role, the call does nothing and answers 0, false
// or an empty rectangle.
template <class Role>
class FormRoleRelay;

template <>
class FormRoleRelay<ToolFormRole> final : public relay_detail::ToolRelay<ToolFormRole> {
 public:
  using ToolRelay::ToolRelay;
};

template <>
class FormRoleRelay<CameraFormRole> final : public relay_detail::ToolRelay<CameraFormRole> {
 public:
  using ToolRelay::ToolRelay;
  int GetCameraCount() override {
    auto* role = Target<CameraFormRole>();
    return role != nullptr ? role->GetCameraCount() : 0;
  }
  void SetCamera(int camera) override {
    if (auto* role = Target<CameraFormRole>()) role->SetCamera(camera);
  }
};

template <>
class FormRoleRelay<CameraTreeRole> final : public CameraTreeRole, public FormLookup {
 public:
  using FormLookup::FormLookup;
  int GetSelectedCamera() override {
    auto* role = Target<CameraTreeRole>();
    return role != nullptr ? role->GetSelectedCamera() : 0;
  }
};

template <>
class FormRoleRelay<PanelFormRole> final : public PanelFormRole, public FormLookup {
 public:
  using FormLookup::FormLookup;
  bool IsFormVisible() override {
    auto* role = Target<PanelFormRole>();
    return role != nullptr && role->IsFormVisible();
  }
  void ShowForm() override {
    if (auto* role = Target<PanelFormRole>()) role->ShowForm();
  }
  void CloseForm() override {
    if (auto* role = Target<PanelFormRole>()) role->CloseForm();
  }
};

template <>
class FormRoleRelay<CameraSelectRole> final : public CameraSelectRole, public FormLookup {
 public:
  using FormLookup::FormLookup;
  void SelectCamera(int camera) override {
    if (auto* role = Target<CameraSelectRole>()) role->SelectCamera(camera);
  }
};

}  // namespace kd
