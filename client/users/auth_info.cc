#include "client/users/auth_info.h"

namespace kd {

// std::string compares through char_traits<char>, whose compare works on unsigned char values.
bool operator<(const AuthInfo& a, const AuthInfo& b) {
  if (const int by_name = a.name.compare(b.name); by_name != 0) return by_name < 0;
  return a.password.compare(b.password) < 0;
}

}  // namespace kd
