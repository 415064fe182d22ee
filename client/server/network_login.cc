#include "client/server/network_login.h"

#include <optional>

#include "client/core/snd_message.h"
#include "client/server/server_services.h"
#include "client/users/auth_info.h"
#include "client/users/kd_users.h"
#include "client/users/login_guard.h"
#include "client/users/login_refusal_log.h"
#include "foundation/glog.h"

namespace kd {

LoginAnswer LogIn(const ServerServices& services, LoginGuard& guard, AuthInfo& offered, const std::string& address,
                  int port, std::string_view way) {
  bool known = false;
  bool administrator = false;
  try {
    known = services.users->HasAccount(offered.name);
    // Looked up whatever the name, so that a known one takes no longer.
    const std::optional<AuthInfo> standing = services.users->Standing(offered.name);
    administrator = known && standing && standing->permission == 1;  // level 1: Administrator
  } catch (const EKDAuth& e) {
    // Nobody gets in while the store cannot be read; the name counts as made up meanwhile.
    services.messages->Print("login refused: " + e.Message());
  }
  // The check is reserved before the password is looked at, so parallel guesses cannot pass the limit.
  LoginGuard::Attempt attempt = guard.Begin(address, offered.name, known, administrator);
  const bool checked = attempt.MayCheck();
  const bool busy = attempt.Busy();
  bool granted = false;
  if (checked) {
    try {
      granted = services.users->Authenticate(offered, false, attempt.Lane());
    } catch (const EKDAuth& e) {
      services.messages->Print("login refused: " + e.Message());
    }
  }
  offered.password.assign(offered.password.size(), '\0');
  offered.password.clear();
  if (granted) {
    attempt.Granted();
    return LoginAnswer::kGranted;
  }
  const std::string refused =
      "login refused: user \"" + offered.name + "\" from " + address + ":" + std::to_string(port) + std::string(way);
  services.messages->Print(refused);
  services.refusalLog->Refused(attempt.Source(), refused);
  if (attempt.Refused()) {
    const std::string blocked = "logins from " + attempt.Source() + " refused for 10 minutes: too many failures";
    services.messages->Print(blocked);
    if (services.log != nullptr) services.log->Write(blocked);
  }
  if (checked) return LoginAnswer::kRefused;
  return busy ? LoginAnswer::kBusy : LoginAnswer::kBlocked;
}

}  // namespace kd
