#include "setuptool/nethelper/net_helper_rules.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>

#include "platform/netif/netif.h"

namespace kd::nethelper {

namespace {

constexpr std::string_view kMarkSuffix = ":cs";

std::uint32_t MaskOf(int prefix_length) {
  return prefix_length <= 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix_length, 32));
}

bool Covers(const netif::Route& route, std::uint32_t host_order) {
  const std::uint32_t mask = MaskOf(route.prefix_length);
  return (ntohl(route.destination) & mask) == (host_order & mask);
}

// Whether the route sends some address of the /24 of `address` (network order) elsewhere than `index`. A route
// over the whole range aims at none of its networks (a default route, a full-tunnel VPN's two /1 routes): the
// temporary address is there to be reached on its own link.
bool RoutesElsewhere(const netif::Route& route, std::uint32_t address, int index) {
  switch (route.type) {
    case RTN_LOCAL:
    case RTN_BROADCAST:
    case RTN_MULTICAST:
    case RTN_ANYCAST:
      return false;  // the entries of addresses themselves, no route into a network
    default:
      break;
  }
  if (Covers(route, kToolRangeLow) && Covers(route, kToolRangeHigh)) return false;
  const std::uint32_t shared = MaskOf(std::min(route.prefix_length, kTemporaryPrefix));
  if ((ntohl(route.destination) & shared) != (ntohl(address) & shared)) return false;
  return route.links.empty() || std::any_of(route.links.begin(), route.links.end(), [&](int l) { return l != index; });
}

std::string AddBreach(const Request& request, const std::string& link_name) {
  if (!TemporaryAddressLabel(link_name)) return "the link's name leaves no room for the mark";
  const auto routes = netif::ReadRoutes();
  if (!routes) return "the routes cannot be read";
  for (const netif::Route& route : *routes) {
    if (RoutesElsewhere(route, request.address, request.index)) return "another link's route reaches that /24";
  }
  return {};
}

std::string ForgetBreach(const Request& request) {
  const auto neighbours = netif::ReadNeighbours();
  if (!neighbours) return "the neighbour table cannot be read";
  for (const netif::Neighbour& n : *neighbours) {
    if (n.index == request.index && n.address == request.address && (n.state & (NUD_PERMANENT | NUD_NOARP)) != 0) {
      return "a permanent entry";
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> TemporaryAddressLabel(std::string_view link_name) {
  if (link_name.empty() || link_name.size() + kMarkSuffix.size() > IFNAMSIZ - 1) return std::nullopt;
  return std::string(link_name) + std::string(kMarkSuffix);
}

std::string StateBreach(const Request& request) {
  if (request.verb == Verb::kRights || request.verb == Verb::kPing) return {};
  const std::optional<netif::Link> link = netif::ReadLink(request.index);
  if (!link) return "no such link";
  if ((link->flags & IFF_LOOPBACK) != 0) return "the loopback link";
  if ((link->flags & IFF_UP) == 0) return "the link is down";
  switch (request.verb) {
    case Verb::kAdd:
      return AddBreach(request, link->name);
    case Verb::kForget:
      return ForgetBreach(request);
    default:
      return {};
  }
}

}  // namespace kd::nethelper
