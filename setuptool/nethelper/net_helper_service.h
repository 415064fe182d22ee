#pragma once

#include <chrono>

namespace kd::nethelper {

// The least time between two echo requests: a camera check pings one camera at a time, and nobody gets a
// flood out of the helper's raw socket.
inline constexpr std::chrono::milliseconds kEchoSpacing{50};

// camseeder-net's work: reads request lines (net_helper_protocol.h) from `in`, at most kMaxRequest bytes at a
// time, checks each against its own rules whatever the sender is (RuleBreach, then StateBreach against the
// network as it is), does what a request in bounds asks and writes the answer line to `out`. Each refusal
// is one line on `err`. Addresses are added under the helper's mark, only marked ones are deleted, and those
// this run added and still holds are deleted when it ends. Echo requests go out kEchoSpacing apart at least.
// Opens no file. Returns 0 at the end of `in`, 1 when `in` cannot be read or `out` written. One thread.
int ServeNetHelper(int in, int out, int err);

// Narrows this process's capabilities to CAP_NET_ADMIN and CAP_NET_RAW, those of them it holds (root holds
// every one); nothing is inheritable or ambient. False when the kernel refuses.
bool KeepOnlyNetworkRights();

// Closes every descriptor above standard error that whoever started the helper left open, and sets
// no-new-privileges, so nothing it starts could gain rights. False when the kernel refuses either.
bool DropInheritedReach();

}  // namespace kd::nethelper
