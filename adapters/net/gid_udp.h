#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/net/gid_exception.h"
#include "foundation/net_addresses.h"

namespace kd {

class GIdBase {
 public:
  virtual ~GIdBase() = default;

  // Socket start-up of the platform. Linux needs none, so it does nothing and cannot fail.
  class WinDllInit {};
};

// One socket handle; every failure is a GIdException. One thread per object.
class GIdComponent : public GIdBase {
 public:
  GIdComponent() = default;
  GIdComponent(const GIdComponent&) = delete;
  GIdComponent& operator=(const GIdComponent&) = delete;
  ~GIdComponent() override;

  // A fresh socket in place of the old one.
  virtual void Reopen();
  virtual void AllocateSocket() = 0;
  // Returns when the socket is ready; GIdETimeout when the time passes first. A zero timeout polls.
  virtual void WaitReady(bool for_writing, std::chrono::milliseconds timeout);

  void CloseSocket() noexcept;
  // The local port the socket is bound to, 0 before its first send.
  std::uint16_t LocalPort() const;

 protected:
  int socket_ = -1;
};

class GIdDatagram : public GIdComponent {
 public:
  GIdDatagram();
  void AllocateSocket() override;
};

class GIdUDPBase : public GIdDatagram {
 public:
  // Sends to 255.255.255.255 once over every up, non-loopback IPv4 interface with a broadcast address, since
  // Linux sends a limited broadcast only along a route; GIdEBroadcast when no send went out. With a test
  // destination set it is one plain send to that address.
  void SendBroadcast(std::span<const std::uint8_t> bytes, std::uint16_t port);
  // One datagram into the buffer; "ReceiveBuffer failed!" (EMSGSIZE) when it did not fit,
  // GIdEClosedGracefully for an empty one.
  std::size_t ReceiveBuffer(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout, IP* sender = nullptr,
                            std::uint16_t* sender_port = nullptr);

 protected:
  std::optional<IP> broadcast_destination_;
};

class GIdUDPClient : public GIdUDPBase {
 public:
  // A different port reopens the socket first.
  void SetPort(std::uint16_t port);
  std::uint16_t GetPort() const { return port_; }

 private:
  std::uint16_t port_ = 0;
};

class GTIdUDPClient : public GIdUDPClient {
 public:
  void Broadcast(const std::vector<std::uint8_t>& bytes);
  // Unicast to one address on the port.
  void Send(const std::vector<std::uint8_t>& bytes, const IP& address);
  // The vector's size is the largest datagram taken; afterwards it holds exactly the received bytes. On an
  // exception it is left unchanged.
  std::size_t Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender = nullptr);

  // Where Broadcast sends instead of 255.255.255.255: the emulator mode on loopback and its tests.
  void SetBroadcastDestination(const IP& address) { broadcast_destination_ = address; }
};

// The vector becomes exactly the text's bytes, without a terminator.
void TextToBytes(std::string_view text, std::vector<std::uint8_t>& bytes);

// Network-order IPv4 address of an IP and back.
std::uint32_t ToInAddr(const IP& address);
IP FromInAddr(std::uint32_t address);

}  // namespace kd
