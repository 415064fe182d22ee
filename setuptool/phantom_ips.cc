#include "setuptool/phantom_ips.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <system_error>

#include "adapters/net/gid_udp.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/make_folders.h"
#include "platform/fd/open_beneath.h"
#include "setuptool/nethelper/net_helper_protocol.h"

namespace kd {

namespace {

constexpr int kMaxAttempts = 32;
constexpr int kMaxPasses = 0x8000;
using nethelper::kTemporaryPrefix;
const std::uint32_t kTemporaryMask = htonl(0xFFFFFF00u);
// A record names a few addresses; a larger file is not ours and is read no further.
constexpr std::size_t kMaxRecordSize = 64 * 1024;
constexpr std::size_t kMaxLinkName = 15;

std::uint32_t HostOrder(std::uint32_t value) { return ntohl(value); }

std::string Dotted(std::uint32_t address) { return FromInAddr(address).ToString(); }

// The record's folder (the system root's "run", which every account of a shared root's group may write), its
// last name never followed as a link; -1 with errno set.
UniqueFd OpenRecordFolder(const std::filesystem::path& record) {
  const std::filesystem::path folder = record.parent_path();
  const UniqueFd above = OpenFolder(folder.has_parent_path() ? folder.parent_path() : ".");
  if (above.get() < 0) return UniqueFd();
  return OpenBeneath(above.get(), folder.filename().string(), O_RDONLY | O_DIRECTORY);
}

// A mask moves only to a wider (lower host-order) non-zero value.
void Widen(std::uint32_t& widest, std::uint32_t mask) {
  if (mask == 0) return;
  if (widest == 0 || PhantomIps::CompareNet(mask, widest)) widest = mask;
}

std::uint32_t MaskOf(int prefix_length) {
  return prefix_length == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - prefix_length));
}

template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Adds " <address>/<prefix>" to a log line's list, which stops growing at about 200 characters.
void AddressText(std::string& list, const RecordedAddress& entry) {
  if (list.size() < 200) list += ' ' + Dotted(entry.address) + '/' + std::to_string(entry.prefix_length);
}

std::optional<RecordedAddress> ParseLine(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  const std::size_t slash = second == std::string_view::npos ? second : line.find('/', second + 1);
  if (slash == std::string_view::npos) return std::nullopt;
  RecordedAddress entry;
  const std::string_view name = line.substr(first + 1, second - first - 1);
  const std::string address(line.substr(second + 1, slash - second - 1));
  in_addr value{};
  if (!ReadNumber(line.substr(0, first), entry.index) || name.empty() || name.size() > kMaxLinkName ||
      name.find_first_of("/ \t\r") != std::string_view::npos ||
      // inet_pton would stop at a zero byte and read the rest of the line's address as valid.
      address.find_first_not_of("0123456789.") != std::string::npos ||
      inet_pton(AF_INET, address.c_str(), &value) != 1 || !ReadNumber(line.substr(slash + 1), entry.prefix_length) ||
      entry.prefix_length < 0 || entry.prefix_length > 32) {
    return std::nullopt;
  }
  entry.name = name;
  entry.address = value.s_addr;
  return entry;
}

}  // namespace

std::vector<RecordedAddress> ParseTemporaryAddressRecord(std::string_view text) {
  std::vector<RecordedAddress> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (const auto entry = ParseLine(text.substr(0, end))) entries.push_back(*entry);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return entries;
}

std::string FormatTemporaryAddressRecord(const std::vector<RecordedAddress>& addresses) {
  std::string text;
  for (const RecordedAddress& a : addresses) {
    text +=
        std::to_string(a.index) + ' ' + a.name + ' ' + Dotted(a.address) + '/' + std::to_string(a.prefix_length) + '\n';
  }
  return text;
}

PhantomIps::Range PhantomIps::ProductionRange() {
  return {htonl(nethelper::kToolRangeLow), htonl(nethelper::kToolRangeHigh)};
}

std::filesystem::path PhantomIps::RecordPath(const std::filesystem::path& run_folder) {
  return run_folder / "Camseeder.temporary-addresses";
}

bool PhantomIps::CompareNet(std::uint32_t a, std::uint32_t b) { return HostOrder(a) < HostOrder(b); }

std::uint32_t PhantomIps::NetworkBroadcast(std::uint32_t address, std::uint32_t mask) {
  return (address & mask) | ~mask;
}

std::uint32_t PhantomIps::AddressPlus(std::uint32_t address, std::uint32_t n) { return htonl(HostOrder(address) + n); }

void PhantomIps::Adapter::Interface::Assign(const AdapterAddressRow& row) {
  address = row.address;
  mask = row.mask;
  address_text = Dotted(row.address);
  mask_text = Dotted(row.mask);
}

void PhantomIps::Adapter::Assign(const AdapterRow& row) {
  name = row.name;
  description = row.description;
  for (const AdapterAddressRow& address : row.addresses) {
    interfaces[address.context].Assign(address);
    Widen(widest_mask, address.mask);
  }
}

PhantomIps::PhantomIps(HostNetwork& network, Range range, std::filesystem::path record, Log log)
    : network_(network), range_low_(range.low), range_high_(range.high), record_(std::move(record)) {
  RemoveLeftovers(log);
}

PhantomIps::~PhantomIps() { RemoveAll(); }

void PhantomIps::Update() {
  Refresh();
  AddTemporaryAddresses();
}

void PhantomIps::Refresh() {
  adapters_.clear();
  foreign_networks_.clear();
  const auto list = network_.ListAdapters();
  if (!list) return;
  for (AdapterRow row : *list) {
    // Another helper's address may go at any moment (a killed one's within a minute): it separates nothing.
    std::erase_if(row.addresses, [&](const AdapterAddressRow& address) {
      if (!IsForeignTemporary(address)) return false;
      foreign_networks_.insert(address.address & kTemporaryMask);
      return true;
    });
    Adapter& adapter = adapters_[row.index];
    adapter.Assign(row);
    Widen(widest_mask_, adapter.widest_mask);
  }
}

void PhantomIps::AddTemporaryAddresses() {
  NetworkSet used;
  std::map<std::uint32_t, std::uint32_t> candidates;
  CollectNetworks(used, candidates);
  // The used set is shared, so each later adapter avoids the networks given to the earlier ones.
  for (const auto& [index, network] : candidates) AddToAdapter(index, used);
}

void PhantomIps::CollectNetworks(NetworkSet& used, std::map<std::uint32_t, std::uint32_t>& candidates) const {
  if (widest_mask_ == 0) return;
  for (const auto& [index, adapter] : adapters_) {
    if (adapter.widest_mask == 0) continue;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool mixed = false;
    for (const auto& [context, interface] : adapter.interfaces) {
      const std::uint32_t network = interface.address & adapter.widest_mask;
      last = network;
      if (network == 0 && first != 0) continue;
      used.insert(network & widest_mask_);
      if (first == 0) {
        first = network;
      } else if (network != first) {
        mixed = true;
      }
    }
    if (!mixed) candidates[index] = last;
  }
  // A foreign temporary address's /24 stays out of use whole, however narrow the compared networks: an address
  // of ours behind it in its network would end with it.
  const std::uint32_t step = std::clamp<std::uint32_t>(~HostOrder(widest_mask_) + 1, 1, 256);
  for (const std::uint32_t network : foreign_networks_) {
    for (std::uint32_t offset = 0; offset < 256; offset += step) {
      used.insert(AddressPlus(network, offset) & widest_mask_);
    }
  }
  // Keep only the candidates whose network some other adapter also has.
  auto candidate = candidates.begin();
  while (candidate != candidates.end()) {
    bool shared = false;
    for (const auto& [index, adapter] : adapters_) {
      if (index == candidate->first) continue;
      for (const auto& [context, interface] : adapter.interfaces) {
        shared = shared || (interface.address & widest_mask_) == (candidate->second & widest_mask_);
      }
    }
    if (shared) {
      ++candidate;
    } else {
      candidates.erase(candidate);
      candidate = candidates.begin();
    }
  }
}

void PhantomIps::AddToAdapter(std::uint32_t index, NetworkSet& used) {
  if (used.empty()) return;
  const auto adapter = adapters_.find(index);
  const std::string name = adapter == adapters_.end() ? std::string() : adapter->second.name;
  std::uint32_t candidate = NextFreeAddress(used, range_low_);
  bool confirmed = false;
  bool record_ahead = false;  // the record names an address that was not added
  for (int attempt = 0; candidate != 0 && attempt < kMaxAttempts && !confirmed; ++attempt) {
    const RecordedAddress intended{index, name, candidate, kTemporaryPrefix};
    // An address that could not be recorded could outlive a killed run: it is not added.
    if (!WriteRecord(&intended)) break;
    record_ahead = true;
    if (const auto context = network_.AddAddress(index, candidate, kTemporaryMask)) {
      added_[*context] = candidate;
      recorded_[*context] = intended;
      record_ahead = false;
      if (IsAssigned(*context, index, candidate)) {
        confirmed = true;
      } else if (network_.DeleteAddress(*context)) {
        added_.erase(*context);
        recorded_.erase(*context);
        WriteRecord();
      }
    }
    if (confirmed) {
      used.insert(candidate & widest_mask_);
    } else {
      candidate = NextFreeAddress(used, candidate);
    }
  }
  if (record_ahead) WriteRecord();
}

std::uint32_t PhantomIps::NextFreeAddress(const NetworkSet& used, std::uint32_t start) const {
  std::uint32_t candidate = 0;
  if (CompareNet(start, range_low_)) {
    candidate = AddressPlus(range_low_, 1);
  } else if (CompareNet(start, range_high_)) {
    candidate = AddressPlus(start, 1);
  } else {
    return 0;
  }
  auto walk = used.lower_bound(candidate & widest_mask_);
  for (int pass = 0; pass < kMaxPasses && CompareNet(candidate, range_high_); ++pass) {
    while (walk != used.end() && *walk == (candidate & widest_mask_)) {
      candidate = AddressPlus(NetworkBroadcast(candidate, widest_mask_), 1);
      ++walk;
    }
    for (std::uint32_t octet = HostOrder(candidate) & 0xFF; octet <= 2 || octet == 255;
         octet = HostOrder(candidate) & 0xFF) {
      candidate = AddressPlus(candidate, 1);
    }
    if (CompareNet(candidate, range_high_) && (walk == used.end() || *walk != (candidate & widest_mask_))) {
      return candidate;
    }
  }
  return 0;
}

bool PhantomIps::IsAssigned(std::uint32_t context, std::uint32_t index, std::uint32_t address) {
  Refresh();
  const auto adapter = adapters_.find(index);
  if (adapter == adapters_.end()) return false;
  const auto interface = adapter->second.interfaces.find(context);
  return interface != adapter->second.interfaces.end() && interface->second.address == address;
}

void PhantomIps::RemoveAll() {
  auto entry = added_.begin();
  while (entry != added_.end()) {
    if (network_.DeleteAddress(entry->first)) {
      recorded_.erase(entry->first);
      added_.erase(entry);
      WriteRecord();
      entry = added_.begin();
    } else {
      ++entry;
    }
  }
}

bool PhantomIps::IsInRange(std::uint32_t address, std::uint32_t mask) const {
  return mask == kTemporaryMask && !CompareNet(address, range_low_) && !CompareNet(range_high_, address);
}

bool PhantomIps::IsForeignTemporary(const AdapterAddressRow& row) const {
  return row.expires && IsInRange(row.address, row.mask) && !added_.contains(row.context);
}

void PhantomIps::RemoveLeftovers(const Log& log) {
  if (record_.empty()) return;
  // Through the one door: a regular file of one link, never held by a FIFO, a link followed only in a folder
  // of this account's and root's alone (never in a shared root's "run").
  const UniqueFd folder = OpenRecordFolder(record_);
  const UniqueFd in = folder.get() < 0 ? UniqueFd() : OpenFileIn(folder.get(), record_.filename().string(), O_RDONLY);
  if (in.get() < 0) {
    if (errno != ENOENT && log) log(FileRefusalText(record_, errno));
    return;
  }
  std::string text(kMaxRecordSize, '\0');
  std::size_t read = 0;
  while (read < text.size()) {
    const ssize_t n = ::read(in.get(), text.data() + read, text.size() - read);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read += static_cast<std::size_t>(n);
  }
  text.resize(read);
  if (text.empty()) return;
  std::vector<RecordedAddress> entries = ParseTemporaryAddressRecord(text);
  // Whoever could write the record must not get any other address of the PC deleted.
  std::string foreign;
  std::erase_if(entries, [&](const RecordedAddress& entry) {
    if (IsInRange(entry.address, MaskOf(entry.prefix_length))) return false;
    AddressText(foreign, entry);
    return true;
  });
  if (!foreign.empty() && log) {
    log("temporary-address record " + record_.string() + ": left alone, not this tool's:" + foreign);
  }
  const auto list = entries.empty() ? std::nullopt : network_.ListAdapters();
  std::string expiring;
  for (const RecordedAddress& entry : entries) {
    // Unknown while the list cannot be read: the entry stays for the next run.
    bool gone = list.has_value();
    for (const AdapterRow& adapter : list ? *list : std::vector<AdapterRow>()) {
      if (adapter.index != entry.index || adapter.name != entry.name) continue;
      for (const AdapterAddressRow& address : adapter.addresses) {
        if (address.address != entry.address || address.mask != MaskOf(entry.prefix_length)) continue;
        // Only the helper that added it may delete it, and that one is gone: the kernel ends it soon.
        if (address.expires) {
          AddressText(expiring, entry);
        } else {
          gone = network_.DeleteAddress(address.context);
        }
      }
    }
    if (!gone) leftovers_.push_back(entry);
  }
  if (!expiring.empty() && log) {
    log("temporary-address record " + record_.string() + ": left to expire, an ended helper's:" + expiring);
  }
  WriteRecord();
}

bool PhantomIps::WriteRecord(const RecordedAddress* intended) {
  if (record_.empty()) return true;
  std::vector<RecordedAddress> lines = leftovers_;
  for (const auto& [context, entry] : recorded_) lines.push_back(entry);
  if (intended != nullptr) lines.push_back(*intended);
  try {
    MakeFolders(record_.parent_path());
    const UniqueFd folder = OpenRecordFolder(record_);
    if (folder.get() < 0) return false;
    // A power cut takes the temporary addresses with it; only a killed run's record must be found again,
    // and the page cache keeps it, so the folder need not be flushed at each of up to 32 tries. Replaced by a
    // rename, so a name another account put in its place is replaced, never written through.
    const std::string text = FormatTemporaryAddressRecord(lines);
    ReplaceFileAtomically(folder.get(), record_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                          0600, FolderSync::kSkip);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kd
