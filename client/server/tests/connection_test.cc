// A connection's gathered head-and-body write over a real loopback socket whose peer reads slowly through
// a small receive buffer, so the sends stop part-way through the head, at its end and inside the body.
#include "client/server/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Byte i is (i * 131 + seed) % 251, so seed 1 gives 1, 132, 12 and so on, repeating only after 251
// bytes. Head and body use different seeds, so a swapped, repeated or dropped piece shows up as a
// mismatch in content or length.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) % 251);
  return bytes;
}

// A connected loopback pair: the server side as a Connection, the client side a plain socket with a small
// receive buffer.
class Pair {
 public:
  explicit Pair(std::chrono::milliseconds write_stall) {
    // Port 0 lets the system pick a free port. The connect below completes from the listen
    // backlog, so one thread can connect first and accept afterwards.
    asio::ip::tcp::acceptor acceptor(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.open(asio::ip::tcp::v4());
    // Set before connecting, so the small window already holds when the connection is set up.
    client_.set_option(asio::socket_base::receive_buffer_size(4096));
    client_.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket accepted(io_);
    acceptor.accept(accepted);
    accepted.set_option(asio::socket_base::send_buffer_size(4096));
    ServerLimits limits;
    limits.write_stall = write_stall;
    const asio::ip::tcp::endpoint peer = accepted.remote_endpoint();
    server_ = std::make_unique<Connection>(std::move(accepted), peer, nullptr, limits);
  }
  Connection& Server() { return *server_; }
  int Client() { return client_.native_handle(); }
  // Destroying the Connection ends the stream, which is what lets a client reading until recv
  // returns 0 finish.
  void CloseServer() { server_.reset(); }

 private:
  // Declared before the sockets so that it is destroyed after them.
  asio::io_context io_;
  asio::ip::tcp::socket client_{io_};
  std::unique_ptr<Connection> server_;
};

TEST(ConnectionTest, HeadAndBodyArriveWholeAndInOrder) {
  struct Row {
    std::size_t head;
    std::size_t body;
  };
  // The large sizes far exceed the small socket buffers, so a 200'000 byte head is cut part-way
  // and a 3'000'000 byte body takes many sends; the zeros cover an empty head, an empty body and
  // both.
  const Row rows[] = {{0, 0}, {0, 1}, {1, 0}, {40, 1}, {40, 3'000'000}, {200'000, 0}, {200'000, 1'500'000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "head " << row.head << ", body " << row.body);
    const std::vector<std::uint8_t> head = Pattern(row.head, 1);
    const std::vector<std::uint8_t> body = Pattern(row.body, 7);
    Pair pair(10s);
    int pieces = 0;
    pair.Server().SetWorkCallback([&] { ++pieces; });
    std::string received;
    std::thread reader([&] {
      std::vector<char> buffer(1000);
      for (;;) {
        const ssize_t got = ::recv(pair.Client(), buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        received.append(buffer.data(), static_cast<std::size_t>(got));
      }
    });
    pair.Server().Write(head, body);
    // Must come before the join: the reader returns only at the end of the stream.
    pair.CloseServer();
    reader.join();
    std::string expected(head.begin(), head.end());
    expected.append(body.begin(), body.end());
    ASSERT_EQ(received.size(), expected.size());
    // Compared as a bool, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(received == expected);
    // The work callback runs at least once for a write that has bytes, and not at all for the 0, 0
    // row.
    EXPECT_EQ(pieces > 0, !expected.empty());
  }
}

TEST(ConnectionTest, GatheredWriteToAPeerThatNeverReadsEndsAtTheStall) {
  Pair pair(200ms);
  const std::vector<std::uint8_t> head = Pattern(60, 3);
  // Far more than both socket buffers take, so with no reader the write cannot complete and must
  // end by throwing.
  const std::vector<std::uint8_t> body = Pattern(8'000'000, 5);
  EXPECT_THROW(pair.Server().Write(head, body), ConnectionClosed);
}

}  // namespace
}  // namespace kd
