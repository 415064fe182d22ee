#pragma once

#include <string>
#include <string_view>

namespace kd {

// The source a peer address counts as, for every bound and count kept per source (connections at once, password
// guessing, the refusal log): an IPv4 address is itself, and so is one mapped into IPv6; an IPv6 address counts
// by its /64 ("2001:db8:1:2::/64", a scope kept), since one host is given a whole /64 and may use any address of
// it. Text that is no address is its own source, cut to the length of the longest address text.
std::string SourceKey(std::string_view address);

}  // namespace kd
