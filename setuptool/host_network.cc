#include "setuptool/host_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include "foundation/network_util.h"
#include "platform/netif/netif.h"

namespace kd {

namespace {

std::string ReadHostName() {
  // The zeroed last byte is never offered to gethostname, so even a cut name stays terminated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::optional<int> SystemHostNetwork::PrefixLength(std::uint32_t mask) {
  const std::uint32_t host = ntohl(mask);
  const int prefix = std::popcount(host);
  const std::uint32_t contiguous = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  if (host != contiguous) return std::nullopt;
  return prefix;
}

std::uint32_t SystemHostNetwork::ContextOf(const Instance& instance) {
  // Numbers start at 1 and entries are never erased, so size + 1 is always unused and a deleted
  // address gets its old number when it returns.
  const auto [it, added] = contexts_.try_emplace(instance, static_cast<std::uint32_t>(contexts_.size() + 1));
  if (added) instances_.emplace(it->second, instance);
  return it->second;
}

std::optional<SystemHostNetwork::Instance> SystemHostNetwork::InstanceOf(std::uint32_t context) const {
  const auto it = instances_.find(context);
  if (it == instances_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<AdapterRow>> SystemHostNetwork::ListAdapters() {
  const auto links = netif::ReadLinks();
  const auto addresses = netif::ReadAddresses();
  // One table without the other would show adapters falsely bare, so either failure fails the
  // listing.
  if (!links || !addresses) return std::nullopt;
  std::vector<AdapterRow> adapters;
  for (const netif::Link& link : *links) {
    if ((link.flags & IFF_UP) == 0 || (link.flags & IFF_LOOPBACK) != 0) continue;
    AdapterRow row{static_cast<std::uint32_t>(link.index), link.name, link.name, {}, {}};
    // A shorter hardware address leaves the MAC all zero; of a longer one the first six bytes are
    // taken.
    if (link.address.size() >= row.mac.size()) std::copy_n(link.address.begin(), row.mac.size(), row.mac.begin());
    for (const netif::Address& address : *addresses) {
      if (address.index != link.index) continue;
      row.addresses.push_back({ContextOf({row.index, address.local, address.prefix_length}), address.local,
                               ToIpAddrRow(address).mask, address.valid_seconds != netif::Address::kForever});
    }
    // Context 0 is never handed out, so DeleteAddress refuses this placeholder.
    if (row.addresses.empty()) row.addresses.push_back({0, 0, 0});
    adapters.push_back(std::move(row));
  }
  return adapters;
}

std::optional<std::uint32_t> SystemHostNetwork::AddAddress(std::uint32_t adapter, std::uint32_t address,
                                                           std::uint32_t mask) {
  const std::optional<int> prefix = PrefixLength(mask);
  // The context is made only after the kernel took the address, so a refused one leaves no entry
  // in the maps.
  if (!prefix || !netif::AddAddress(static_cast<int>(adapter), address, *prefix)) return std::nullopt;
  return ContextOf({adapter, address, *prefix});
}

bool SystemHostNetwork::DeleteAddress(std::uint32_t context) {
  const std::optional<Instance> instance = InstanceOf(context);
  if (!instance) return false;
  const auto& [index, address, prefix] = *instance;
  return netif::DeleteAddress(static_cast<int>(index), address, prefix);
}

std::optional<std::vector<NeighbourRow>> SystemHostNetwork::ReadNeighbours() {
  const auto neighbours = netif::ReadNeighbours();
  if (!neighbours) return std::nullopt;
  std::vector<NeighbourRow> rows;
  rows.reserve(neighbours->size());
  for (const netif::Neighbour& n : *neighbours) rows.push_back({static_cast<std::uint32_t>(n.index), n.address});
  return rows;
}

bool SystemHostNetwork::DeleteNeighbour(const NeighbourRow& row) {
  netif::Neighbour neighbour;
  neighbour.index = static_cast<int>(row.index);
  neighbour.address = row.address;
  return netif::DeleteNeighbour(neighbour);
}

std::string SystemHostNetwork::HostName() { return ReadHostName(); }

bool SystemHostNetwork::MayChangeNetwork() { return netif::MayChangeNetwork(); }

std::optional<std::vector<AdapterRow>> LoopbackHostNetwork::ListAdapters() {
  const unsigned index = if_nametoindex("lo");
  // Index 1 stands in when "lo" cannot be looked up, so this listing never fails. The address and
  // mask are converted because rows hold network byte order.
  return std::vector<AdapterRow>{
      {index == 0 ? 1 : index, "lo", "lo", {}, {{1, htonl(INADDR_LOOPBACK), htonl(IN_CLASSA_NET)}}}};
}

std::optional<std::uint32_t> LoopbackHostNetwork::AddAddress(std::uint32_t, std::uint32_t, std::uint32_t) {
  return std::nullopt;
}

bool LoopbackHostNetwork::DeleteAddress(std::uint32_t) { return false; }

std::optional<std::vector<NeighbourRow>> LoopbackHostNetwork::ReadNeighbours() { return std::vector<NeighbourRow>{}; }

bool LoopbackHostNetwork::DeleteNeighbour(const NeighbourRow&) { return false; }

std::string LoopbackHostNetwork::HostName() { return ReadHostName(); }

bool LoopbackHostNetwork::MayChangeNetwork() { return true; }

}  // namespace kd
