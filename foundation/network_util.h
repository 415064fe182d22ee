#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netif/netif.h"

namespace kd {

// The machine's network tables as the client logs and compares them, with the numbers of the published
// interface and address rows. Addresses are IPv4 in network byte order.
struct IfRow {
  std::uint32_t index = 0;
  std::uint32_t type = 0;  // 6 Ethernet, 24 loopback, 23 PPP, 71 IEEE 802.11, 131 tunnel, 1 other
  std::uint32_t mtu = 0;
  std::uint64_t speed = 0;  // bits per second, 0 when unknown
  std::vector<std::uint8_t> physical_address;
  std::uint32_t admin_status = 0;  // 1 up, 2 down
  std::uint32_t oper_status = 0;   // 0 .. 5, see OperStatusName
  std::uint32_t last_change = 0;   // the kernel keeps none: always 0
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
  std::string description;
};

struct IpAddrRow {
  std::uint32_t address = 0;
  std::uint32_t index = 0;
  std::uint32_t mask = 0;
  std::uint32_t broadcast = 0;
  std::uint32_t reassembly_size = 0;
};

struct ArpRow {
  std::uint32_t index = 0;
  std::vector<std::uint8_t> physical_address;
  std::uint32_t address = 0;
  std::uint32_t type = 0;  // 4 static, 3 dynamic, 2 invalid
};

using IfTable = std::vector<IfRow>;
using IpAddrTable = std::vector<IpAddrRow>;

// The kernel's rows in the numbers above.
IfRow ToIfRow(const netif::Link& link);
IpAddrRow ToIpAddrRow(const netif::Address& address);
std::uint32_t ArpType(int neighbour_state);

// Replace the table by this machine's interfaces (sorted by index) or IPv4 addresses; an empty table
// tells that the reading failed.
void ReadIfTable(IfTable& table);
void ReadIpAddrTable(IpAddrTable& table);

std::vector<ArpRow> ReadArpTable();
// For every ARP entry of the dotted IPv4 address: delete it, or set its type (4 static, 3 dynamic) where it
// differs. Return how many the kernel did. A text that is not a dotted IPv4 address touches nothing: 0.
int DeleteArpEntries(std::string_view dotted);
int SetArpEntryType(std::string_view dotted, int type);

// Each byte with "%o" for radix 8, "%x" for 16 and "%u" for any other, `separator` between bytes.
std::string BytesToText(std::span<const std::uint8_t> bytes, int radix, std::string_view separator);

// "OPERATIONAL" and its sisters for 0 .. 5, "unknown" for any other value.
const char* OperStatusName(std::uint32_t status);

// Where a NetworkHelper reads its tables.
class NetworkTableSource {
 public:
  virtual ~NetworkTableSource() = default;
  virtual void ReadIfTable(IfTable& table) = 0;
  virtual void ReadIpAddrTable(IpAddrTable& table) = 0;
};

// This machine's tables; stateless.
NetworkTableSource& MachineNetworkTables();

// Watches the network configuration: two readings of both tables, the newest compared with the one before.
// No lock: the base form's timer uses it on the GUI thread.
class NetworkHelper {
 public:
  explicit NetworkHelper(NetworkTableSource& source = MachineNetworkTables());

  // Reads both tables into the older pair; true when both came back non-empty.
  bool Update();
  // False without a valid reading. Otherwise whether the interfaces (index, type, MTU, speed, physical
  // address, both statuses) or the addresses (address, index, mask, reassembly size) differ from the
  // reading before; true for the first valid reading, so that it is logged.
  bool IsChanged() const;

  std::vector<std::string> GetInterfaceLines() const;
  std::vector<std::string> GetAddressLines() const;

 private:
  NetworkTableSource& source_;
  IfTable interfaces_[2];
  IpAddrTable addresses_[2];
  int current_ = 0;
  bool valid_ = false;
};

}  // namespace kd
