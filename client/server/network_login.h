#pragma once

#include <string>
#include <string_view>

namespace kd {

struct AuthInfo;
class LoginGuard;
struct ServerServices;

// How a login over the network ended.
enum class LoginAnswer {
  kGranted,
  kRefused,  // the password was checked and refused
  kBlocked,  // refused unchecked: the source is blocked after its refusals
  kBusy,     // refused unchecked: checks of the source or the account at once, or the checks a second, at their limit
};

// The login of both servers, from the account's name to the answer: the guard's check reserved before the
// password is looked at, the password checked against the store and wiped whatever the answer, and a refusal
// printed, counted in the refusal log and, where it starts a block of its source, printed and logged as such.
// `way` ends the refusal's line ("" for the line protocol, " (web)" for the pages), the one thing the servers
// say differently. `offered`'s permission is the account's when granted. An Administrator's login and one from a
// source granted before are checked in the guard's first lane.
LoginAnswer LogIn(const ServerServices& services, LoginGuard& guard, AuthInfo& offered, const std::string& address,
                  int port, std::string_view way);

}  // namespace kd
