#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kd {

// The source a peer address counts as, for every bound and count kept per source (connections at once, password
// guessing, the refusal log): an IPv4 address is itself, and so is one mapped into IPv6; an IPv6 address counts
// by its /64 ("2001:db8:1:2::/64", a scope kept), since one host is given a whole /64 and may use any address of
// it. Text that is no address is its own source, cut to the length of the longest address text.
std::string SourceKey(std::string_view address);

// The networks a peer address lies in, widest first, for what the peers of one party hold together: an IPv6
// address by its /48 (what one site is given), its /56 and its /64 (its SourceKey); an IPv4 address, also one
// mapped into IPv6, by its /24 and by itself (twice). A loopback address (127.0.0.0/8, ::1) says so: any account
// of this PC may pick any of them. Text that is no address is its SourceKey at every width.
struct SourceNetworks {
  bool ipv6 = false;
  bool loopback = false;
  std::array<std::string, 3> keys;
};
SourceNetworks NetworksOf(std::string_view address);

}  // namespace kd
