#pragma once

#include <string>

namespace kd {

// One set of credentials: a name, a password (typed, or a stored password text) and a level
// (1 Administrator, 2 Viewer, 3 Only Live). Ordered by name, then password, byte by byte on unsigned
// values with a proper prefix first; the level takes no part, so records differing only in it are
// equivalent.
struct AuthInfo {
  AuthInfo() = default;
  AuthInfo(std::string name_value, std::string password_value, int permission_value = 1)
      : name(std::move(name_value)), password(std::move(password_value)), permission(permission_value) {}

  std::string name;
  std::string password;
  int permission = 1;
  // Left by a granted login, and by KDUsers::Standing: a digest (SHA-256) of the stored password text, never the
  // text itself, so that what a login granted can tell a changed password. Takes no part in the order.
  std::string text_digest;

  friend bool operator<(const AuthInfo& a, const AuthInfo& b);
};

}  // namespace kd
