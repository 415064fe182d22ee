/*
 * Turns an empty or unreadable user store into one line of refusal text, so that EKDAuth does not
 * reach the caller.
 */
#include "client/server/remote_access.h"

#include "client/users/kd_users.h"

namespace kd {

std::string RemoteAccessRefusal(KDUsers& users) {
  try {
    if (users.IsEmpty()) return "remote access refused: no user account exists";
  } catch (const EKDAuth& e) {
    return "remote access refused: " + e.Message();
  }
  return "";
}

}  // namespace kd
