/*
 * Tells whether a host answers one ICMP echo request within a given time. Ping opens a socket on
 * first use, discards stale packets, sends a request built by EncodeEchoRequest and reads until
 * IsEchoReply accepts a packet or the deadline passes. The socket is either a datagram one, where
 * the kernel owns the identifier, or a raw one, where this code does and packets arrive with their
 * IP header; raw_ records which, and both encoding and matching depend on it.
 */
#include "adapters/net/pinger.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "adapters/net/gid_udp.h"

namespace kd {

namespace {

constexpr std::size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kProtocolIcmp = 1;
// Larger than any reply to our own small request; a longer packet is someone else's.
constexpr std::size_t kReceiveSize = 512;

// Big-endian, as ICMP fields are on the wire; the caller makes sure that at + 1 is inside the
// span.
std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The Internet checksum's one's complement sum, folded to 16 bits.
std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += Word(bytes, i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back()) << 8;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// Consecutive values from a random start give raw pingers in this process different identifiers,
// until the 16 bits wrap around; the atomic keeps this true across threads.
std::uint16_t NewRawIdentifier() {
  static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
  return next.fetch_add(1);
}

}  // namespace

PingUnavailable::PingUnavailable(int error) noexcept
    : GException(error, "ping needs CAP_NET_RAW or a group in net.ipv4.ping_group_range", 0) {}

namespace {

// The checksum goes in last, summed while its own field is still zero. Identifier 0x1234, sequence
// 1 and no payload sum to 0x0800 + 0x1234 + 0x0001 = 0x1A35, so 0xE5CA is stored; a receiver's sum
// over everything is then 0xFFFF.
std::vector<std::uint8_t> EncodeEcho(std::uint8_t type, const EchoRequest& request) {
  std::vector<std::uint8_t> bytes(kHeaderSize + request.payload.size());
  bytes[0] = type;
  PutWord(bytes, 4, request.identifier);
  PutWord(bytes, 6, request.sequence);
  std::copy(request.payload.begin(), request.payload.end(), bytes.begin() + kHeaderSize);
  PutWord(bytes, 2, static_cast<std::uint16_t>(~OnesComplementSum(bytes)));
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> EncodeEchoRequest(const EchoRequest& request) { return EncodeEcho(kEchoRequest, request); }

std::vector<std::uint8_t> EncodeEchoReply(const EchoRequest& request) { return EncodeEcho(kEchoReply, request); }

bool IsEchoReply(std::span<const std::uint8_t> packet, bool with_ip_header, std::uint32_t from,
                 const EchoRequest& request) {
  if (with_ip_header) {
    if (packet.size() < 20) return false;
    // The low four bits give the header length in 32-bit words: a first byte of 0x45 means version
    // 4 and 5 * 4 = 20 bytes; options make it longer.
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if ((packet[0] >> 4) != 4 || header < 20 || header > packet.size() || packet[9] != kProtocolIcmp) return false;
    // The sender is taken from the IP header itself, in network order like request.host, in place
    // of the argument.
    std::memcpy(&from, packet.data() + 12, sizeof from);
    packet = packet.subspan(header);
  }
  // The exact size is checked before any byte is read, so a short packet is never indexed past its
  // end.
  return from == request.host && packet.size() == kHeaderSize + request.payload.size() && packet[0] == kEchoReply &&
         packet[1] == 0 && OnesComplementSum(packet) == 0xFFFF && Word(packet, 4) == request.identifier &&
         Word(packet, 6) == request.sequence &&
         std::equal(request.payload.begin(), request.payload.end(), packet.begin() + kHeaderSize);
}

IcmpPinger::IcmpPinger() : raw_identifier_(NewRawIdentifier()) {}

IcmpPinger::~IcmpPinger() { Close(); }

void IcmpPinger::UseRawSocketForTesting() {
  Close();
  raw_only_ = true;
}

void IcmpPinger::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The datagram socket comes first because it needs no CAP_NET_RAW. If both fail, the error
// reported is the raw socket's. An open socket is kept for later pings.
void IcmpPinger::Open() {
  if (fd_ >= 0) return;
  if (!raw_only_) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw_ = false;
  }
  if (fd_ < 0) {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw_ = true;
  }
  if (fd_ < 0) throw PingUnavailable(errno);
  if (raw_) {
    // A raw socket sees every ICMP message of the host; let only echo replies reach it.
    icmp_filter filter{~(1u << kEchoReply)};
    ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
}

bool IcmpPinger::Ping(const IP& host, std::chrono::milliseconds timeout) {
  Open();
  std::array<std::uint8_t, kReceiveSize> buffer;
  // Whatever came after an earlier ping's time was up belongs to no request of this one.
  while (::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0 || errno == EINTR) {
  }

  // The count in the payload tells this call's reply from a late one to an earlier call, as the
  // sequence stays 0. A count of 300 gives the last bytes 1 and 44.
  ++calls_;
  const std::array<std::uint8_t, 8> payload = {
      'k', 'd', 'p', 'i', 'n', 'g', static_cast<std::uint8_t>(calls_ >> 8), static_cast<std::uint8_t>(calls_ & 0xFF)};
  EchoRequest request{ToInAddr(host), raw_ ? raw_identifier_ : std::uint16_t{0}, 0, payload};
  const std::vector<std::uint8_t> message = EncodeEchoRequest(request);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = request.host;
  ssize_t sent = 0;
  do {
    sent = ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  // No route, no neighbour, a refusing firewall: the host cannot answer.
  if (sent < 0) return false;
  if (!raw_) {
    // The kernel writes the socket's own identifier into every request it sends from it.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Only after the send: an unbound socket gets its identifier then, and the reply is compared
    // with it.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    request.identifier = ntohs(local.sin_port);
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // MSG_TRUNC gives the real length, so a packet longer than the buffer is recognised and
    // skipped instead of being matched by its beginning.
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 0) {
      if (static_cast<std::size_t>(got) <= buffer.size() &&
          IsEchoReply({buffer.data(), static_cast<std::size_t>(got)}, raw_, from.sin_addr.s_addr, request)) {
        return true;
      }
      continue;
    }
    if (errno == EINTR) continue;
    // Nothing yet, or an error the kernel reported on the socket (an unreachable host): wait on for the time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The rest is rounded up to whole milliseconds: 0.4 ms left becomes a wait of 1 ms, not a busy
    // loop of zero waits.
    if (left.count() <= 0) return false;
    // One wait lasts at most a minute, which keeps the value within int; a 90-second timeout
    // simply goes round again. The result of poll is not needed, as the next pass reads the socket
    // anyway.
    pollfd ready{fd_, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000)));
  }
}

}  // namespace kd
