// A camera's side of a read as the TFTP client meets it: the input scripts what the peer sends after the
// request (any datagrams, each sent alone or followed by a wait for the client's answer) and the client's
// options and buffers. The client must never write past its buffers nor report more than they hold, and
// must acknowledge a repeated option acknowledgement again (its first ACK 0 may have been lost).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "adapters/net/gid_exception.h"
#include "adapters/net/tftp_client.h"
#include "adapters/net/tftp_packet.h"
#include "foundation/net_addresses.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"

using namespace kd;
using kd::fuzz::Check;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The camera's socket on loopback, one for the process.
class Peer {
 public:
  Peer() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Check(socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "the peer's socket binds");
    port_ = ntohs(address.sin_port);
  }
  ~Peer() { ::close(socket_); }

  std::uint16_t Port() const { return port_; }

  // The next datagram within the wait; its sender becomes the one answered.
  std::optional<Bytes> Receive(std::chrono::milliseconds wait) {
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Bytes bytes(65536);
    socklen_t length = sizeof client_;
    const ssize_t got =
        ::recvfrom(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client_), &length);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  void Send(std::span<const std::uint8_t> bytes) {
    ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
  }

 private:
  int socket_;
  std::uint16_t port_ = 0;
  sockaddr_in client_{};
};

bool IsAck(const std::optional<Bytes>& packet, std::uint16_t block) {
  return packet && *packet == tftp::EncodeAck(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Peer peer;
  fuzz::FuzzInput input({data, size});
  const std::size_t block_sizes[] = {0, 512, 1450, 8, 64};
  const std::size_t block_size = block_sizes[input.Byte() % 5];
  const int window = input.Byte() % 8 + 1;
  Bytes into(input.Word() % 8192);
  Bytes tail(input.Byte() % 128);

  std::optional<std::size_t> received;
  std::thread client([&] {
    TftpClient tftp;
    tftp.SetHost(IP("127.0.0.1"));
    tftp.SetPort(peer.Port());
    tftp.SetReceiveTimeout(std::chrono::milliseconds(40));
    tftp.SetTransferTimeout(std::chrono::seconds(5));
    tftp.SetRequestedBlockSize(block_size);
    tftp.SetWindowSize(window);
    try {
      received = tftp.Get("image?res=full;", into, tail);
    } catch (const GIdException&) {
      // Refused, timed out or told off by the peer.
    }
  });

  // The request, past any packets a client of an earlier input left.
  std::optional<Bytes> request;
  do {
    request = peer.Receive(std::chrono::seconds(20));
  } while (request && !tftp::DecodeRequest(*request));
  Check(request.has_value(), "the client sends its request");

  std::optional<Bytes> last_sent;
  bool last_was_acked_oack = false;
  for (int step = 0; step < 64 && !input.Empty(); ++step) {
    const std::uint8_t action = input.Byte();
    const std::span<const std::uint8_t> datagram = input.Part();
    const auto packet = tftp::DecodePacket(datagram);
    const bool oack = packet && packet->opcode == tftp::Opcode::kOptionAck;
    const bool repeated_oack = oack && last_was_acked_oack && last_sent &&
                               std::equal(datagram.begin(), datagram.end(), last_sent->begin(), last_sent->end());
    peer.Send(datagram);
    last_sent = Bytes(datagram.begin(), datagram.end());
    last_was_acked_oack = false;
    if (repeated_oack) {
      // The client took the first one; it must answer the repeat as it answered the first.
      Check(IsAck(peer.Receive(std::chrono::seconds(20)), 0), "a repeated OACK is acknowledged again");
      last_was_acked_oack = true;
    } else if (action % 2 == 1) {
      const std::optional<Bytes> answer = peer.Receive(std::chrono::milliseconds(100));
      last_was_acked_oack = oack && IsAck(answer, 0);
    }
  }
  client.join();
  if (received) Check(*received <= into.size() + tail.size(), "the file fits the client's buffers");
  return 0;
}
