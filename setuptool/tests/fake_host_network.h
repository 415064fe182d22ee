#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setuptool/host_network.h"

namespace kd {

// A scripted host network for the set-up tool's tests: adapters, neighbours, failures and privilege as the
// test sets them, and a log of every call. An added address joins its adapter's list under a new context,
// as the kernel's would; an address the adapter already holds is refused.
class FakeHostNetwork : public HostNetwork {
 public:
  // Addresses in dotted text ("192.168.1.10", "255.255.255.0").
  FakeHostNetwork& AddAdapter(std::uint32_t index, const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& addresses,
                              std::array<std::uint8_t, 6> mac = {});
  // The context of the adapter's address, or 0.
  std::uint32_t ContextOf(std::uint32_t index, const std::string& dotted) const;
  // Whether some adapter holds the address.
  bool Holds(const std::string& dotted) const;

  std::optional<std::vector<AdapterRow>> ListAdapters() override;
  std::optional<std::uint32_t> AddAddress(std::uint32_t adapter, std::uint32_t address, std::uint32_t mask) override;
  bool DeleteAddress(std::uint32_t context) override;
  std::optional<std::vector<NeighbourRow>> ReadNeighbours() override;
  bool DeleteNeighbour(const NeighbourRow& row) override;
  std::string HostName() override;
  bool MayChangeNetwork() override;

  std::vector<AdapterRow> adapters;
  std::vector<NeighbourRow> neighbours;
  std::string host_name = "camerapc";
  // Without it, every change is refused.
  bool privileged = true;
  bool list_fails = false;
  // Reads of the neighbour table that succeed before every later one fails; negative: no limit.
  int neighbour_reads_left = -1;
  // Added addresses (dotted) that are held but not listed.
  std::set<std::string> unlisted;
  // Which addresses are listed with a lifetime (as a helper adds them); none without it.
  std::function<bool(std::uint32_t address)> expires;
  // Answers each add before the fake does it; false refuses it.
  std::function<bool(std::uint32_t adapter, std::uint32_t address)> accept_add;
  std::set<std::string> refused_deletes;                                 // dotted addresses
  std::set<std::pair<std::uint32_t, std::uint32_t>> refused_neighbours;  // index, address
  std::vector<std::string> log;                                          // "AddAddress 3 1.1.1.4/255.255.255.0", ...

 private:
  std::uint32_t next_context_ = 100;
};

// Dotted text of a value in network byte order, and back.
std::string DottedText(std::uint32_t address);
std::uint32_t InAddr(const std::string& dotted);

}  // namespace kd
