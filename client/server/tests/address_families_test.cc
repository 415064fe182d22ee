// A server that binds its own port holds both its halves, IPv4 and IPv6, so that no other program can listen on
// the half it left and receive the logins of viewers who come that way. In a network namespace of the test's
// own, where the wildcard addresses reach nothing but its loopback link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "client/server/tests/server_fixture.h"
#include "platform/fd/unique_fd.h"
#include "platform/netif/tests/network_namespace.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

// A TCP socket bound (and listening) on the wildcard of `family` at `port`, IPv6 only for IPv6, with
// SO_REUSEADDR; the errno of the bind in `error` (0 when bound).
UniqueFd BindWildcard(int family, std::uint16_t port, int& error) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  error = fd.get() < 0 ? errno : 0;
  if (error != 0) return fd;
  int rc = 0;
  const int on = 1;
  // As the server binds: a port that only closed connections still name is free, one that a socket listens on
  // is not.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (rc == 0) rc = ::listen(fd.get(), 4);
  error = rc == 0 ? 0 : errno;
  return fd;
}

// The answer of the server at [::1]:port to a request for a document that is not there, up to its end.
std::string AskOverIpv6(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "<no connection: " + std::string(std::strerror(errno)) + ">";
  }
  const std::string request = "GET /not-there HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return "<not sent>";
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, 1000) != 1) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

class AddressFamiliesTest : public ServerFixture {
 protected:
  std::unique_ptr<Server> Make(int mode, std::uint16_t port) {
    ServerLimits limits = ShortLimits();
    limits.listen_retry = 20ms;
    auto server = std::make_unique<Server>(mode, Services(limits));
    server->ListenOnForTesting("0.0.0.0", port);
    return server;
  }
};

// Both servers hold both halves of their ports: a second bind of either fails, and a viewer over IPv6 reaches
// the server itself.
TEST_F(AddressFamiliesTest, EachServerHoldsTheIpv4AndTheIpv6HalfOfItsPort) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    const std::uint16_t ports[] = {4250, 4251};
    std::unique_ptr<Server> servers[] = {Make(0, ports[0]), Make(1, ports[1])};
    for (auto& server : servers) server->SetActive(true);
    for (const int mode : {0, 1}) {
      SCOPED_TRACE(mode);
      ASSERT_EQ(servers[mode]->GetPort(), ports[mode]);
      for (const int family : {AF_INET, AF_INET6}) {
        int error = 0;
        const UniqueFd other = BindWildcard(family, ports[mode], error);
        EXPECT_EQ(error, EADDRINUSE) << (family == AF_INET6 ? "IPv6" : "IPv4") << " half left free";
      }
    }
    EXPECT_NE(AskOverIpv6(ports[0]).find("HTTP/1.1 404 Not Found"), std::string::npos);
    for (auto& server : servers) server->SetActive(false);
    // Switched off, the server holds neither half.
    for (const int family : {AF_INET, AF_INET6}) {
      int error = 0;
      const UniqueFd other = BindWildcard(family, ports[0], error);
      EXPECT_EQ(error, 0) << std::strerror(error);
    }
  });
}

// Another program on the IPv6 half keeps the server from listening on either half until it lets go: serving
// IPv4 alone would hand that program every viewer who comes over IPv6.
TEST_F(AddressFamiliesTest, AnotherListenerOnTheIpv6HalfIsWaitedForLikeAPortInUse) {
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(testing::SetLinkUp("lo"));
    int error = 0;
    UniqueFd squatter = BindWildcard(AF_INET6, 4250, error);
    ASSERT_EQ(error, 0) << std::strerror(error);
    auto server = Make(0, 4250);
    server->SetActive(true);
    const int tries = server->ListenTriesForTesting();
    ASSERT_TRUE(WaitUntilTrue([&] { return server->ListenTriesForTesting() > tries + 2; }));
    {
      // The IPv4 half stays free meanwhile.
      const UniqueFd other = BindWildcard(AF_INET, 4250, error);
      EXPECT_EQ(error, 0) << std::strerror(error);
    }
    EXPECT_NE(LogText().find("[Server] http_port 4250: cannot listen (Address already in use)"), std::string::npos)
        << LogText();
    squatter = UniqueFd();
    ASSERT_TRUE(WaitUntilTrue([&] { return AskOverIpv6(4250).find("HTTP/1.1 404") != std::string::npos; }))
        << LogText();
    BindWildcard(AF_INET, 4250, error);
    EXPECT_EQ(error, EADDRINUSE);
    server->SetActive(false);
  });
}

}  // namespace
}  // namespace kd
