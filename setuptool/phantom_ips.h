#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "setuptool/host_network.h"

namespace kd {

// One address the temporary-address record names: `<index> <name> <dotted address>/<prefix>`.
struct RecordedAddress {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t address = 0;  // network byte order
  int prefix_length = 0;

  friend bool operator==(const RecordedAddress&, const RecordedAddress&) = default;
};

// The record's lines that parse; every other line is left out.
std::vector<RecordedAddress> ParseTemporaryAddressRecord(std::string_view text);
std::string FormatTemporaryAddressRecord(const std::vector<RecordedAddress>& addresses);

// Gives every adapter whose addresses all lie in one network that another adapter also uses (networks
// compared under the widest mask seen on any adapter) one temporary address, /24, in a network no adapter
// uses, and removes them again at destruction. Values are 32-bit in network byte order; host order decides
// every comparison and addition. No failure is reported and none throws.
//
// Another helper's temporary addresses (IsForeignTemporary), a killed run's among them, go when their lifetime
// ends, whenever that is: they separate no adapter, are listed nowhere, and their /24 networks are used.
//
// Before each add the intended address is written into the record file, and the record is written again
// after each successful delete, so a run that is killed leaves a list of what it added: the next
// construction over the same record removes every recorded address still on its recorded interface under the
// recorded name. The run guard makes sure no other copy on this root uses the record meanwhile. A recorded
// address outside the range or without the /24 was never this class's: it is left where it is, dropped from
// the record and logged once. A recorded address with a lifetime was added by an earlier run's helper, the
// only one that may delete it: it is left to expire, dropped from the record and logged once.
// One thread (the set-up tool's window thread).
class PhantomIps {
 public:
  struct Range {
    std::uint32_t low;  // network byte order; the first candidate lies above it
    std::uint32_t high;
  };
  // 198.18.0.3 - 198.19.255.254, the block reserved for network benchmark tests, never routed on the Internet;
  // camseeder-net adds no address outside it.
  static Range ProductionRange();
  // The record's place on a system root's run folder.
  static std::filesystem::path RecordPath(const std::filesystem::path& run_folder);

  class Adapter {
   public:
    struct Interface {
      std::uint32_t address = 0;
      std::uint32_t mask = 0;
      std::string address_text;
      std::string mask_text;
      void Assign(const AdapterAddressRow& row);
    };

    void Assign(const AdapterRow& row);

    std::string name;
    std::string description;
    std::map<std::uint32_t, Interface> interfaces;  // by context
    std::uint32_t widest_mask = 0;
  };

  // Where the record's foreign lines are told.
  using Log = std::function<void(const std::string&)>;

  // An empty `record` keeps none.
  PhantomIps(HostNetwork& network, Range range, std::filesystem::path record = {}, Log log = {});
  ~PhantomIps();
  PhantomIps(const PhantomIps&) = delete;
  PhantomIps& operator=(const PhantomIps&) = delete;

  void Update();
  // Context -> address of every temporary address added and not yet removed.
  const std::map<std::uint32_t, std::uint32_t>& Added() const { return added_; }
  // Whether the row is a temporary address this object did not add: inside the range, /24, and with a
  // lifetime that the kernel ends unless its own helper renews it.
  bool IsForeignTemporary(const AdapterAddressRow& row) const;
  std::uint32_t WidestMaskForTesting() const { return widest_mask_; }

  // Less-than on host-order values.
  static bool CompareNet(std::uint32_t a, std::uint32_t b);
  // The last address of the address's network.
  static std::uint32_t NetworkBroadcast(std::uint32_t address, std::uint32_t mask);
  static std::uint32_t AddressPlus(std::uint32_t address, std::uint32_t n);

 private:
  struct NetLess {
    bool operator()(std::uint32_t a, std::uint32_t b) const { return CompareNet(a, b); }
  };
  using NetworkSet = std::set<std::uint32_t, NetLess>;

  void Refresh();
  void AddTemporaryAddresses();
  void CollectNetworks(NetworkSet& used, std::map<std::uint32_t, std::uint32_t>& candidates) const;
  void AddToAdapter(std::uint32_t index, NetworkSet& used);
  std::uint32_t NextFreeAddress(const NetworkSet& used, std::uint32_t start) const;
  bool IsAssigned(std::uint32_t context, std::uint32_t index, std::uint32_t address);
  void RemoveAll();

  void RemoveLeftovers(const Log& log);
  bool IsInRange(std::uint32_t address, std::uint32_t mask) const;
  // The record as `added_` and, when given, one address about to be added; false when it cannot be written.
  bool WriteRecord(const RecordedAddress* intended = nullptr);

  HostNetwork& network_;
  const std::uint32_t range_low_;
  const std::uint32_t range_high_;
  const std::filesystem::path record_;
  std::map<std::uint32_t, Adapter> adapters_;
  std::map<std::uint32_t, std::uint32_t> added_;
  std::map<std::uint32_t, RecordedAddress> recorded_;  // the record's line of each entry of added_
  std::vector<RecordedAddress> leftovers_;             // a killed run's addresses that could not be removed
  std::set<std::uint32_t> foreign_networks_;           // the /24 of each foreign temporary address at the refresh
  std::uint32_t widest_mask_ = 0;
};

}  // namespace kd
