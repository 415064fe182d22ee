#pragma once

namespace kd::nethelper {

// camseeder-net's work: reads request lines (net_helper_protocol.h) from `in`, at most kMaxRequest bytes at a
// time, checks each against its own rules whatever the sender is, does what a request in bounds asks and
// writes the answer line to `out`. Each refusal is one line on `err`. An address to add or delete must also
// lie on a link that exists, is up and is not the loopback; so must a neighbour entry to forget. Opens no
// file. Returns 0 at the end of `in`, 1 when `in` cannot be read or `out` written. One thread.
int ServeNetHelper(int in, int out, int err);

// Narrows this process's capabilities to CAP_NET_ADMIN and CAP_NET_RAW, those of them it holds (root holds
// every one); nothing is inheritable or ambient. False when the kernel refuses.
bool KeepOnlyNetworkRights();

}  // namespace kd::nethelper
