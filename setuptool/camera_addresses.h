#pragma once

#include <vector>

#include "foundation/net_addresses.h"
#include "setuptool/adapter_addresses.h"

// What the tool accepts as a camera's MAC and address, from a discovery reply and from the operator alike.
namespace kd {

// Whether the MAC names one device: not all zeros, not a group (broadcast or multicast) address. Nothing can
// re-address a camera by any other.
bool IsCameraMac(const Ethernet& mac);

// Whether a camera can be reached at `address` by itself: a usable unicast address (netif's rule: not in
// 0.0.0.0/8, 224.0.0.0/4 or the limited broadcast), not the broadcast address of an adapter's network, and
// loopback only when the cameras live there (the emulator mode). A camera announcing another needs a new
// address, and nothing is sent to the one it has.
bool IsUsableCameraAddress(const IP& address, const std::vector<Network::Addr>& adapters, bool loopback_cameras);

}  // namespace kd
