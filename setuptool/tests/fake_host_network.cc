/*
 * Plays the host's network tables in memory, so that a test sets them up, runs code on them and
 * then reads what is left. Every override first writes its line to the log, refused or not, and
 * then consults the switches the test has set before it touches a table. Contexts come from one
 * counter shared by AddAdapter and AddAddress, so a context names one row over all adapters. An
 * adapter without addresses holds a single all-zero row with context 0, which adding and deleting
 * keep up.
 */
#include "setuptool/tests/fake_host_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace kd {

std::string DottedText(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  // The value is taken in network byte order, with no swapping: on a little-endian machine
  // 0x040012C6 lies in memory as C6 12 00 04 and prints as 198.18.0.4.
  in_addr value{address};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

std::uint32_t InAddr(const std::string& dotted) {
  in_addr value{};
  // A mistyped address throws here; as a plain 0 it would match the all-zero row of an adapter
  // without addresses.
  if (inet_pton(AF_INET, dotted.c_str(), &value) != 1) throw std::invalid_argument("not an address: " + dotted);
  return value.s_addr;
}

FakeHostNetwork& FakeHostNetwork::AddAdapter(std::uint32_t index, const std::string& name,
                                             const std::vector<std::pair<std::string, std::string>>& addresses,
                                             std::array<std::uint8_t, 6> mac) {
  AdapterRow row{index, name, name + " adapter", mac, {}};
  for (const auto& [address, mask] : addresses)
    row.addresses.push_back({next_context_++, InAddr(address), InAddr(mask)});
  if (row.addresses.empty()) row.addresses.push_back({0, 0, 0});
  adapters.push_back(std::move(row));
  return *this;
}

std::uint32_t FakeHostNetwork::ContextOf(std::uint32_t index, const std::string& dotted) const {
  for (const AdapterRow& adapter : adapters) {
    if (adapter.index != index) continue;
    for (const AdapterAddressRow& row : adapter.addresses) {
      if (row.address == InAddr(dotted)) return row.context;
    }
  }
  return 0;
}

// Looks at the held rows themselves, so an address in `unlisted` counts too, and the log gains no
// line.
bool FakeHostNetwork::Holds(const std::string& dotted) const {
  return std::any_of(adapters.begin(), adapters.end(), [&](const AdapterRow& adapter) {
    return std::any_of(adapter.addresses.begin(), adapter.addresses.end(),
                       [&](const AdapterAddressRow& row) { return row.address == InAddr(dotted); });
  });
}

std::optional<std::vector<AdapterRow>> FakeHostNetwork::ListAdapters() {
  log.push_back("ListAdapters");
  if (list_fails) return std::nullopt;
  // Filtering works on a copy: unlisted addresses drop out of the answer but stay held, and can
  // still be deleted by their context.
  std::vector<AdapterRow> listed = adapters;
  for (AdapterRow& adapter : listed) {
    std::erase_if(adapter.addresses,
                  [&](const AdapterAddressRow& row) { return unlisted.contains(DottedText(row.address)); });
    for (AdapterAddressRow& row : adapter.addresses) row.expires = expires && expires(row.address);
  }
  return listed;
}

std::optional<std::uint32_t> FakeHostNetwork::AddAddress(std::uint32_t adapter, std::uint32_t address,
                                                         std::uint32_t mask) {
  log.push_back("AddAddress " + std::to_string(adapter) + " " + DottedText(address) + "/" + DottedText(mask));
  // An unset accept_add accepts. Without privilege it is not asked at all.
  if (!privileged || (accept_add && !accept_add(adapter, address))) return std::nullopt;
  const auto row =
      std::find_if(adapters.begin(), adapters.end(), [&](const AdapterRow& a) { return a.index == adapter; });
  if (row == adapters.end()) return std::nullopt;
  if (std::any_of(row->addresses.begin(), row->addresses.end(),
                  [&](const AdapterAddressRow& a) { return a.address == address; })) {
    return std::nullopt;
  }
  // Drawn after the last refusal, so a refused add uses up no context.
  const std::uint32_t context = next_context_++;
  std::erase_if(row->addresses, [](const AdapterAddressRow& a) { return a.address == 0 && a.mask == 0; });
  row->addresses.push_back({context, address, mask});
  return context;
}

bool FakeHostNetwork::DeleteAddress(std::uint32_t context) {
  log.push_back("DeleteAddress " + std::to_string(context));
  // Context 0 belongs to the all-zero row, which is no address to delete.
  if (!privileged || context == 0) return false;
  for (AdapterRow& adapter : adapters) {
    const auto row = std::find_if(adapter.addresses.begin(), adapter.addresses.end(),
                                  [&](const AdapterAddressRow& a) { return a.context == context; });
    if (row != adapter.addresses.end()) {
      if (refused_deletes.contains(DottedText(row->address))) return false;
      adapter.addresses.erase(row);
      if (adapter.addresses.empty()) adapter.addresses.push_back({0, 0, 0});
      return true;
    }
  }
  return false;
}

std::optional<std::vector<NeighbourRow>> FakeHostNetwork::ReadNeighbours() {
  log.push_back("ReadNeighbours");
  if (neighbour_reads_left == 0) return std::nullopt;
  // With 1 left, this read succeeds and brings the count to 0, and the next one fails. A negative
  // count is never lowered, so it sets no limit.
  if (neighbour_reads_left > 0) --neighbour_reads_left;
  return neighbours;
}

bool FakeHostNetwork::DeleteNeighbour(const NeighbourRow& row) {
  log.push_back("DeleteNeighbour " + std::to_string(row.index) + " " + DottedText(row.address));
  if (!privileged || refused_neighbours.contains({row.index, row.address})) return false;
  // Index and address together pick the row; the same address on another adapter stays.
  const auto found = std::find_if(neighbours.begin(), neighbours.end(), [&](const NeighbourRow& n) {
    return n.index == row.index && n.address == row.address;
  });
  if (found == neighbours.end()) return false;
  neighbours.erase(found);
  return true;
}

std::string FakeHostNetwork::HostName() {
  log.push_back("HostName");
  return host_name;
}

bool FakeHostNetwork::MayChangeNetwork() {
  log.push_back("MayChangeNetwork");
  return privileged;
}

}  // namespace kd
