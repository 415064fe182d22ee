#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kd {

// One IPv4 address of an adapter; values in network byte order. `context` numbers the address instance.
struct AdapterAddressRow {
  std::uint32_t context;
  std::uint32_t address;
  std::uint32_t mask;
  bool expires = false;  // it has a valid lifetime: the kernel deletes it at its end unless someone renews it
};

struct AdapterRow {
  std::uint32_t index;
  std::string name;
  std::string description;
  std::array<std::uint8_t, 6> mac;
  std::vector<AdapterAddressRow> addresses;  // never empty: an adapter without IPv4 lists 0.0.0.0 / 0.0.0.0
};

struct NeighbourRow {
  std::uint32_t index;
  std::uint32_t address;  // network byte order
};

// Everything the set-up tool asks of the PC's own network configuration.
class HostNetwork {
 public:
  virtual ~HostNetwork() = default;
  // Nothing: the table could not be read.
  virtual std::optional<std::vector<AdapterRow>> ListAdapters() = 0;
  // The new address's context, or nothing.
  virtual std::optional<std::uint32_t> AddAddress(std::uint32_t adapter, std::uint32_t address, std::uint32_t mask) = 0;
  virtual bool DeleteAddress(std::uint32_t context) = 0;
  virtual std::optional<std::vector<NeighbourRow>> ReadNeighbours() = 0;
  virtual bool DeleteNeighbour(const NeighbourRow& row) = 0;
  // Empty when it cannot be read.
  virtual std::string HostName() = 0;
  // Whether this process may change addresses and neighbour entries here. It decides only what the tool
  // tells its user after a refusal; every change is still tried.
  virtual bool MayChangeNetwork() = 0;
};

// This machine's network namespace over netif. Every link that is up and not the loopback, in ascending
// index, with its IPv4 addresses in the kernel's order. Contexts are handed out the first time an
// (interface, address, prefix) is seen and kept for the object's life, so the context AddAddress returns is
// the one the next listing shows. Changes need CAP_NET_ADMIN. One thread per object.
class SystemHostNetwork : public HostNetwork {
 public:
  std::optional<std::vector<AdapterRow>> ListAdapters() override;
  std::optional<std::uint32_t> AddAddress(std::uint32_t adapter, std::uint32_t address, std::uint32_t mask) override;
  bool DeleteAddress(std::uint32_t context) override;
  std::optional<std::vector<NeighbourRow>> ReadNeighbours() override;
  bool DeleteNeighbour(const NeighbourRow& row) override;
  std::string HostName() override;
  // Whether CAP_NET_ADMIN is in the process's effective set.
  bool MayChangeNetwork() override;

 protected:
  using Instance = std::tuple<std::uint32_t, std::uint32_t, int>;  // index, address, prefix length

  // The prefix length of a contiguous mask; nothing for any other.
  static std::optional<int> PrefixLength(std::uint32_t mask);
  std::uint32_t ContextOf(const Instance& instance);
  // Nothing for a context never handed out.
  std::optional<Instance> InstanceOf(std::uint32_t context) const;

 private:
  std::map<Instance, std::uint32_t> contexts_;
  std::map<std::uint32_t, Instance> instances_;
};

// The loopback link alone, 127.0.0.1 / 255.0.0.0, for the set-up tool's loopback mode with the camera
// emulator: nothing is changed and nothing is refused.
class LoopbackHostNetwork final : public HostNetwork {
 public:
  std::optional<std::vector<AdapterRow>> ListAdapters() override;
  std::optional<std::uint32_t> AddAddress(std::uint32_t adapter, std::uint32_t address, std::uint32_t mask) override;
  bool DeleteAddress(std::uint32_t context) override;
  std::optional<std::vector<NeighbourRow>> ReadNeighbours() override;
  bool DeleteNeighbour(const NeighbourRow& row) override;
  std::string HostName() override;
  bool MayChangeNetwork() override;
};

}  // namespace kd
