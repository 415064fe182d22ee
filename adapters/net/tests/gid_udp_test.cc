/*
 * Checks the UDP client against a real socket on loopback, so timeouts, oversize datagrams and
 * empty ones come from the kernel. A fixture test broadcasts first, which hands the peer a
 * datagram and with it the address to answer. Client and peer share one thread: the peer's reply
 * is sent before Receive is called and waits in the client's socket.
 */
#include "adapters/net/gid_udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kd {
namespace {

// A plain socket bound on loopback that plays the far end.
class Peer {
 public:
  Peer() {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so the kernel picks a free one; getsockname below reads it back for the
    // client to aim at.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t size = sizeof local;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
  }
  ~Peer() { close(socket_); }
  std::uint16_t port() const { return port_; }

  // Waits for one datagram and answers its sender with `reply`.
  void AnswerWith(const std::vector<std::uint8_t>& reply) {
    std::uint8_t buffer[4096];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // Blocks without a time limit, so a test must broadcast before it calls this. The call also
    // sets `size` to the sender's address length, which the answer reuses.
    ASSERT_GE(recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size), 0);
    ASSERT_EQ(sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size),
              static_cast<ssize_t>(reply.size()));
  }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

class GIdUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.SetPort(peer_.port());
    // Loopback in place of a real broadcast address: the datagrams reach the peer and leave no
    // trace on a network.
    client_.SetBroadcastDestination(IP("127.0.0.1"));
  }
  Peer peer_;
  GTIdUDPClient client_;
};

TEST_F(GIdUdpTest, PollOnIdleSocketTimesOut) {
  client_.Broadcast({1, 2, 3});
  std::vector<std::uint8_t> bytes(2048);
  // The peer is never asked to answer, so a wait of 0 ms has nothing to read and must end in the
  // timeout, with the buffer's size untouched.
  EXPECT_THROW(client_.Receive(bytes, 0), GIdETimeout);
  EXPECT_EQ(bytes.size(), 2048u);
}

TEST_F(GIdUdpTest, ReplyAndSenderReported) {
  client_.Broadcast({1});
  peer_.AnswerWith({7, 8, 9});
  std::vector<std::uint8_t> bytes(2048);
  IP sender;
  EXPECT_EQ(client_.Receive(bytes, 1000, &sender), 3u);
  // The buffer is cut from 2048 bytes to the 3 that came, so its size alone tells the datagram's
  // length.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{7, 8, 9}));
  EXPECT_EQ(sender.ToString(), "127.0.0.1");
}

TEST_F(GIdUdpTest, OversizeDatagramFailsTheRead) {
  client_.Broadcast({1});
  // 3000 bytes cannot fit the 2048 offered; the read must fail as a whole and not hand over a
  // truncated datagram.
  peer_.AnswerWith(std::vector<std::uint8_t>(3000, 0x55));
  std::vector<std::uint8_t> bytes(2048);
  try {
    client_.Receive(bytes, 1000);
    FAIL() << "no exception";
  } catch (const GIdETimeout&) {
    FAIL() << "timeout instead of a failed read";
  } catch (const GIdException& e) {
    EXPECT_STREQ(e.what(), "ReceiveBuffer failed!");
    EXPECT_EQ(e.GetCode(), EMSGSIZE);
  }
  EXPECT_EQ(bytes.size(), 2048u);
}

TEST_F(GIdUdpTest, EmptyDatagramIsClosedGracefully) {
  client_.Broadcast({1});
  // UDP allows a datagram of no bytes; it did arrive, so it must not be reported as a timeout.
  peer_.AnswerWith({});
  std::vector<std::uint8_t> bytes(2048);
  EXPECT_THROW(client_.Receive(bytes, 1000), GIdEClosedGracefully);
}

TEST_F(GIdUdpTest, SamePortTwiceReopensOnce) {
  client_.Broadcast({1});
  const std::uint16_t first = client_.LocalPort();
  ASSERT_NE(first, 0);
  client_.SetPort(peer_.port());  // unchanged: the same socket
  client_.Broadcast({1});
  EXPECT_EQ(client_.LocalPort(), first);
  client_.SetPort(static_cast<std::uint16_t>(peer_.port() + 1));  // a fresh socket, bound anew by its send
  EXPECT_EQ(client_.LocalPort(), 0);
  client_.Broadcast({1});
  EXPECT_NE(client_.LocalPort(), 0);
  EXPECT_EQ(client_.GetPort(), peer_.port() + 1);
}

TEST(GIdUdpTextTest, TextToBytesHasNoTerminator) {
  // Longer than the text and filled with nines, so a leftover byte or a trailing zero would show
  // in the comparison.
  std::vector<std::uint8_t> bytes{9, 9, 9, 9, 9, 9, 9, 9};
  TextToBytes("abc", bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace kd
