#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kd::onvif {

// WS-Discovery as cameras speak it: SOAP 1.2 over UDP to 239.255.255.250:3702.
inline constexpr std::uint16_t kDiscoveryPort = 3702;
inline constexpr std::string_view kDiscoveryGroup = "239.255.255.250";
inline constexpr std::size_t kMaxDiscoveryReply = 64 * 1024;  // bytes of one reply; a longer one is dropped
inline constexpr std::size_t kMaxDevices = 1024;              // devices of one round; later ones are dropped
inline constexpr std::size_t kMaxUnicastAddresses = 1024;     // a unicast probe's range (a /22)
inline constexpr std::size_t kMaxXAddrs = 8;                  // addresses kept of one reply

// An IPv4 range, host order, first..last inclusive.
struct Ipv4Range {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool Contains(std::uint32_t address) const { return address >= first && address <= last; }
  std::uint64_t Size() const { return std::uint64_t{last} - first + 1; }
  // "A.B.C.D" or "A.B.C.D/PREFIX" (the whole network of that prefix); nothing when malformed.
  static std::optional<Ipv4Range> Parse(std::string_view text);
};
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::string Ipv4Text(std::uint32_t address);

// A fresh "urn:uuid:…" from OpenSSL's random bytes.
std::string NewMessageId();
// The Probe for network video transmitters with that message id.
std::string BuildProbe(std::string_view message_id);

// What one ProbeMatches says.
struct ProbeReply {
  std::string endpoint;             // the device's own address (its urn:uuid)
  std::vector<std::string> xaddrs;  // its device service addresses (http://…)
  std::vector<std::string> scopes;
};
// The reply parsed, when it answers `message_id` (RelatesTo) and names at least one http:// device service
// address; otherwise nothing and the reason in `why`. Throws nothing.
std::optional<ProbeReply> ParseProbeReply(std::string_view datagram, std::string_view message_id,
                                          std::string* why = nullptr);
// The address with its host replaced by the sender's where it names 0.0.0.0, a loopback address while the
// sender is not one, or an address outside `network` (the network the reply came from); an address that
// does not parse as http://HOST[:PORT]/… is returned empty.
std::string RewriteXAddr(std::string_view xaddr, std::uint32_t sender, const Ipv4Range& network);
// A scope's value "onvif://www.onvif.org/KIND/VALUE", percent-decoded, or empty.
std::string ScopeValue(const std::vector<std::string>& scopes, std::string_view kind);

struct FoundDevice {
  std::string sender;    // the address the reply came from
  std::string xaddr;     // the device service address to call (rewritten where needed)
  std::string endpoint;  // urn:uuid:…
  std::string name;      // from its scopes, where given
  std::string hardware;
};

struct DiscoveryOptions {
  std::chrono::milliseconds listen{3000};
  bool multicast = true;                // on every usable IPv4 interface (up, multicast, an address)
  std::vector<std::string> interfaces;  // only these (by name); empty: every usable one
  std::vector<Ipv4Range> unicast;       // also probed one address at a time (replies from there are kept)
  std::uint16_t port = kDiscoveryPort;
};

struct DiscoveryResult {
  std::vector<FoundDevice> devices;
  // Dropped and counted, never listed:
  int oversize = 0;                // a reply past kMaxDiscoveryReply
  int unmatched = 0;               // not an answer to this probe, malformed, or without a device service address
  int foreign = 0;                 // from outside the interface's network and every range given
  int over_limit = 0;              // past kMaxDevices
  int interfaces = 0;              // interfaces the multicast probe went out on
  std::vector<std::string> notes;  // what could not be done (an interface, a range refused)
};

// Sends the probe and collects replies until `listen` has passed; every socket waits in poll against that one
// deadline. Throws OnvifError for a unicast range past kMaxUnicastAddresses.
DiscoveryResult Discover(const DiscoveryOptions& options);

}  // namespace kd::onvif
