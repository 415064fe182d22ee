#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kd {

// A blocking loopback client over a plain socket or OpenSSL, as a remote viewer would be. Every read
// waits at most `timeout` (generous: a test fails on it, never passes by it).
class TestClient {
 public:
  struct Options {
    const char* local_address = "127.0.0.1";
    const char* server_address = "127.0.0.1";  // numeric, IPv4 or IPv6; the local address of the same family
    SSL_CTX* tls = nullptr;                    // null: plain
    std::chrono::milliseconds timeout{20'000};
  };
  TestClient(std::uint16_t port, Options options);
  explicit TestClient(std::uint16_t port) : TestClient(port, Options{}) {}
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // TLS only: false when the server refused the handshake.
  bool Handshake();
  // False when the peer has gone.
  bool Send(std::string_view bytes);
  // A line without its CR LF; nullopt at the end of the connection or after `timeout`.
  std::optional<std::string> ReadLine();
  // Everything up to the end of the connection.
  std::string ReadToEnd();
  // True when the connection ended (clean end or reset) within the timeout.
  bool SawEnd() const { return ended_; }
  std::size_t Receive(char* buffer, std::size_t size);
  // Exactly `size` bytes after what ReadLine has read; fewer only when the connection ended or timed out.
  std::string ReadBytes(std::size_t size);
  void Close();
  // The end of what this side sends, the socket kept open: TLS's close_notify alone, else a TCP half-close.
  void EndSending();

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string pending_;
  bool ended_ = false;
};

// Client TLS contexts: trusting `root`, limited to versions min..max (0: no bound).
std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> MakeClientTls(const std::string& root, int min_version = 0,
                                                                int max_version = 0, int security_level = -1);

}  // namespace kd
