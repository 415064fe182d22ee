/*
 * A blocking client for server tests, with TCP or TLS over one socket. The constructor binds and
 * connects but only prepares TLS, so Handshake must succeed before data is sent or read. The
 * reading methods all draw on Receive, which returns 0 for a time-out and for an end alike and
 * records only the end in ended_. ReadLine may take in more than its line and keeps the rest in
 * pending_, which the other reading methods hand out first; a direct Receive passes that rest by.
 */
#include "client/server/tests/test_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kd {

namespace {

// A numeric address of either family with its port, as a socket call takes it.
std::pair<sockaddr_storage, socklen_t> SocketAddress(const char* address, std::uint16_t port) {
  addrinfo hints{};
  // Numeric only: a host name fails at once instead of starting a lookup. The family stays open,
  // so the text itself decides between IPv4 and IPv6.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address, std::to_string(port).c_str(), &hints, &found) != 0) {
    throw std::runtime_error("address");
  }
  // Frees the list on return, which is why the address is copied into storage large enough for
  // either family.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  sockaddr_storage stored{};
  std::memcpy(&stored, found->ai_addr, found->ai_addrlen);
  return {stored, found->ai_addrlen};
}

}  // namespace

TestClient::TestClient(std::uint16_t port, Options options) {
  // Port 0 leaves the choice of the local port to the kernel.
  const auto [local, local_size] = SocketAddress(options.local_address, 0);
  const auto [server, server_size] = SocketAddress(options.server_address, port);
  fd_ = ::socket(server.ss_family, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. The limit holds
  // for each socket call, so a read made of several calls can last longer in total.
  timeval tv{};
  tv.tv_sec = options.timeout.count() / 1000;
  tv.tv_usec = (options.timeout.count() % 1000) * 1000;
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The port is chosen at connect, which may reuse a loopback port in TIME_WAIT: a benchmark's thousands
  // of short connections would otherwise run out of ports and time the kernel's search for a free one.
  const int no_port = 1;
  setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &no_port, sizeof no_port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), local_size) != 0) throw std::runtime_error("bind");
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&server), server_size) != 0) {
    throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
  }
  if (options.tls != nullptr) {
    // OpenSSL writes through the plain socket call: a server that closed first must fail the write, not
    // end the test process.
    static std::once_flag ignore_sigpipe;
    // Ignoring the signal applies to the whole process, so once is enough for all clients.
    std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    ssl_ = SSL_new(options.tls);
    SSL_set_fd(ssl_, fd_);
  }
}

TestClient::~TestClient() { Close(); }

// May be called repeatedly: both members are reset, so the destructor finds nothing left to
// release. The TLS session goes first, while its descriptor is still open.
void TestClient::Close() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::EndSending() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
  } else if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

bool TestClient::Handshake() { return ssl_ != nullptr && SSL_connect(ssl_) == 1; }

// Loops because a call may take only part of the bytes. A send that times out gives false too.
bool TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                   : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t TestClient::Receive(char* buffer, std::size_t size) {
  // Once the end was seen, the socket is not read again.
  if (ended_) return 0;
  const long n = ssl_ != nullptr ? SSL_read(ssl_, buffer, static_cast<int>(size)) : ::recv(fd_, buffer, size, 0);
  if (n > 0) return static_cast<std::size_t>(n);
  // A time-out is EAGAIN; anything else (a clean end, a reset, a TLS alert) ends the connection.
  const bool timed_out = ssl_ != nullptr ? (SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_SYSCALL &&
                                            (errno == EAGAIN || errno == EWOULDBLOCK))
                                         : (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  // After a time-out ended_ stays false, and a later call may still receive data.
  if (!timed_out) ended_ = true;
  return 0;
}

std::string TestClient::ReadBytes(std::size_t size) {
  // With 10 bytes pending, a request for 4 leaves 6 there; a request for 12 takes all 10 and asks
  // the socket for at most 2, so nothing beyond `size` is consumed.
  std::string bytes = pending_.substr(0, size);
  pending_.erase(0, bytes.size());
  char buffer[4096];
  while (bytes.size() < size) {
    const std::size_t n = Receive(buffer, std::min(sizeof buffer, size - bytes.size()));
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

std::optional<std::string> TestClient::ReadLine() {
  for (;;) {
    const std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buffer[4096];
    const std::size_t n = Receive(buffer, sizeof buffer);
    // An unfinished line stays in pending_, so a later call can still complete it.
    if (n == 0) return std::nullopt;
    pending_.append(buffer, n);
  }
}

std::string TestClient::ReadToEnd() {
  std::string all = std::move(pending_);
  // A moved-from string has no specified content, so it is emptied explicitly.
  pending_.clear();
  char buffer[65536];
  for (;;) {
    const std::size_t n = Receive(buffer, sizeof buffer);
    // A time-out returns here as well; SawEnd tells the two apart.
    if (n == 0) return all;
    all.append(buffer, n);
  }
}

std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> MakeClientTls(const std::string& root, int min_version,
                                                                int max_version, int security_level) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  // A negative level keeps the library's default.
  if (security_level >= 0) SSL_CTX_set_security_level(context.get(), security_level);
  if (min_version != 0) SSL_CTX_set_min_proto_version(context.get(), min_version);
  if (max_version != 0) SSL_CTX_set_max_proto_version(context.get(), max_version);
  SSL_CTX_load_verify_locations(context.get(), root.c_str(), nullptr);
  // Makes the handshake fail when the server's chain does not lead to `root`.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  return context;
}

}  // namespace kd
