/*
 * Turns the rows that netif reads from the kernel into the numbered interface, address and ARP
 * rows, and works on ARP entries by dotted address. Interfaces and addresses pass through the
 * table readers, which a NetworkHelper reaches through its NetworkTableSource. The helper holds
 * two pairs of tables and swaps them on Update, so Update has to run before IsChanged or the line
 * getters have anything to tell. Addresses stay in network byte order throughout.
 */
#include "foundation/network_util.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace kd {

namespace {

constexpr std::uint32_t kReassemblySize = 65535;

// ARPHRD_NONE, a device without a link-layer header such as a TUN interface, counts as a tunnel.
std::uint32_t LinkType(unsigned arp_type) {
  switch (arp_type) {
    case ARPHRD_ETHER:
      return 6;
    case ARPHRD_LOOPBACK:
      return 24;
    case ARPHRD_PPP:
      return 23;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
      return 71;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_NONE:
      return 131;
    default:
      return 1;
  }
}

// The flags decide only when the kernel reports the state as unknown; a state without a case of
// its own gives 1.
std::uint32_t OperStatus(std::uint8_t state, unsigned flags) {
  switch (state) {
    case IF_OPER_UP:
      return 5;
    case IF_OPER_DORMANT:
      return 3;
    case IF_OPER_DOWN:
    case IF_OPER_LOWERLAYERDOWN:
      return 2;
    case IF_OPER_NOTPRESENT:
      return 0;
    case IF_OPER_UNKNOWN:
      // Loopback and some virtual links never report a state; up and running means working.
      return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 ? 5 : 1;
    default:
      return 1;
  }
}

std::uint32_t Mask(int prefix_length) {
  if (prefix_length <= 0) return 0;
  if (prefix_length >= 32) return 0xFFFFFFFFu;
  return htonl(~((1u << (32 - prefix_length)) - 1));
}

// The address is already in network order, as in_addr wants it, so no byte swap is done.
std::string Dotted(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{address};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// inet_pton, unlike the older conversions, refuses bad text instead of reading it as 255.255.255.255.
std::optional<std::uint32_t> FromDotted(std::string_view dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

// Counts the matching rows for which visit returned true. The table is read once before the first
// visit, so a visit that changes the kernel's entries does not disturb the loop. One address may
// have rows on several interfaces. Bad text, a failed reading and no match all give 0.
template <typename Visit>
int ForEachNeighbourOf(std::string_view dotted, Visit visit) {
  const std::optional<std::uint32_t> address = FromDotted(dotted);
  if (!address) return 0;
  const auto rows = netif::ReadNeighbours();
  if (!rows) return 0;
  int done = 0;
  for (const netif::Neighbour& row : *rows) {
    if (row.address == *address && visit(row)) ++done;
  }
  return done;
}

// Compares row by row in table order, so the same rows in another order count as different. The
// octet counters are left out: ordinary traffic moves them, and every reading would look like a
// change. A new description alone is not a change either.
bool SameInterfaces(const IfTable& a, const IfTable& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const IfRow& x, const IfRow& y) {
    return x.index == y.index && x.type == y.type && x.mtu == y.mtu && x.speed == y.speed &&
           x.physical_address == y.physical_address && x.admin_status == y.admin_status &&
           x.oper_status == y.oper_status;
  });
}

// Also depends on the order; a different broadcast address alone goes unnoticed.
bool SameAddresses(const IpAddrTable& a, const IpAddrTable& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const IpAddrRow& x, const IpAddrRow& y) {
    return x.address == y.address && x.index == y.index && x.mask == y.mask && x.reassembly_size == y.reassembly_size;
  });
}

class Machine final : public NetworkTableSource {
 public:
  void ReadIfTable(IfTable& table) override { kd::ReadIfTable(table); }
  void ReadIpAddrTable(IpAddrTable& table) override { kd::ReadIpAddrTable(table); }
};

}  // namespace

IfRow ToIfRow(const netif::Link& link) {
  IfRow row;
  row.index = static_cast<std::uint32_t>(link.index);
  row.type = LinkType(link.arp_type);
  row.mtu = link.mtu;
  // From megabits to bits per second: 1000 becomes 1,000,000,000, and 0 stays 0 for unknown.
  row.speed = link.speed_mbps * 1'000'000;
  row.physical_address = link.address;
  // IFF_UP tells whether the interface is switched on; whether it works is left to OperStatus.
  row.admin_status = (link.flags & IFF_UP) != 0 ? 1 : 2;
  row.oper_status = OperStatus(link.oper_state, link.flags);
  row.in_octets = link.rx_bytes;
  row.out_octets = link.tx_bytes;
  row.description = link.name;
  return row;
}

IpAddrRow ToIpAddrRow(const netif::Address& address) {
  return {address.local, static_cast<std::uint32_t>(address.index), Mask(address.prefix_length), address.broadcast,
          kReassemblySize};
}

// The state is a bit mask and the permanent bit is tested first, so it wins over the others.
// Whatever is neither permanent, incomplete nor failed, such as reachable or stale, is dynamic.
std::uint32_t ArpType(int neighbour_state) {
  if ((neighbour_state & NUD_PERMANENT) != 0) return 4;
  if ((neighbour_state & (NUD_INCOMPLETE | NUD_FAILED)) != 0) return 2;
  return 3;
}

void ReadIfTable(IfTable& table) {
  // Cleared before reading, so a failed reading leaves no old rows behind.
  table.clear();
  if (const auto links = netif::ReadLinks()) {
    for (const netif::Link& link : *links) table.push_back(ToIfRow(link));
  }
}

void ReadIpAddrTable(IpAddrTable& table) {
  table.clear();
  if (const auto addresses = netif::ReadAddresses()) {
    for (const netif::Address& address : *addresses) table.push_back(ToIpAddrRow(address));
  }
}

std::vector<ArpRow> ReadArpTable() {
  std::vector<ArpRow> table;
  if (const auto rows = netif::ReadNeighbours()) {
    for (const netif::Neighbour& n : *rows) {
      table.push_back({static_cast<std::uint32_t>(n.index), n.link_address, n.address, ArpType(n.state)});
    }
  }
  return table;
}

int DeleteArpEntries(std::string_view dotted) {
  return ForEachNeighbourOf(dotted, [](const netif::Neighbour& row) { return netif::DeleteNeighbour(row); });
}

int SetArpEntryType(std::string_view dotted, int type) {
  return ForEachNeighbourOf(dotted, [type](const netif::Neighbour& row) {
    // An entry that already has the type is not written and not counted, so 0 can also mean that
    // nothing needed changing.
    if (static_cast<int>(ArpType(row.state)) == type) return false;
    // Only the two types the loader sets can be written; the kernel has no "invalid" or "other" to set.
    if (type == 4) return netif::SetNeighbourType(row, netif::NeighbourType::kStatic);
    if (type == 3) return netif::SetNeighbourType(row, netif::NeighbourType::kDynamic);
    return false;
  });
}

// Digits are not padded: the bytes 0 and 26 in radix 16 with "-" give "0-1a". A byte takes at most
// three characters in these radixes, so part has room to spare.
std::string BytesToText(std::span<const std::uint8_t> bytes, int radix, std::string_view separator) {
  const char* format = radix == 8 ? "%o" : radix == 16 ? "%x" : "%u";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char part[8];
    std::snprintf(part, sizeof part, format, static_cast<unsigned>(bytes[i]));
    if (i > 0) text += separator;
    text += part;
  }
  return text;
}

const char* OperStatusName(std::uint32_t status) {
  static const char* const kNames[] = {"NON_OPERATIONAL", "UNREACHABLE", "DISCONNECTED",
                                       "CONNECTING",      "CONNECTED",   "OPERATIONAL"};
  return status < std::size(kNames) ? kNames[status] : "unknown";
}

NetworkTableSource& MachineNetworkTables() {
  // Built on the first call and shared by all callers.
  static Machine machine;
  return machine;
}

// Only a reference is kept, so the source must outlive the helper.
NetworkHelper::NetworkHelper(NetworkTableSource& source) : source_(source) {}

bool NetworkHelper::Update() {
  // The swap comes first, so the older pair is overwritten and the last reading becomes the
  // previous one. A failed reading takes its slot too: it has an empty table, so the next valid
  // reading differs from it and counts as changed.
  current_ = 1 - current_;
  source_.ReadIfTable(interfaces_[current_]);
  source_.ReadIpAddrTable(addresses_[current_]);
  valid_ = !interfaces_[current_].empty() && !addresses_[current_].empty();
  return valid_;
}

bool NetworkHelper::IsChanged() const {
  if (!valid_) return false;
  // A pair never read is empty, so the first valid reading always differs from it.
  const int previous = 1 - current_;
  return !SameInterfaces(interfaces_[current_], interfaces_[previous]) ||
         !SameAddresses(addresses_[current_], addresses_[previous]);
}

std::vector<std::string> NetworkHelper::GetInterfaceLines() const {
  std::vector<std::string> lines;
  if (!valid_) return lines;
  for (const IfRow& row : interfaces_[current_]) {
    // Cuts at the first NUL; without one, find gives npos and substr keeps the whole text.
    const std::string description = row.description.substr(0, row.description.find('\0'));
    lines.push_back("idx: " + std::to_string(row.index) + ", Type: " + std::to_string(row.type) +
                    ", Mtu: " + std::to_string(row.mtu) + ", Speed: " + std::to_string(row.speed) + ", PhysAddr: " +
                    BytesToText(row.physical_address, 16, "-") + ", AdminStaus: " + std::to_string(row.admin_status) +
                    ", OperStatus: " + OperStatusName(row.oper_status) +
                    ", LastChange: " + std::to_string(row.last_change) + ", Descr: " + description);
  }
  return lines;
}

std::vector<std::string> NetworkHelper::GetAddressLines() const {
  std::vector<std::string> lines;
  if (!valid_) return lines;
  for (const IpAddrRow& row : addresses_[current_]) {
    // Address and mask are both in network order, which Dotted expects.
    lines.push_back("idx: " + std::to_string(row.index) + ", Addr: " + Dotted(row.address) +
                    ", Mask: " + Dotted(row.mask) + ", ReasmSize: " + std::to_string(row.reassembly_size));
  }
  return lines;
}

}  // namespace kd
