#pragma once

#include <string>

namespace kd {

class KDUsers;

// Why no remote login may be tried now, for the print line: no account exists, or the accounts cannot be read;
// empty when logins may be tried. The line protocol and the web interface refuse alike.
std::string RemoteAccessRefusal(KDUsers& users);

}  // namespace kd
