/*
 * Gives tests TCP sockets on the loopback network: a port number to use, a port kept occupied, a
 * listener, a client connection and a check that a peer hung up. Where port 0 is asked for, bind
 * lets the kernel choose and getsockname reads the choice back. Failures come back as port 0 or an
 * empty descriptor, not as exceptions.
 */
#include "testing/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kd {

std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  // The port in the zeroed address is 0, so the kernel picks a free one. The socket is closed
  // before the return, so nothing reserves the number afterwards.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

HeldLoopbackPort::HeldLoopbackPort(std::uint16_t port, bool listening)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // SO_REUSEADDR is not set, so a port in use makes the bind fail and port_ stays 0. A socket that
  // is only bound occupies the port but refuses connections.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      (!listening || ::listen(fd_, 1) == 0) && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

HeldLoopbackPort::~HeldLoopbackPort() { Release(); }

// May be called repeatedly, and does nothing after Take. Port() keeps its number.
void HeldLoopbackPort::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Clearing fd_ keeps the destructor from closing the socket, which the caller must now close.
int HeldLoopbackPort::Take() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

sockaddr_in LoopbackAddress(const char* address, std::uint16_t port) {
  sockaddr_in made{};
  made.sin_family = AF_INET;
  made.sin_port = htons(port);
  // Text that is no dotted IPv4 address falls back to 127.0.0.1.
  if (::inet_pton(AF_INET, address, &made.sin_addr) != 1) made.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return made;
}

}  // namespace

LoopbackListener ListenOnLoopback(const char* address, std::uint16_t port, int backlog) {
  LoopbackListener made{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  sockaddr_in bound = LoopbackAddress(address, port);
  socklen_t size = sizeof bound;
  if (made.fd.get() < 0 || ::bind(made.fd.get(), reinterpret_cast<sockaddr*>(&bound), size) != 0 ||
      ::listen(made.fd.get(), backlog) != 0 ||
      ::getsockname(made.fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    return LoopbackListener();
  }
  made.port = ntohs(bound.sin_port);
  return made;
}

UniqueFd ConnectToLoopback(std::uint16_t port, const char* address) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in peer = LoopbackAddress(address, port);
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
    return UniqueFd();
  return fd;
}

bool EndedByPeer(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN | POLLRDHUP, 0};
  // poll also wakes for a hang-up or an error; a timeout counts as not ended.
  if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  // Tells the cases apart: 0 is the peer's orderly end, ECONNRESET a reset, and 1 means data came,
  // which gives false. That byte is consumed.
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

}  // namespace kd
