#pragma once

#include <chrono>
#include <cstddef>

namespace kd::nethelper {

// The least time between two echo requests: a camera check pings one camera at a time, and nobody gets a
// flood out of the helper's raw socket.
inline constexpr std::chrono::milliseconds kEchoSpacing{50};

// The most addresses one helper holds at once: one run of the set-up tool adds one for each adapter that shares
// its network with another, and a PC has a few.
inline constexpr std::size_t kMostTemporaryAddresses = 16;
// Each address the helper adds lives this long unless renewed, so a helper that is killed leaves nothing for
// longer; a running helper renews what it holds every kRenewalInterval. The margin (55 s) outlasts the
// longest echo wait (5 s) and a loaded machine's stalls many times over.
inline constexpr std::chrono::seconds kAddressLifetime{60};
inline constexpr std::chrono::seconds kRenewalInterval{5};

// camseeder-net's work: reads request lines (net_helper_protocol.h) from `in`, at most kMaxRequest bytes at a
// time, checks each against its own rules whatever the sender is (RuleBreach, then StateBreach against the
// network as it is), does what a request in bounds asks and writes the answer line to `out`. Each refusal
// is one line on `err`. Addresses are added under the helper's label with kAddressLifetime and renewed while
// `in` is open; it deletes only those this run added (known by their kernel creation time, which no other
// helper can forge), and those it still holds when it ends. The kernel deletes the other addresses of a
// network with its first one unless promote_secondaries is set: an address of the helper's that is the first
// of another's network is deleted with that setting raised for the moment, and is moved behind the others at
// the next renewal, so its lifetime's end takes none of them either. Echo requests go out kEchoSpacing
// apart at least. Opens no file. Returns 0 at the end of `in`, 1 when `in` cannot be read or `out` written.
// One thread.
int ServeNetHelper(int in, int out, int err);

// Narrows this process's capabilities to CAP_NET_ADMIN and CAP_NET_RAW, those of them it holds (root holds
// every one); nothing is inheritable or ambient. False when the kernel refuses.
bool KeepOnlyNetworkRights();

// Closes every descriptor above standard error that whoever started the helper left open, and sets
// no-new-privileges, so nothing it starts could gain rights. False when the kernel refuses either.
bool DropInheritedReach();

}  // namespace kd::nethelper
