#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "setuptool/nethelper/net_helper_protocol.h"

namespace kd::nethelper {

// The label "<link>:cs" that every address camseeder-net adds carries, so a look at the addresses tells them
// from the administrator's. Nothing when the link's name leaves no room for it in the kernel's 15 characters.
std::optional<std::string> TemporaryAddressLabel(std::string_view link_name);

// Why the network as it is now forbids a request that keeps RuleBreach; empty when nothing does. The link of
// an add, delete or forget must exist, be up and not be the loopback. An add needs room for the label on the
// link's name and a /24 that no route of another link (or of none, such as a blackhole) reaches into; routes
// over the whole range aside (a default route, a full-tunnel VPN's /1 routes), since the temporary address is
// there to be reached on its own link. A forget is refused when the entry is permanent or NOARP, such as one
// pinned against spoofing. Which addresses a helper may delete only it knows (ServeNetHelper).
std::string StateBreach(const Request& request);

}  // namespace kd::nethelper
