#include "setuptool/camera_addresses.h"

#include <arpa/inet.h>

#include <cstdint>

#include "adapters/net/gid_udp.h"
#include "platform/netif/netif.h"

namespace kd {

namespace {

std::uint32_t Value(const IP& address) { return ntohl(ToInAddr(address)); }

// A /31 or /32 network has no broadcast address (RFC 3021).
constexpr std::uint32_t kLongestMaskWithBroadcast = 0xFFFFFFFCu;

}  // namespace

bool IsCameraMac(const Ethernet& mac) { return !mac.IsZero() && (mac[1] & 0x01) == 0; }

bool IsUsableCameraAddress(const IP& address, const std::vector<Network::Addr>& adapters, bool loopback_cameras) {
  // Loopback is where the emulator's cameras live; every other address the shared rule judges.
  if (address[1] == 127 ? !loopback_cameras : !netif::IsUsableUnicastAddress(ToInAddr(address))) return false;
  const std::uint32_t value = Value(address);
  for (const Network::Addr& adapter : adapters) {
    const std::uint32_t mask = Value(adapter.mask);
    if (mask == 0 || mask > kLongestMaskWithBroadcast) continue;
    if (value == ((Value(adapter.address) & mask) | ~mask)) return false;
  }
  return true;
}

}  // namespace kd
