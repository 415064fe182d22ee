#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/gexception.h"
#include "foundation/net_addresses.h"

namespace kd {

// No ICMP socket can be opened here, so no ping can be sent at all: never the same as "nobody answered".
// The code is the errno of the last attempt.
class PingUnavailable : public GException {
 public:
  explicit PingUnavailable(int error) noexcept;
};

class Pinger {
 public:
  virtual ~Pinger() = default;
  // One echo request; true when the matching echo reply came within the time. Throws PingUnavailable.
  virtual bool Ping(const IP& host, std::chrono::milliseconds timeout) = 0;
};

// The ICMP echo client: a datagram ICMP socket where the ping group range allows one, else a raw one
// (CAP_NET_RAW). The socket is opened at the first ping and kept. One thread per object.
class IcmpPinger final : public Pinger {
 public:
  IcmpPinger();
  ~IcmpPinger() override;
  IcmpPinger(const IcmpPinger&) = delete;
  IcmpPinger& operator=(const IcmpPinger&) = delete;

  bool Ping(const IP& host, std::chrono::milliseconds timeout) override;

  // The raw socket only, as a process that may not use datagram ICMP sockets gets.
  void UseRawSocketForTesting();

 private:
  void Open();
  void Close() noexcept;

  int fd_ = -1;
  bool raw_ = false;
  bool raw_only_ = false;
  std::uint16_t raw_identifier_;  // the kernel gives datagram sockets theirs
  std::uint16_t calls_ = 0;       // in the payload, so a late reply to an earlier ping matches no later one
};

// What a reply must echo. Values as on the wire: `host` in network byte order.
struct EchoRequest {
  std::uint32_t host = 0;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::span<const std::uint8_t> payload;
};

// The echo request's ICMP bytes with their checksum, and the reply a host sends to it.
std::vector<std::uint8_t> EncodeEchoRequest(const EchoRequest& request);
std::vector<std::uint8_t> EncodeEchoReply(const EchoRequest& request);

// Whether a received packet is the echo reply to `request`: type 0, code 0, a valid checksum, the request's
// identifier, sequence and payload, nothing more. A raw socket's packet starts with the IPv4 header, whose
// source must be the host; a datagram socket's is the ICMP message alone, from `from` (network byte order).
bool IsEchoReply(std::span<const std::uint8_t> packet, bool with_ip_header, std::uint32_t from,
                 const EchoRequest& request);

}  // namespace kd
