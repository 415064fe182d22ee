#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kd::netif {

// One network interface of this machine's network namespace, as the kernel describes it.
struct Link {
  int index = 0;
  std::string name;
  unsigned arp_type = 0;  // ARPHRD_*
  unsigned mtu = 0;
  unsigned flags = 0;            // IFF_*
  std::uint8_t oper_state = 0;   // IF_OPER_*
  std::uint64_t speed_mbps = 0;  // 0 when the driver does not know
  std::vector<std::uint8_t> address;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

// One IPv4 address of an interface; addresses are in network byte order.
struct Address {
  int index = 0;
  std::uint32_t local = 0;
  int prefix_length = 0;
  std::uint32_t broadcast = 0;  // 0 when the address has none
  std::string label;            // the kernel's IFA_LABEL: the link's name unless whoever added it gave another
  unsigned flags = 0;           // IFA_F_*; IFA_F_SECONDARY for one that shares its network with an earlier one
  std::uint32_t valid_seconds = kForever;  // what is left of its valid lifetime
  std::uint32_t created = 0;               // when it was added, in the kernel's hundredths of a second since boot

  static constexpr std::uint32_t kForever = 0xFFFFFFFFu;
};

// One IPv4 neighbour (ARP) entry.
struct Neighbour {
  int index = 0;
  std::uint32_t address = 0;  // network byte order
  std::vector<std::uint8_t> link_address;
  int state = 0;  // NUD_*
};

// One IPv4 route of any table.
struct Route {
  std::uint32_t destination = 0;  // network byte order; 0 with prefix 0 for a default route
  int prefix_length = 0;
  unsigned table = 0;      // RT_TABLE_*
  unsigned type = 0;       // RTN_*
  std::vector<int> links;  // the interface index of each next hop; none for blackhole and unreachable routes
};

enum class NeighbourType { kStatic, kDynamic };

// Each reads the whole table, sorted by interface index for links and in the kernel's order otherwise;
// nothing when the kernel cannot be asked.
std::optional<std::vector<Link>> ReadLinks();
std::optional<std::vector<Address>> ReadAddresses();
std::optional<std::vector<Neighbour>> ReadNeighbours();
std::optional<std::vector<Route>> ReadRoutes();

// One link by its index, read over netlink alone: no speed (0) and no file opened. Nothing when there is no
// such link or the kernel cannot be asked.
std::optional<Link> ReadLink(int index);

// Whether an IPv4 address (network byte order) may name one host: not in 0.0.0.0/8 (this network), not in
// 127.0.0.0/8 (loopback), not in 224.0.0.0/4 (multicast) and not the limited broadcast 255.255.255.255.
bool IsUsableUnicastAddress(std::uint32_t address);

// Replaces the entry as permanent (static) or as reachable (dynamic: the kernel then ages it). Both need
// CAP_NET_ADMIN; any refusal is a plain false.
bool SetNeighbourType(const Neighbour& row, NeighbourType type);
bool DeleteNeighbour(const Neighbour& row);

// Whether this process holds CAP_NET_ADMIN in its effective set, the right every change here needs.
bool MayChangeNetwork();

// Adds or deletes an IPv4 address (network byte order) with its prefix on the interface of `index`; an
// added one gets the subnet's broadcast address. With a `label` the address is added under that label, and
// only an address under it is deleted. With a `lifetime` (seconds) the kernel deletes the address by itself
// once that has passed without a renewal. All need CAP_NET_ADMIN; any refusal is a plain false.
bool AddAddress(int index, std::uint32_t local, int prefix_length, const std::string& label = {},
                std::uint32_t lifetime = Address::kForever);
bool DeleteAddress(int index, std::uint32_t local, int prefix_length, const std::string& label = {});
// Gives an address its full `lifetime` again. The kernel adds the address (as AddAddress would) when it is
// not there: callers check first.
bool RenewAddress(int index, std::uint32_t local, int prefix_length, const std::string& label, std::uint32_t lifetime);

// The link's own promote_secondaries: whether deleting the first address of a network keeps the others of it
// (promoting one) rather than deleting them too. Nothing when it cannot be read.
std::optional<bool> ReadPromoteSecondaries(int index);
bool SetPromoteSecondaries(int index, bool promote);

}  // namespace kd::netif
