#pragma once

#include <string>

namespace kd {

class KDSetup;

// The address of the client's own web interface for a browser on this machine: the plain server's port when
// it serves, else the secure one's; empty while the servers are switched off or neither serves. A port below
// 1024 serves only for a client that may bind one (the README keeps the plain server off with such a port).
std::string WebInterfaceAddress(KDSetup& setup, bool may_bind_low_ports);

}  // namespace kd
