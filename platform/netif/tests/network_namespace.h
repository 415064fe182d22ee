#pragma once

// Network namespaces for the tests of the network tables: each test gets an empty network of its own, so
// it can add links, addresses and neighbours without touching the machine's.

#include <functional>
#include <string>

namespace kd::testing {

// Runs `body` on a thread of its own inside a new network namespace, which holds only a loopback link that
// is down and which ends with the thread. Returns the empty text when `body` ran, otherwise why the kernel
// refused the namespace (the caller skips its test with that text).
std::string RunInNewNetworkNamespace(const std::function<void()>& body);
// Moves the calling thread into a new network namespace: the empty text, or the kernel's refusal.
std::string UnshareNetworkNamespace();

// For use inside such a namespace; each answers whether the kernel did it.
bool SetLinkUp(const std::string& name);
bool AddVethPair(const std::string& name, const std::string& peer);
// `cidr` like "10.200.0.1/24" or "2001:db8::1/128" (usable at once); `broadcast` empty for none.
bool AddAddress(const std::string& link, const std::string& cidr, const std::string& broadcast);
// `nud_state` one of NUD_*; `mac` like "02:00:00:00:00:02".
bool AddNeighbour(const std::string& link, const std::string& ip, const std::string& mac, int nud_state);
int LinkIndex(const std::string& name);
// A route of the main table for `cidr` onto `link`, or a blackhole route when `link` is empty.
bool AddRoute(const std::string& link, const std::string& cidr);
// Whether a datagram socket bound to the IPv6 `address` finds a route to `server` (a new namespace's IPv6 routes
// may flap for a moment after they first show).
bool Ipv6Routed(const std::string& address, const std::string& server);

}  // namespace kd::testing

// Runs the braced body in a new network namespace, or skips the test with the kernel's refusal.
#define KD_IN_NETWORK_NAMESPACE(...)                                                         \
  do {                                                                                       \
    const std::string kd_refusal = ::kd::testing::RunInNewNetworkNamespace([&] __VA_ARGS__); \
    if (!kd_refusal.empty()) GTEST_SKIP() << kd_refusal;                                     \
  } while (false)
