/*
 * Creates network namespaces and fills them with links, addresses, neighbours and routes over
 * netlink. Each netlink helper opens a route socket of its own, which belongs to the namespace of
 * the calling thread, so the helpers share no state but must run on a thread that already moved.
 * They build a libnl object, send it as one request and turn the kernel's answer into a bool.
 * Links have to exist before the addresses, neighbours and routes that refer to them by index.
 */
#include "platform/netif/tests/network_namespace.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netlink/route/link/veth.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/fd/unique_fd.h"
#include "platform/netif/tests/netlink_objects.h"

namespace kd::testing {

std::string UnshareNetworkNamespace() {
  // Only the calling thread moves; threads it starts later inherit the new namespace.
  if (unshare(CLONE_NEWNET) == 0) return {};
  return std::string("the kernel refuses a network namespace here: ") + std::strerror(errno) +
         " (run as root, or allow unprivileged user namespaces)";
}

std::string RunInNewNetworkNamespace(const std::function<void()>& body) {
  std::string refusal;
  // A namespace belongs to the thread that made it, so the test's own thread and the machine stay as they were.
  std::thread runner([&] {
    refusal = UnshareNetworkNamespace();
    // `body` must not throw, since an exception leaving a std::thread's function terminates the
    // process.
    if (refusal.empty()) body();
  });
  // The join also makes `refusal` ready to read, as the runner writes it without a lock.
  runner.join();
  return refusal;
}

// Answers 0, which is no valid index, when the calling thread's namespace has no link of that
// name.
int LinkIndex(const std::string& name) { return static_cast<int>(if_nametoindex(name.c_str())); }

bool SetLinkUp(const std::string& name) {
  Owned<nl_sock> socket = ConnectRoute();
  Owned<rtnl_link> change(rtnl_link_alloc());
  if (!socket || !change) return false;
  rtnl_link* found = nullptr;
  // Index 0 makes the lookup go by name. The link it returns carries a reference that the handle
  // below gives back.
  if (rtnl_link_get_kernel(socket.get(), 0, name.c_str(), &found) != 0) return false;
  Owned<rtnl_link> link(found);
  // `change` holds nothing but this flag, so the link's other settings stay as they are.
  rtnl_link_set_flags(change.get(), IFF_UP);
  return rtnl_link_change(socket.get(), link.get(), change.get(), 0) == 0;
}

bool AddVethPair(const std::string& name, const std::string& peer) {
  Owned<nl_sock> socket = ConnectRoute();
  // The kernel places the peer in the namespace of the task named here: this thread, not the process.
  return socket && rtnl_link_veth_add(socket.get(), name.c_str(), peer.c_str(), gettid()) == 0;
}

bool AddAddress(const std::string& link, const std::string& cidr, const std::string& broadcast) {
  Owned<nl_sock> socket = ConnectRoute();
  Owned<rtnl_addr> address(rtnl_addr_alloc());
  const bool v6 = cidr.find(':') != std::string::npos;
  Owned<nl_addr> local = ParseAddress(cidr, v6 ? AF_INET6 : AF_INET);
  if (!socket || !address || !local) return false;
  rtnl_addr_set_ifindex(address.get(), LinkIndex(link));
  if (rtnl_addr_set_local(address.get(), local.get()) != 0) return false;
  // Usable at once, without duplicate address detection.
  if (v6) rtnl_addr_set_flags(address.get(), IFA_F_NODAD);
  if (!broadcast.empty()) {
    Owned<nl_addr> brd = ParseAddress(broadcast, AF_INET);
    if (!brd || rtnl_addr_set_broadcast(address.get(), brd.get()) != 0) return false;
  }
  return rtnl_addr_add(socket.get(), address.get(), 0) == 0;
}

bool AddNeighbour(const std::string& link, const std::string& ip, const std::string& mac, int nud_state) {
  Owned<nl_sock> socket = ConnectRoute();
  Owned<rtnl_neigh> neigh(rtnl_neigh_alloc());
  Owned<nl_addr> dst = ParseAddress(ip, AF_INET);
  // libnl parses colon-separated hardware addresses under the AF_LLC family.
  Owned<nl_addr> lladdr = ParseAddress(mac, AF_LLC);
  if (!socket || !neigh || !dst || !lladdr) return false;
  rtnl_neigh_set_ifindex(neigh.get(), LinkIndex(link));
  if (rtnl_neigh_set_dst(neigh.get(), dst.get()) != 0) return false;
  rtnl_neigh_set_lladdr(neigh.get(), lladdr.get());
  rtnl_neigh_set_state(neigh.get(), nud_state);
  return rtnl_neigh_add(socket.get(), neigh.get(), NLM_F_CREATE) == 0;
}

bool AddRoute(const std::string& link, const std::string& cidr) {
  Owned<nl_sock> socket = ConnectRoute();
  Owned<rtnl_route> route(rtnl_route_alloc());
  Owned<nl_addr> destination = ParseAddress(cidr, AF_INET);
  if (!socket || !route || !destination) return false;
  rtnl_route_set_family(route.get(), AF_INET);
  if (rtnl_route_set_dst(route.get(), destination.get()) != 0) return false;
  // A blackhole route drops what matches it, so it needs neither a link nor a next hop.
  if (link.empty()) {
    rtnl_route_set_type(route.get(), RTN_BLACKHOLE);
  } else {
    rtnl_route_set_scope(route.get(), RT_SCOPE_LINK);
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (hop == nullptr) return false;
    rtnl_route_nh_set_ifindex(hop, LinkIndex(link));
    rtnl_route_add_nexthop(route.get(), hop);  // the route owns it from here
  }
  // With NLM_F_EXCL a route that already exists makes the call fail instead of being accepted
  // silently.
  return rtnl_route_add(socket.get(), route.get(), NLM_F_CREATE | NLM_F_EXCL) == 0;
}

bool Ipv6Routed(const std::string& address, const std::string& server) {
  const UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;
  sockaddr_in6 to = from;
  // Connecting a datagram socket sends nothing; it only makes the kernel look up a route, so
  // nobody has to listen on this port.
  to.sin6_port = htons(9);
  // The order matters: the descriptor and both parsed addresses are checked before use, and bind
  // fixes the source address that connect then routes from. `from` keeps port 0, which lets the
  // kernel pick one.
  return fd.get() >= 0 && inet_pton(AF_INET6, address.c_str(), &from.sin6_addr) == 1 &&
         inet_pton(AF_INET6, server.c_str(), &to.sin6_addr) == 1 &&
         ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
         ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace kd::testing
