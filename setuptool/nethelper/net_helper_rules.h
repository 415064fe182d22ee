#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "setuptool/nethelper/net_helper_protocol.h"

namespace kd::nethelper {

// What marks an address as one camseeder-net added: the kernel's address label "<link>:cs". The helper deletes
// no address without it. Nothing when the link's name leaves no room for it in the kernel's 15 characters.
std::optional<std::string> TemporaryAddressLabel(std::string_view link_name);

// The most marked addresses this network namespace holds at once: one run of the set-up tool adds one for
// each adapter that shares its network with another, and a PC has a few.
inline constexpr std::size_t kMostTemporaryAddresses = 16;

// How many addresses carry their link's mark now; nothing when the tables cannot be read.
std::optional<std::size_t> CountTemporaryAddresses();

// Why the network as it is now forbids a request that keeps RuleBreach; empty when nothing does. The link of
// an add, delete or forget must exist, be up and not be the loopback. An add needs room for the mark on the
// link's name, fewer than kMostTemporaryAddresses marked addresses, and a /24 that no route of another link
// (or of none, such as a blackhole) reaches into; default routes aside, since the temporary address is
// there to be reached on its own link. A delete is refused when the address is there without the mark; a
// forget when the entry is permanent or NOARP, such as one pinned against spoofing.
std::string StateBreach(const Request& request);

}  // namespace kd::nethelper
