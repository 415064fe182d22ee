/*
 * Finds cameras on IPv4 networks by WS-Discovery: Discover sends one probe by multicast from each
 * suitable interface and by unicast to the given ranges, then collects replies until the listening
 * time is over. A datagram has to pass the sender check, the size check, ParseProbeReply and
 * RewriteXAddr before it becomes a device, and what fails there is counted in the result. All
 * probes of a call share one message id, which ties the replies to it. Addresses are in host byte
 * order everywhere except inside the socket structures.
 */
#include "adapters/onvif/ws_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

#include "adapters/onvif/onvif_error.h"
#include "adapters/onvif/xml_document.h"

namespace kd::onvif {

namespace {

constexpr std::string_view kScopePrefix = "onvif://www.onvif.org/";

// Owns a descriptor and closes it once; copying is deleted because two owners would close the same
// number twice. A negative value, from a failed socket(), is left alone.
struct DiscoveryFd {
  int fd = -1;
  explicit DiscoveryFd(int value) : fd(value) {}
  DiscoveryFd(const DiscoveryFd&) = delete;
  DiscoveryFd& operator=(const DiscoveryFd&) = delete;
  ~DiscoveryFd() {
    if (fd >= 0) ::close(fd);
  }
};

// One socket the probe went out on, and whose replies it believes.
struct ProbeSocket {
  std::unique_ptr<DiscoveryFd> socket;
  std::vector<Ipv4Range> believed;  // senders kept from here
  Ipv4Range network;                // for the XAddrs' rewrite
};

sockaddr_in DiscoveryAddress(std::uint32_t host_order, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host_order);
  return address;
}

// "Front%20Door" becomes "Front Door". A % not followed by two characters that read as one hex
// number is copied as it is, so "%2G" stays "%2G".
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Stops after `limit` words and leaves the rest of the text unread, which bounds what a long reply
// can make it store.
std::vector<std::string> SplitBlanks(std::string_view text, std::size_t limit) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size() && words.size() < limit) {
    const auto start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  in_addr parsed{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

std::string Ipv4Text(std::uint32_t address) {
  in_addr value{htonl(address)};
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &value, text.data(), text.size());
  return text.data();
}

std::optional<Ipv4Range> Ipv4Range::Parse(std::string_view text) {
  const auto slash = text.find('/');
  const auto address = ParseIpv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return Ipv4Range{*address, *address};
  const std::string_view prefix_text = text.substr(slash + 1);
  int prefix = -1;
  const auto [end, error] = std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix);
  if (prefix_text.empty() || error != std::errc{} || end != prefix_text.data() + prefix_text.size() || prefix < 0 ||
      prefix > 32)
    return std::nullopt;
  // Prefix 0 is set apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return Ipv4Range{*address & mask, (*address & mask) | ~mask};
}

std::string NewMessageId() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw OnvifError(OnvifFailure::kOther, "no random bytes for a message id");
  // These two bytes carry the version (4) and the variant of a random UUID; the other 122 bits
  // stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "urn:uuid:";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

// The id is inserted without escaping; NewMessageId yields only letters, digits, colons and
// hyphens, which need none.
std::string BuildProbe(std::string_view message_id) {
  std::string probe =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
      "<s:Header><a:MessageID>";
  probe += message_id;
  probe +=
      "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
      "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
      "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body></s:Envelope>";
  return probe;
}

// Returns the reply or, on a refusal, nothing; the reason goes to `why` where that is not null. An
// OnvifError from the XML reader also becomes a refusal, so one bad datagram does not end the
// discovery.
std::optional<ProbeReply> ParseProbeReply(std::string_view datagram, std::string_view message_id, std::string* why) {
  auto refuse = [&](std::string_view reason) -> std::optional<ProbeReply> {
    if (why != nullptr) *why = std::string(reason);
    return std::nullopt;
  };
  if (datagram.size() > kMaxDiscoveryReply) return refuse("a reply past 64 KiB");
  try {
    XmlDocument doc(datagram, kMaxDiscoveryReply);
    const XmlNode* root = doc.Root();
    if (LocalName(root) != "Envelope") return refuse("not a SOAP envelope");
    // A reply to another program's probe carries that probe's id and is dropped here.
    if (TextOf(ChildElement(root, "Header"), "RelatesTo") != message_id) return refuse("not an answer to this probe");
    const XmlNode* matches = FindElement(ChildElement(root, "Body"), "ProbeMatches");
    const XmlNode* match = ChildElement(matches, "ProbeMatch");
    if (match == nullptr) return refuse("no ProbeMatch");
    ProbeReply reply;
    reply.endpoint = TextOf(ChildElement(match, "EndpointReference"), "Address");
    // The limit counts words before the scheme is looked at, so addresses of other schemes use up
    // places too.
    for (std::string& xaddr : SplitBlanks(TextOf(match, "XAddrs"), kMaxXAddrs)) {
      if (xaddr.rfind("http://", 0) == 0 || xaddr.rfind("https://", 0) == 0) reply.xaddrs.push_back(std::move(xaddr));
    }
    reply.scopes = SplitBlanks(TextOf(match, "Scopes"), 64);
    if (reply.xaddrs.empty()) return refuse("no device service address");
    return reply;
  } catch (const OnvifError& error) {
    return refuse(error.what());
  }
}

std::string RewriteXAddr(std::string_view xaddr, std::uint32_t sender, const Ipv4Range& network) {
  const auto scheme_end = xaddr.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto host_start = scheme_end + 3;
  const auto path_start = xaddr.find('/', host_start);
  const std::string_view authority = xaddr.substr(host_start, path_start - host_start);
  // A bracketed IPv6 host must go before the split at the first colon, which would cut it in the
  // middle.
  if (authority.empty() || authority.find('@') != std::string_view::npos || authority.front() == '[') return {};
  const auto colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  const std::string_view rest = path_start == std::string_view::npos ? std::string_view{"/"} : xaddr.substr(path_start);
  const auto address = ParseIpv4(host);
  bool keep = false;
  if (address) {
    const bool loopback = (*address >> 24) == 127;
    const bool sender_loopback = (sender >> 24) == 127;
    keep = *address != 0 && (!loopback || sender_loopback) && (network.Contains(*address) || *address == sender);
  }
  // A name is not resolved: the sender is who answered.
  const std::string new_host = keep ? std::string(host) : Ipv4Text(sender);
  return std::string(xaddr.substr(0, host_start)) + new_host + std::string(port) + std::string(rest);
}

std::string ScopeValue(const std::vector<std::string>& scopes, std::string_view kind) {
  for (const std::string& scope : scopes) {
    if (scope.rfind(kScopePrefix, 0) != 0) continue;
    std::string_view rest = std::string_view(scope).substr(kScopePrefix.size());
    // The slash after the kind keeps "name" from matching "names/x", and the size test comes first
    // so that the index exists. The first scope that matches wins.
    if (rest.size() > kind.size() && rest.substr(0, kind.size()) == kind && rest[kind.size()] == '/')
      return PercentDecoded(rest.substr(kind.size() + 1));
  }
  return {};
}

DiscoveryResult Discover(const DiscoveryOptions& options) {
  DiscoveryResult result;
  // Set before anything is sent, so the time spent on sending is part of `listen`. The steady
  // clock is not moved by a change of the system time.
  const auto deadline = std::chrono::steady_clock::now() + options.listen;
  const std::string message_id = NewMessageId();
  const std::string probe = BuildProbe(message_id);
  std::vector<ProbeSocket> sockets;

  auto open_socket = [&](std::uint32_t bind_address) -> std::unique_ptr<DiscoveryFd> {
    auto socket = std::make_unique<DiscoveryFd>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket->fd < 0) return nullptr;
    // Port 0 lets the system pick a free port, to which the replies come back. The socket is
    // non-blocking so that the reading loop below ends when it is empty.
    const sockaddr_in local = DiscoveryAddress(bind_address, 0);
    if (::bind(socket->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return nullptr;
    return socket;
  };
  auto send_to = [&](int fd, std::uint32_t to) {
    const sockaddr_in target = DiscoveryAddress(to, options.port);
    return ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
           static_cast<ssize_t>(probe.size());
  };

  std::vector<Ipv4Range> given;
  for (const Ipv4Range& range : options.unicast) {
    // Checked before any socket is opened, so a range that is too large throws before a single
    // probe is out. The bound holds for each range, not for their sum.
    if (range.Size() > kMaxUnicastAddresses)
      throw OnvifError(OnvifFailure::kOther, "a unicast probe of more than 1,024 addresses (a /22)");
    given.push_back(range);
  }

  if (options.multicast) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> held(list, ::freeifaddrs);
      const std::uint32_t group = *ParseIpv4(kDiscoveryGroup);
      for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry may have no address at all, and without a netmask the network for the sender
        // check can't be worked out.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr)
          continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
        if (!options.interfaces.empty() && std::find(options.interfaces.begin(), options.interfaces.end(),
                                                     entry->ifa_name) == options.interfaces.end())
          continue;
        const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        // Binding to the entry's own address gives each interface address its own socket, so a
        // reply's socket tells which network it belongs to.
        auto socket = open_socket(address);
        if (!socket) {
          result.notes.push_back(std::string("no probe on ") + entry->ifa_name + ": " + std::strerror(errno));
          continue;
        }
        in_addr outgoing{htonl(address)};
        // A TTL of 1 keeps the probe on the local link; the loop option lets a device service on
        // this same machine hear it.
        const unsigned char ttl = 1;
        const unsigned char loop = 1;
        ::setsockopt(socket->fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing);
        ::setsockopt(socket->fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(socket->fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        if (!send_to(socket->fd, group)) {
          result.notes.push_back(std::string("no probe on ") + entry->ifa_name + ": " + std::strerror(errno));
          continue;
        }
        ++result.interfaces;
        ProbeSocket probe_socket{std::move(socket), given, Ipv4Range{address & mask, (address & mask) | ~mask}};
        probe_socket.believed.push_back(probe_socket.network);
        sockets.push_back(std::move(probe_socket));
      }
    } else {
      result.notes.push_back(std::string("no interface list: ") + std::strerror(errno));
    }
  }
  if (!given.empty()) {
    if (auto socket = open_socket(INADDR_ANY)) {
      int refused = 0;
      for (const Ipv4Range& range : given) {
        for (std::uint64_t at = range.first; at <= range.last; ++at)
          if (!send_to(socket->fd, static_cast<std::uint32_t>(at))) ++refused;
      }
      if (refused > 0) result.notes.push_back("unicast probes not sent: " + std::to_string(refused));
      // The first range only fills the field: this socket believes the given ranges alone, so the
      // loop below replaces it with the one that holds the sender.
      sockets.push_back(ProbeSocket{std::move(socket), given, given.front()});
    } else {
      result.notes.push_back(std::string("no unicast probe: ") + std::strerror(errno));
    }
  }

  std::map<std::string, std::size_t> seen;  // device service address -> index in devices
  std::vector<char> buffer(kMaxDiscoveryReply + 1);
  std::vector<pollfd> fds;
  // fds[i] belongs to sockets[i]; the reading loop uses one index for both, so the two must stay
  // in the same order.
  for (const ProbeSocket& socket : sockets) fds.push_back(pollfd{socket.socket->fd, POLLIN, 0});
  // With no socket open the loop is skipped and the result returns at once with its notes.
  while (!fds.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    // A signal only restarts the wait, with the time left worked out anew; other failures end the
    // listening and keep the devices found so far.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      // Each socket drains what it holds, one datagram at a time; MSG_TRUNC tells a longer one's size.
      for (int read = 0; read < 256; ++read) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t size = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &from_size);
        // An empty socket ends its turn here. The bound of 256 reads does the same for a socket
        // that keeps filling, so that the others and the deadline get their turn.
        if (size < 0) break;
        const std::uint32_t sender = ntohl(from.sin_addr.s_addr);
        bool believed = false;
        for (const Ipv4Range& range : sockets[i].believed) believed = believed || range.Contains(sender);
        if (!believed) {
          ++result.foreign;
          continue;
        }
        // With MSG_TRUNC the size is the datagram's real one and may be past the buffer's end, so
        // this test must stand before the string_view is made.
        if (static_cast<std::size_t>(size) > kMaxDiscoveryReply) {
          ++result.oversize;
          continue;
        }
        auto reply = ParseProbeReply(std::string_view(buffer.data(), static_cast<std::size_t>(size)), message_id);
        if (!reply) {
          ++result.unmatched;
          continue;
        }
        Ipv4Range network = sockets[i].network;
        // Where given ranges overlap, the last one that holds the sender is used for the rewrite.
        for (const Ipv4Range& range : given)
          if (range.Contains(sender)) network = range;
        FoundDevice device;
        device.sender = Ipv4Text(sender);
        // Only the first address is used; ParseProbeReply has refused replies without one, so
        // front() exists.
        device.xaddr = RewriteXAddr(reply->xaddrs.front(), sender, network);
        device.endpoint = reply->endpoint.substr(0, 256);
        device.name = ScopeValue(reply->scopes, "name").substr(0, 128);
        device.hardware = ScopeValue(reply->scopes, "hardware").substr(0, 128);
        if (device.xaddr.empty()) {
          ++result.unmatched;
          continue;
        }
        // The key is the rewritten address, so one camera heard through two sockets is listed
        // once. Standing before the limit, this test keeps repeats out of over_limit.
        if (seen.count(device.xaddr) != 0) continue;  // the repeated probe's second answer
        if (result.devices.size() >= kMaxDevices) {
          ++result.over_limit;
          continue;
        }
        // Must come before the push_back, which moves the address out of `device` and changes the
        // size used as the index.
        seen.emplace(device.xaddr, result.devices.size());
        result.devices.push_back(std::move(device));
      }
    }
  }
  return result;
}

}  // namespace kd::onvif
