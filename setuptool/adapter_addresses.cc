#include "setuptool/adapter_addresses.h"

#include <arpa/inet.h>

#include <algorithm>

#include "adapters/net/gid_udp.h"

namespace kd {

bool IsTemporaryAddress(const PhantomIps& phantom_ips, std::string_view dotted) {
  in_addr value{};
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &value) != 1) return false;
  const auto& added = phantom_ips.Added();
  return std::any_of(added.begin(), added.end(), [&](const auto& entry) { return entry.second == value.s_addr; });
}

std::vector<Network::Addr> ReadAdapterAddresses(HostNetwork& network, const PhantomIps& phantom_ips) {
  std::vector<Network::Addr> addresses;
  const auto adapters = network.ListAdapters();
  if (!adapters) return addresses;
  for (const AdapterRow& adapter : *adapters) {
    for (const AdapterAddressRow& row : adapter.addresses) {
      const std::string text = FromInAddr(row.address).ToString();
      if (IsTemporaryAddress(phantom_ips, text) || phantom_ips.IsForeignTemporary(row)) continue;
      addresses.push_back({FromInAddr(row.address), FromInAddr(row.mask), Ethernet(adapter.mac.data())});
    }
  }
  return addresses;
}

std::string HostSummary(std::string_view host_name, const std::vector<Network::Addr>& addresses) {
  std::string summary = std::string(host_name) + " @ ";
  bool first = true;
  for (const Network::Addr& entry : addresses) {
    const std::string address = entry.address.ToString();
    if (address.front() == '0') continue;
    if (!first) summary += ", ";
    summary += address + " [" + entry.mask.ToString() + "]";
    first = false;
  }
  return summary;
}

std::string AdapterLine(const Network::Addr& address) {
  return address.address.ToString() + "  " + address.mac.ToString();
}

bool ForgetArpEntries(HostNetwork& network, const IP& address) {
  const std::uint32_t wanted = ToInAddr(address);
  auto table = network.ReadNeighbours();
  if (!table) return false;
  // Each deletion shrinks the table, so more deletions than its first size mean it keeps refilling.
  std::size_t deletions_left = table->size();
  bool refused = false;
  std::size_t row = 0;
  while (row < table->size()) {
    if ((*table)[row].address != wanted) {
      ++row;
    } else if (!network.DeleteNeighbour((*table)[row])) {
      refused = true;
      ++row;
    } else {
      if (--deletions_left == 0) break;
      table = network.ReadNeighbours();
      if (!table) break;
      row = 0;
    }
  }
  return refused;
}

}  // namespace kd
