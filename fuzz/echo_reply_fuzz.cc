// One packet received on the echo client's socket: a raw socket's (IPv4 header first) or a datagram
// socket's (the ICMP message alone), chosen by the first byte. Only the exact reply to the request
// matches: an echo reply with its identifier, sequence and payload, a valid checksum, from the host.

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "adapters/net/pinger.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

const std::uint32_t kHost = htonl(0x0A4F0002);  // 10.79.0.2
const std::uint8_t kPayload[] = {'k', 'd', 'p', 'i', 'n', 'g', 0, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) != 0;
  // A copy of exactly the packet's size, so a read past it shows under the address sanitizer.
  const std::vector<std::uint8_t> packet(data + 1, data + size);
  const EchoRequest request{kHost, 0x1234, 0, kPayload};
  if (!IsEchoReply(packet, raw, kHost, request)) return 0;
  const std::vector<std::uint8_t> reply = EncodeEchoReply(request);
  Check(packet.size() >= reply.size(), "a match holds the whole reply");
  const std::span<const std::uint8_t> icmp = std::span(packet).last(reply.size());
  Check(std::equal(icmp.begin(), icmp.end(), reply.begin(), reply.end()), "only the exact reply matches");
  if (raw) {
    std::uint32_t source = 0;
    Check(packet.size() >= 20, "a raw match has an IPv4 header");
    std::memcpy(&source, packet.data() + 12, sizeof source);
    Check(source == kHost && packet[9] == 1 && (packet[0] >> 4) == 4, "a raw match is ICMP from the host");
    Check(static_cast<std::size_t>(packet[0] & 0x0F) * 4 + reply.size() == packet.size(), "the header's length");
  } else {
    Check(packet.size() == reply.size(), "a datagram match is the reply alone");
  }
  return 0;
}
