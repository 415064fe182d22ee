/*
 * Reads the kernel's links, IPv4 addresses, neighbours and routes over netlink with libnl, and
 * changes addresses, neighbours and one link setting the same way. The table readers dump into a
 * cache, walk it and copy the wanted rows into plain structs before the cache is freed, so no
 * libnl pointer reaches a caller. A change fills a request object, sends it on a socket opened for
 * that call and reports libnl's zero as true. Nothing is kept between calls, so a row read earlier
 * may be stale by the time it comes back as a change.
 */
#include "platform/netif/netif.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/ip.h>
#include <linux/neighbour.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/inet.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace kd::netif {

namespace {

struct SocketFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
// libnl counts references to its objects: a put gives back one, and the object goes with the last.
// An address can so be released here while a request still holds it.
struct NeighbourPut {
  void operator()(rtnl_neigh* n) const { rtnl_neigh_put(n); }
};
struct AddrPut {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;

Socket Connect() {
  Socket socket(nl_socket_alloc());
  if (!socket || nl_connect(socket.get(), NETLINK_ROUTE) != 0) return nullptr;
  return socket;
}

// A whole table in one dump; the socket is not kept, so callers on any thread share nothing.
template <typename Alloc>
Cache Dump(Alloc alloc) {
  Socket socket = Connect();
  nl_cache* cache = nullptr;
  // The cache is a local copy of the table, so it stays usable after the socket closes at return.
  if (!socket || alloc(socket.get(), &cache) != 0) return nullptr;
  return Cache(cache);
}

// `Object` must be the type the cache holds, as the cast checks nothing; it works because libnl's
// objects begin with a common nl_object header. The cache owns what `visit` is given, so a visitor
// copies what it needs and neither keeps nor puts the pointer.
template <typename Object, typename Visit>
void ForEach(nl_cache* cache, Visit visit) {
  for (nl_object* o = nl_cache_get_first(cache); o != nullptr; o = nl_cache_get_next(o)) {
    visit(reinterpret_cast<Object*>(o));
  }
}

std::vector<std::uint8_t> Bytes(nl_addr* address) {
  if (address == nullptr) return {};
  const auto* data = static_cast<const std::uint8_t*>(nl_addr_get_binary_addr(address));
  return {data, data + nl_addr_get_len(address)};
}

// Copies the four bytes as they stand, so the value stays in network byte order. A null address,
// another family or another length gives 0; the length test keeps the memcpy within the address.
std::uint32_t Ipv4(nl_addr* address) {
  std::uint32_t value = 0;
  if (address != nullptr && nl_addr_get_family(address) == AF_INET && nl_addr_get_len(address) == sizeof value) {
    std::memcpy(&value, nl_addr_get_binary_addr(address), sizeof value);
  }
  return value;
}

struct LinkPut {
  void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};

// Everything the kernel's answer holds; the speed is not in it.
Link LinkOf(rtnl_link* l) {
  Link link;
  link.index = rtnl_link_get_ifindex(l);
  if (const char* name = rtnl_link_get_name(l)) link.name = name;
  link.arp_type = rtnl_link_get_arptype(l);
  link.mtu = rtnl_link_get_mtu(l);
  link.flags = rtnl_link_get_flags(l);
  link.oper_state = rtnl_link_get_operstate(l);
  link.address = Bytes(rtnl_link_get_addr(l));
  link.rx_bytes = rtnl_link_get_stat(l, RTNL_LINK_RX_BYTES);
  link.tx_bytes = rtnl_link_get_stat(l, RTNL_LINK_TX_BYTES);
  return link;
}

using LinkHandle = std::unique_ptr<rtnl_link, LinkPut>;

// One link as the kernel describes it now, read over netlink alone; null when there is none or the kernel
// cannot be asked.
LinkHandle KernelLink(int index) {
  Socket socket = Connect();
  rtnl_link* found = nullptr;
  if (!socket || index <= 0 || rtnl_link_get_kernel(socket.get(), index, nullptr, &found) != 0) return nullptr;
  return LinkHandle(found);
}

// The driver's speed in Mbit/s; links without one (loopback, down links) answer -1 or refuse the read.
std::uint64_t LinkSpeed(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/speed");
  long long mbps = 0;
  // The type is signed so that -1 arrives as a negative number instead of wrapping to a huge
  // speed. A file that does not open or cannot be read fails the extraction and gives 0 too.
  if (!(in >> mbps) || mbps <= 0) return 0;
  return static_cast<std::uint64_t>(mbps);
}

// The part both neighbour changes share: interface, family and IPv4 address, which together name
// the entry. The request takes its own reference to `dst`, so ours can go at return. Null on any
// failure.
std::unique_ptr<rtnl_neigh, NeighbourPut> Request(const Neighbour& row) {
  std::unique_ptr<rtnl_neigh, NeighbourPut> neigh(rtnl_neigh_alloc());
  std::unique_ptr<nl_addr, AddrPut> dst(nl_addr_build(AF_INET, &row.address, sizeof row.address));
  if (!neigh || !dst) return nullptr;
  rtnl_neigh_set_ifindex(neigh.get(), row.index);
  rtnl_neigh_set_family(neigh.get(), AF_INET);
  if (rtnl_neigh_set_dst(neigh.get(), dst.get()) != 0) return nullptr;
  return neigh;
}

}  // namespace

std::optional<std::vector<Link>> ReadLinks() {
  Cache cache = Dump([](nl_sock* s, nl_cache** c) { return rtnl_link_alloc_cache(s, AF_UNSPEC, c); });
  if (!cache) return std::nullopt;
  std::vector<Link> links;
  ForEach<rtnl_link>(cache.get(), [&](rtnl_link* l) {
    Link link = LinkOf(l);
    // One sysfs read per link, by name and after the dump; a link gone by then gets 0.
    link.speed_mbps = LinkSpeed(link.name);
    links.push_back(std::move(link));
  });
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.index < b.index; });
  return links;
}

std::optional<Link> ReadLink(int index) {
  const LinkHandle held = KernelLink(index);
  if (!held) return std::nullopt;
  Link link = LinkOf(held.get());
  if (link.index != index) return std::nullopt;
  return link;
}

bool IsUsableUnicastAddress(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  const std::uint32_t first = host >> 24;
  return first != 0 && first != 127 && (first & 0xF0) != 0xE0 && host != 0xFFFFFFFFu;
}

std::optional<std::vector<Address>> ReadAddresses() {
  Cache cache = Dump(rtnl_addr_alloc_cache);
  if (!cache) return std::nullopt;
  std::vector<Address> addresses;
  ForEach<rtnl_addr>(cache.get(), [&](rtnl_addr* a) {
    if (rtnl_addr_get_family(a) != AF_INET) return;
    const char* label = rtnl_addr_get_label(a);
    addresses.push_back({rtnl_addr_get_ifindex(a), Ipv4(rtnl_addr_get_local(a)), rtnl_addr_get_prefixlen(a),
                         Ipv4(rtnl_addr_get_broadcast(a)), label != nullptr ? label : "", rtnl_addr_get_flags(a),
                         rtnl_addr_get_valid_lifetime(a), rtnl_addr_get_create_time(a)});
  });
  return addresses;
}

std::optional<std::vector<Neighbour>> ReadNeighbours() {
  Cache cache = Dump(rtnl_neigh_alloc_cache);
  if (!cache) return std::nullopt;
  std::vector<Neighbour> neighbours;
  ForEach<rtnl_neigh>(cache.get(), [&](rtnl_neigh* n) {
    if (rtnl_neigh_get_family(n) != AF_INET) return;
    neighbours.push_back({rtnl_neigh_get_ifindex(n), Ipv4(rtnl_neigh_get_dst(n)), Bytes(rtnl_neigh_get_lladdr(n)),
                          rtnl_neigh_get_state(n)});
  });
  return neighbours;
}

std::optional<std::vector<Route>> ReadRoutes() {
  Cache cache = Dump([](nl_sock* s, nl_cache** c) { return rtnl_route_alloc_cache(s, AF_INET, 0, c); });
  if (!cache) return std::nullopt;
  std::vector<Route> routes;
  ForEach<rtnl_route>(cache.get(), [&](rtnl_route* r) {
    if (rtnl_route_get_family(r) != AF_INET) return;
    nl_addr* destination = rtnl_route_get_dst(r);
    // A null destination reads as 0 with prefix 0, the form of a default route.
    Route route{Ipv4(destination),
                destination != nullptr ? static_cast<int>(nl_addr_get_prefixlen(destination)) : 0,
                rtnl_route_get_table(r),
                static_cast<unsigned>(rtnl_route_get_type(r)),
                {}};
    const int hops = rtnl_route_get_nnexthops(r);
    // A multipath route gives one entry per hop; a route with no hops leaves `links` empty.
    for (int n = 0; n < hops; ++n) {
      if (rtnl_nexthop* hop = rtnl_route_nexthop_n(r, n)) route.links.push_back(rtnl_route_nh_get_ifindex(hop));
    }
    routes.push_back(std::move(route));
  });
  return routes;
}

bool SetNeighbourType(const Neighbour& row, NeighbourType type) {
  Socket socket = Connect();
  auto neigh = Request(row);
  if (!socket || !neigh) return false;
  if (!row.link_address.empty()) {
    std::unique_ptr<nl_addr, AddrPut> lladdr(nl_addr_build(AF_LLC, row.link_address.data(), row.link_address.size()));
    if (!lladdr) return false;
    rtnl_neigh_set_lladdr(neigh.get(), lladdr.get());
  }
  rtnl_neigh_set_state(neigh.get(), type == NeighbourType::kStatic ? NUD_PERMANENT : NUD_REACHABLE);
  // Create with replace overwrites an entry that is there and makes one that has gone since `row`
  // was read.
  return rtnl_neigh_add(socket.get(), neigh.get(), NLM_F_CREATE | NLM_F_REPLACE) == 0;
}

// The interface and the IPv4 address pick the entry; the state and link address in `row` play no
// part. An entry already gone gives false.
bool DeleteNeighbour(const Neighbour& row) {
  Socket socket = Connect();
  auto neigh = Request(row);
  if (!socket || !neigh) return false;
  return rtnl_neigh_delete(socket.get(), neigh.get(), 0) == 0;
}

namespace {

struct AddressPut {
  void operator()(rtnl_addr* a) const { rtnl_addr_put(a); }
};

// The request for one address of an interface; with `broadcast` it carries the subnet's broadcast address.
std::unique_ptr<rtnl_addr, AddressPut> AddressRequest(int index, std::uint32_t local, int prefix_length,
                                                      const std::string& label, bool broadcast) {
  std::unique_ptr<rtnl_addr, AddressPut> address(rtnl_addr_alloc());
  std::unique_ptr<nl_addr, AddrPut> value(nl_addr_build(AF_INET, &local, sizeof local));
  if (!address || !value || prefix_length < 0 || prefix_length > 32) return nullptr;
  // The prefix goes onto the value first, because rtnl_addr_set_local takes the address's prefix
  // length from it.
  nl_addr_set_prefixlen(value.get(), prefix_length);
  rtnl_addr_set_ifindex(address.get(), index);
  if (rtnl_addr_set_local(address.get(), value.get()) != 0) return nullptr;
  if (!label.empty() && rtnl_addr_set_label(address.get(), label.c_str()) != 0) return nullptr;
  if (broadcast && prefix_length < 31) {
    const std::uint32_t host_mask = prefix_length == 0 ? 0xFFFFFFFFu : (1u << (32 - prefix_length)) - 1;
    const std::uint32_t all = local | htonl(host_mask);
    std::unique_ptr<nl_addr, AddrPut> brd(nl_addr_build(AF_INET, &all, sizeof all));
    if (!brd || rtnl_addr_set_broadcast(address.get(), brd.get()) != 0) return nullptr;
  }
  return address;
}

// A new address, or with NLM_F_REPLACE new lifetimes for one that is there (the kernel then keeps its label).
bool SendAddress(int index, std::uint32_t local, int prefix_length, const std::string& label, std::uint32_t lifetime,
                 int flags) {
  Socket socket = Connect();
  auto address = AddressRequest(index, local, prefix_length, label, true);
  if (!socket || !address) return false;
  // Without lifetimes in the request the kernel keeps the address for good. Otherwise both are
  // equal, so the address stays preferred until it expires.
  if (lifetime != Address::kForever) {
    rtnl_addr_set_valid_lifetime(address.get(), lifetime);
    rtnl_addr_set_preferred_lifetime(address.get(), lifetime);
  }
  return rtnl_addr_add(socket.get(), address.get(), flags) == 0;
}

}  // namespace

bool MayChangeNetwork() {
  // Pid 0 asks about the calling thread. Version 3 writes two 32-bit blocks, so `data` needs both
  // elements; CAP_NET_ADMIN is bit 12, in the first.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

// Without NLM_F_REPLACE the kernel refuses an address that is already there, so false covers that
// case too.
bool AddAddress(int index, std::uint32_t local, int prefix_length, const std::string& label, std::uint32_t lifetime) {
  return SendAddress(index, local, prefix_length, label, lifetime, 0);
}

bool RenewAddress(int index, std::uint32_t local, int prefix_length, const std::string& label, std::uint32_t lifetime) {
  return SendAddress(index, local, prefix_length, label, lifetime, NLM_F_REPLACE);
}

bool DeleteAddress(int index, std::uint32_t local, int prefix_length, const std::string& label) {
  Socket socket = Connect();
  // No broadcast in the request: the kernel finds the address by interface, local address, prefix
  // and, when given, label.
  auto address = AddressRequest(index, local, prefix_length, label, false);
  return socket && address && rtnl_addr_delete(socket.get(), address.get(), 0) == 0;
}

std::optional<bool> ReadPromoteSecondaries(int index) {
  const LinkHandle held = KernelLink(index);
  if (!held) return std::nullopt;
  std::uint32_t value = 0;
  if (rtnl_link_inet_get_conf(held.get(), IPV4_DEVCONF_PROMOTE_SECONDARIES, &value) != 0) return std::nullopt;
  return value != 0;
}

bool SetPromoteSecondaries(int index, bool promote) {
  Socket socket = Connect();
  // `link` names the target and `change` carries the one setting, so the link's other settings
  // stay as they are.
  const LinkHandle link(rtnl_link_alloc());
  const LinkHandle change(rtnl_link_alloc());
  if (!socket || !link || !change || index <= 0) return false;
  rtnl_link_set_ifindex(link.get(), index);
  if (rtnl_link_inet_set_conf(change.get(), IPV4_DEVCONF_PROMOTE_SECONDARIES, promote ? 1 : 0) != 0) return false;
  return rtnl_link_change(socket.get(), link.get(), change.get(), 0) == 0;
}

}  // namespace kd::netif
