#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/core/admin_check.h"
#include "client/core/gui/form_role_relay.h"
#include "client/core/widgets/client_form.h"

class QWidget;

namespace kd {

class LoginGuard;
class MachinePlaces;
class ScreenInfo;

class Current;
class GLog;

// The fifteen windows in the order the start-up makes them.
enum class FormId {
  kFormNullWarning,
  kFPreview,
  kMForm,
  kKDMessage,
  kMotionForm,
  kFormVersion,
  kGImgFrm,
  kFormIris,
  kFCameraSetting,
  kFCameraSetting2,
  kFormMiscellaneousSetting2,
  kFormMiscellaneousSetting,
  kFormSelectSettings,
  kFormStructure,
  kFormArchive,
};
inline constexpr int kFormCount = 15;

// What a window is made with: its owner (null for the application, else the hidden base form) and the
// shared state its constructor takes its arguments from.
struct FormArgs {
  QWidget* owner = nullptr;
  Current* current = nullptr;
  GLog* log = nullptr;
  const FormSet* forms = nullptr;
  const ScreenInfo* screen = nullptr;  // the screens' sizes; null: none known
  MachinePlaces* places = nullptr;     // the system root and its drive table; null: none
};

// Makes the client's windows. A factory may make nothing for a window; every step then skips it.
class FormFactory {
 public:
  virtual ~FormFactory() = default;
  virtual std::unique_ptr<ClientForm> Make(FormId id, const FormArgs& args) = 0;
};

// The windows that exist so far.
class ClientFormFactory : public FormFactory {
 public:
  // `logins`: the lock-out the servers share, which the login window joins; none: the window's own.
  explicit ClientFormFactory(std::shared_ptr<LoginGuard> logins = {});
  std::unique_ptr<ClientForm> Make(FormId id, const FormArgs& args) override;
  // The program's one administrator check, which every settings window gets.
  const AdminCheck& IsAdministrator() const { return is_administrator_; }

 private:
  // A relay for a window made after the one that takes it as a peer; the factory keeps it, so it outlives
  // every window. Null without a form set.
  template <class Role>
  Role* Relay(const FormArgs& args, std::string name) {
    if (args.forms == nullptr) return nullptr;
    auto relay = std::make_unique<FormRoleRelay<Role>>(*args.forms, std::move(name));
    Role* role = relay.get();
    relays_.push_back(std::move(relay));
    return role;
  }

  const AdminCheck is_administrator_;
  const std::shared_ptr<LoginGuard> logins_;
  std::vector<std::unique_ptr<FormLookup>> relays_;
};

}  // namespace kd
