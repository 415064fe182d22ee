#include "client/users/source_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>

namespace kd {

namespace {

struct Parsed {
  in6_addr address{};
  std::string_view scope;  // "%eth0" of a link-local address, else empty
};

// A link-local address carries its interface ("fe80::1%eth0"): its networks are of that link.
std::optional<Parsed> Parse(std::string_view address) {
  const std::size_t percent = address.find('%');
  Parsed parsed;
  parsed.scope = percent == std::string_view::npos ? std::string_view() : address.substr(percent).substr(0, 16);
  const std::string text(address.substr(0, std::min(percent, std::size_t{INET6_ADDRSTRLEN})));
  if (text.size() >= INET6_ADDRSTRLEN || inet_pton(AF_INET6, text.c_str(), &parsed.address) != 1) return std::nullopt;
  return parsed;
}

std::string Ipv4Text(const unsigned char* bytes) {
  std::array<char, INET_ADDRSTRLEN> shown{};
  inet_ntop(AF_INET, bytes, shown.data(), shown.size());
  return shown.data();
}

// The address cut to its first `bits` (a multiple of 8), as "prefix/bits" and its scope.
std::string Prefix(in6_addr address, int bits, std::string_view scope) {
  std::fill(std::begin(address.s6_addr) + bits / 8, std::end(address.s6_addr), 0);
  std::array<char, INET6_ADDRSTRLEN> shown{};
  inet_ntop(AF_INET6, &address, shown.data(), shown.size());
  return std::string(shown.data()) + "/" + std::to_string(bits) + std::string(scope);
}

}  // namespace

std::string SourceKey(std::string_view address) {
  const std::optional<Parsed> parsed = Parse(address);
  if (!parsed) return std::string(address.substr(0, INET6_ADDRSTRLEN));
  if (IN6_IS_ADDR_V4MAPPED(&parsed->address)) return Ipv4Text(&parsed->address.s6_addr[12]);
  return Prefix(parsed->address, 64, parsed->scope);
}

SourceNetworks NetworksOf(std::string_view address) {
  SourceNetworks networks;
  std::optional<Parsed> parsed = Parse(address);
  // IPv4 text is looked at as the mapped address it is on an IPv6 socket.
  if (!parsed) {
    in_addr v4{};
    const std::string text(address.substr(0, INET_ADDRSTRLEN));
    if (text.size() < INET_ADDRSTRLEN && inet_pton(AF_INET, text.c_str(), &v4) == 1) {
      parsed.emplace();
      parsed->address.s6_addr[10] = 0xff;
      parsed->address.s6_addr[11] = 0xff;
      std::copy_n(reinterpret_cast<const unsigned char*>(&v4), 4, &parsed->address.s6_addr[12]);
    }
  }
  if (!parsed) {
    networks.keys.fill(SourceKey(address));
    return networks;
  }
  const in6_addr& bytes = parsed->address;
  if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
    networks.loopback = bytes.s6_addr[12] == 127;
    std::array<unsigned char, 4> network{bytes.s6_addr[12], bytes.s6_addr[13], bytes.s6_addr[14], 0};
    const std::string itself = Ipv4Text(&bytes.s6_addr[12]);
    networks.keys = {Ipv4Text(network.data()) + "/24", itself, itself};
    return networks;
  }
  networks.ipv6 = true;
  networks.loopback = IN6_IS_ADDR_LOOPBACK(&bytes);
  networks.keys = {Prefix(bytes, 48, parsed->scope), Prefix(bytes, 56, parsed->scope),
                   Prefix(bytes, 64, parsed->scope)};
  return networks;
}

}  // namespace kd
