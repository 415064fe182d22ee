#pragma once

// Owning handles for the libnl objects the test helpers build their requests from.

#include <netlink/addr.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include <memory>
#include <string>

namespace kd::testing {

struct NetlinkFree {
  void operator()(nl_sock* p) const { nl_socket_free(p); }
  void operator()(nl_addr* p) const { nl_addr_put(p); }
  void operator()(rtnl_link* p) const { rtnl_link_put(p); }
  void operator()(rtnl_addr* p) const { rtnl_addr_put(p); }
  void operator()(rtnl_neigh* p) const { rtnl_neigh_put(p); }
  void operator()(rtnl_route* p) const { rtnl_route_put(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, NetlinkFree>;

// A route socket of the calling thread's namespace, or null.
inline Owned<nl_sock> ConnectRoute() {
  Owned<nl_sock> socket(nl_socket_alloc());
  if (!socket || nl_connect(socket.get(), NETLINK_ROUTE) != 0) return nullptr;
  return socket;
}

inline Owned<nl_addr> ParseAddress(const std::string& text, int family) {
  nl_addr* address = nullptr;
  if (nl_addr_parse(text.c_str(), family, &address) != 0) return nullptr;
  return Owned<nl_addr>(address);
}

}  // namespace kd::testing
