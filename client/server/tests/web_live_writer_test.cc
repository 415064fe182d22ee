// A handed live stream's TLS writer on a real TLS session over a socket pair that fills: what Write takes reaches
// the peer whole and in order, records the socket did not take wait in the stream and go first, and a frame larger
// than one gathering goes in one call while the socket has room.
#include "client/server/web_live_writer.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/server/tests/test_certificate.h"
#include "platform/fd/unique_fd.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using WriterTlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

constexpr char kWriterKeyPassword[] = "writer-key";

int GiveWriterKeyPassword(char* into, int size, int, void*) {
  const std::string password = kWriterKeyPassword;
  if (size < static_cast<int>(password.size())) return 0;
  password.copy(into, password.size());
  return static_cast<int>(password.size());
}

std::vector<std::uint8_t> WriterPattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// A server's TLS session handed to a LiveStreamWriter as a connection hands it, and its client, which the test reads.
class LiveWriterTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestCertificates(folder_.path(), kWriterKeyPassword);
    SSL_CTX_set_default_passwd_cb(server_context_.get(), GiveWriterKeyPassword);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_context_.get(), (folder_ / "cert.pem").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_context_.get(), (folder_ / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    std::array<int, 2> pair{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    UniqueFd server(pair[0]);
    client_fd_ = UniqueFd(pair[1]);
    // A small send buffer, so that a frame fills it.
    const int small = 16 * 1024;
    ASSERT_EQ(::setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    OwnedSsl server_tls(SSL_new(server_context_.get()));
    client_tls_.reset(SSL_new(client_context_.get()));
    ASSERT_TRUE(server_tls && client_tls_);
    SSL_set_fd(server_tls.get(), server.get());
    SSL_set_fd(client_tls_.get(), client_fd_.get());
    std::thread accepting([&] { accepted_ = SSL_accept(server_tls.get()) == 1; });
    const bool connected = SSL_connect(client_tls_.get()) == 1;
    accepting.join();
    ASSERT_TRUE(connected && accepted_);
    writer_ = LiveStreamWriter(std::move(server), std::move(server_tls));
  }

  // What the client decrypts within `wait_ms`, up to `most` bytes.
  std::vector<std::uint8_t> Read(std::size_t most, int wait_ms = 2000) {
    std::vector<std::uint8_t> got;
    std::array<std::uint8_t, 32 * 1024> buffer{};
    while (got.size() < most) {
      if (SSL_pending(client_tls_.get()) == 0) {
        pollfd ready{client_fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, wait_ms) != 1) break;
      }
      const int read = SSL_read(client_tls_.get(), buffer.data(), static_cast<int>(buffer.size()));
      if (read <= 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + read);
    }
    return got;
  }

  bool WaitForRoom() {
    pollfd room{writer_.Socket(), POLLOUT, 0};
    return ::poll(&room, 1, 2000) == 1;
  }

  TempFolder folder_;
  WriterTlsContext server_context_{SSL_CTX_new(TLS_server_method()), &SSL_CTX_free};
  WriterTlsContext client_context_{SSL_CTX_new(TLS_client_method()), &SSL_CTX_free};
  UniqueFd client_fd_;
  OwnedSsl client_tls_;
  bool accepted_ = false;
  LiveStreamWriter writer_;
};

// A frame of several gatherings into a socket the peer does not read: Write takes what fits, keeps the records the
// socket left, and sends them before anything else once the peer reads; the frame's end counts only when its last
// record went. The peer gets head and body exactly.
TEST_F(LiveWriterTlsTest, RecordsTheSocketLeftGoFirstAndTheFrameEndsWhenTheyWent) {
  const std::vector<std::uint8_t> head = WriterPattern(700, 3);
  const std::vector<std::uint8_t> body = WriterPattern(5 * LiveStreamWriter::kGather + 1234, 11);
  const std::size_t total = head.size() + body.size();
  std::size_t offset = 0;
  LiveStreamWriter::Moved moved = writer_.Write(head, body, offset);
  ASSERT_FALSE(moved.failed);
  offset += moved.bytes;
  ASSERT_LT(offset, total) << "the socket's buffer holds less than the frame";
  EXPECT_FALSE(writer_.Flushed()) << "the gathering's records the socket did not take wait in the stream";
  // Nothing more is taken while records wait.
  const LiveStreamWriter::Moved again = writer_.Write(head, body, offset);
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(again.bytes, 0u);

  std::vector<std::uint8_t> received;
  std::thread reader([&] { received = Read(total); });
  int calls = 0;
  while ((offset < total || !writer_.Flushed()) && calls < 10'000) {
    ++calls;
    ASSERT_TRUE(WaitForRoom());
    moved = writer_.Write(head, body, offset);
    ASSERT_FALSE(moved.failed);
    offset += moved.bytes;
  }
  reader.join();
  EXPECT_EQ(offset, total);
  EXPECT_TRUE(writer_.Flushed());
  std::vector<std::uint8_t> sent = head;
  sent.insert(sent.end(), body.begin(), body.end());
  ASSERT_EQ(received.size(), total);
  EXPECT_TRUE(received == sent) << "the peer got other bytes or another order";
}

// With room enough, one Write goes through every gathering of a large frame (a key frame), not one a call.
TEST_F(LiveWriterTlsTest, AFrameOfSeveralGatheringsGoesInOneCallWhileTheSocketHasRoom) {
  const int large = 4 * 1024 * 1024;
  ASSERT_EQ(::setsockopt(writer_.Socket(), SOL_SOCKET, SO_SNDBUF, &large, sizeof(large)), 0);
  const std::vector<std::uint8_t> body = WriterPattern(3 * LiveStreamWriter::kGather + 99, 5);
  std::vector<std::uint8_t> received;
  std::thread reader([&] { received = Read(body.size()); });
  const LiveStreamWriter::Moved moved = writer_.Write({}, body, 0);
  EXPECT_FALSE(moved.failed);
  EXPECT_EQ(moved.bytes, body.size());
  EXPECT_TRUE(writer_.Flushed());
  reader.join();
  EXPECT_TRUE(received == body);
}

// The peer's end is said: a write on a socket whose peer closed fails, records waiting or not.
TEST_F(LiveWriterTlsTest, AWriteAfterThePeerClosedFails) {
  const std::vector<std::uint8_t> body = WriterPattern(2 * LiveStreamWriter::kGather, 9);
  LiveStreamWriter::Moved moved = writer_.Write({}, body, 0);
  ASSERT_FALSE(moved.failed);
  client_tls_.reset();
  client_fd_ = UniqueFd();
  std::size_t offset = moved.bytes;
  bool failed = false;
  for (int i = 0; i < 8 && !failed; ++i) {
    moved = writer_.Write({}, body, offset);
    offset += moved.bytes;
    failed = moved.failed;
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace kd
