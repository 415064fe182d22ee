/*
 * Passes discovery datagrams to and from the UDP client, whose port is fixed at construction and
 * whose broadcasts go to the one given address, if any.
 */
#include "setuptool/discovery_socket.h"

#include "platform/camproto/camera_protocol.h"

namespace kd {

UdpDiscoverySocket::UdpDiscoverySocket(std::optional<IP> destination) {
  udp_.SetPort(camproto::TftpPort());
  if (destination) udp_.SetBroadcastDestination(*destination);
}

void UdpDiscoverySocket::Broadcast(const std::vector<std::uint8_t>& bytes) { udp_.Broadcast(bytes); }

std::size_t UdpDiscoverySocket::Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) {
  return udp_.Receive(bytes, timeout_ms, sender);
}

}  // namespace kd
