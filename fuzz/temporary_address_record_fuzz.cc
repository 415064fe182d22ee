// The set-up tool's temporary-address record, read at start to remove what a killed run left. Whatever the
// file holds, only an address that one of its lines names, on the interface index and name that line gives,
// and only one of the tool's own (its range, a /24), is ever deleted, and the record is empty afterwards when
// every deletion succeeded.

#include <arpa/inet.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "setuptool/phantom_ips.h"
#include "testing/temp_folder.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

std::uint32_t Address(const char* dotted) {
  in_addr value{};
  inet_pton(AF_INET, dotted, &value);
  return value.s_addr;
}

// A fixed set of adapters; deletions succeed and are logged.
class FixedHostNetwork final : public HostNetwork {
 public:
  std::optional<std::vector<AdapterRow>> ListAdapters() override { return adapters; }
  std::optional<std::uint32_t> AddAddress(std::uint32_t, std::uint32_t, std::uint32_t) override { return std::nullopt; }
  bool DeleteAddress(std::uint32_t context) override {
    deleted.push_back(context);
    return true;
  }
  std::optional<std::vector<NeighbourRow>> ReadNeighbours() override { return std::vector<NeighbourRow>{}; }
  bool DeleteNeighbour(const NeighbourRow&) override { return false; }
  std::string HostName() override { return "fuzz"; }
  bool MayChangeNetwork() override { return true; }

  const std::uint32_t mask24 = Address("255.255.255.0");
  std::vector<AdapterRow> adapters = {
      {3, "eth3", "eth3", {}, {{1, Address("192.168.1.10"), mask24}, {2, Address("198.18.0.4"), mask24}}},
      {7, "eth7", "eth7", {}, {{3, Address("198.18.1.3"), mask24}, {4, Address("10.0.0.1"), Address("255.0.0.0")}}},
      {9, "wlan0", "wlan0", {}, {{5, Address("198.18.2.3"), mask24}}},
  };
  std::vector<std::uint32_t> deleted;
};

// Whether some line of the record reads "<index> <name> <dotted>/...", the way the record's writer puts it.
bool Named(std::string_view record, const AdapterRow& adapter, const AdapterAddressRow& row) {
  char dotted[INET_ADDRSTRLEN] = {};
  in_addr value{row.address};
  inet_ntop(AF_INET, &value, dotted, sizeof dotted);
  const std::string middle = " " + adapter.name + " " + dotted + "/";
  for (std::size_t at = record.find(middle); at != std::string_view::npos; at = record.find(middle, at + 1)) {
    const std::size_t line = record.rfind('\n', at) == std::string_view::npos ? 0 : record.rfind('\n', at) + 1;
    std::uint64_t index = 0;
    bool digits = at > line;
    for (std::size_t i = line; i < at && digits; ++i) {
      digits = record[i] >= '0' && record[i] <= '9';
      index = index * 10 + static_cast<std::uint64_t>(record[i] - '0');
      if (index > 0xFFFFFFFFu) digits = false;
    }
    if (digits && index == adapter.index) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path record = PhantomIps::RecordPath(fuzz::Scratch());
  fuzz::PutFile(record, {data, size});
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FixedHostNetwork network;
  { PhantomIps phantom_ips(network, PhantomIps::ProductionRange(), record); }
  for (const std::uint32_t context : network.deleted) {
    bool named = false;
    for (const AdapterRow& adapter : network.adapters) {
      for (const AdapterAddressRow& row : adapter.addresses) {
        if (row.context != context) continue;
        named = Named(text, adapter, row);
        const std::uint32_t host = ntohl(row.address);
        Check(row.mask == network.mask24 && host >= 0xC6120003u && host <= 0xC613FFFEu, "only the tool's own address");
      }
    }
    Check(named, "only an address a line names is deleted");
  }
  Check(ReadBytes(record).empty(), "the record is empty once every leftover is removed");
  return 0;
}
