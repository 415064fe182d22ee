#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/net/gid_udp.h"
#include "foundation/net_addresses.h"

namespace kd {

// The discovery and set-address datagrams. Failures are the GIdException family.
class DiscoverySocket {
 public:
  virtual ~DiscoverySocket() = default;
  virtual void Broadcast(const std::vector<std::uint8_t>& bytes) = 0;
  // The vector's size is the largest datagram taken; afterwards it holds the datagram.
  virtual std::size_t Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) = 0;
};

// GTIdUDPClient on the camera port; with a destination every broadcast goes to that one address (the
// emulator mode on loopback).
class UdpDiscoverySocket final : public DiscoverySocket {
 public:
  explicit UdpDiscoverySocket(std::optional<IP> destination = std::nullopt);
  void Broadcast(const std::vector<std::uint8_t>& bytes) override;
  std::size_t Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) override;

 private:
  GTIdUDPClient udp_;
};

}  // namespace kd
