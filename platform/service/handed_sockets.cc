#include "platform/service/handed_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <systemd/sd-daemon.h>

#include <system_error>
#include <utility>

namespace kd {

namespace {

// A listening TCP socket's family, port and address; family AF_UNSPEC for anything else.
struct Bound {
  int family = AF_UNSPEC;
  std::uint16_t port = 0;
  std::string address;
};

Bound ListeningTcp(int fd) {
  Bound bound;
  if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) return bound;
  sockaddr_storage name{};
  socklen_t size = sizeof name;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &size) != 0) return bound;
  char text[INET6_ADDRSTRLEN] = {};
  if (name.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(name);
    bound = {AF_INET, ntohs(v4.sin_port), ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) ? text : "?"};
  } else if (name.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(name);
    bound = {AF_INET6, ntohs(v6.sin6_port),
             "[" + std::string(::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) ? text : "?") + "]"};
  }
  return bound;
}

}  // namespace

HandedSockets::Loan::~Loan() { End(); }

HandedSockets::Loan::Loan(Loan&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      index_(other.index_),
      fd_(std::exchange(other.fd_, -1)),
      family_(other.family_) {}

HandedSockets::Loan& HandedSockets::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    End();
    owner_ = std::exchange(other.owner_, nullptr);
    index_ = other.index_;
    fd_ = std::exchange(other.fd_, -1);
    family_ = other.family_;
  }
  return *this;
}

void HandedSockets::Loan::End() {
  if (owner_ != nullptr) owner_->GiveBack(index_);
  owner_ = nullptr;
  fd_ = -1;
}

HandedSockets::HandedSockets(std::vector<UniqueFd> sockets) {
  for (UniqueFd& fd : sockets) {
    const Bound bound = ListeningTcp(fd.get());
    Socket socket;
    socket.shown = std::to_string(fd.get()) + (bound.family == AF_UNSPEC
                                                   ? std::string(" (not a listening TCP socket)")
                                                   : " (" + bound.address + ":" + std::to_string(bound.port) + ")");
    socket.fd = std::move(fd);
    socket.family = bound.family;
    socket.port = bound.port;
    sockets_.push_back(std::move(socket));
  }
}

std::unique_ptr<HandedSockets> HandedSockets::TakeFromEnvironment() {
  // Checks LISTEN_PID, makes every descriptor close-on-exec and, asked to, unsets the variables.
  const int count = sd_listen_fds(1);
  std::vector<UniqueFd> fds;
  for (int i = 0; i < count; ++i) fds.emplace_back(SD_LISTEN_FDS_START + i);
  auto handed = std::make_unique<HandedSockets>(std::move(fds));
  if (count < 0) {
    handed->problem_ =
        "the sockets the service manager handed over cannot be taken: " + std::system_category().message(-count);
  }
  return handed;
}

HandedSockets::Loan HandedSockets::Lend(std::uint16_t port) {
  const std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    Socket& socket = sockets_[i];
    if (socket.family == AF_UNSPEC || socket.fd.get() < 0 || socket.port != port || socket.lent) continue;
    socket.lent = socket.used = true;
    return Loan(this, i, socket.fd.get(), socket.family);
  }
  return {};
}

void HandedSockets::GiveBack(std::size_t index) {
  const std::lock_guard lock(lock_);
  sockets_.at(index).lent = false;
}

std::string HandedSockets::CloseNeverLent() {
  const std::lock_guard lock(lock_);
  std::string closed;
  for (Socket& socket : sockets_) {
    if (socket.used || socket.fd.get() < 0) continue;
    closed += (closed.empty() ? "" : ", ") + socket.shown;
    socket.fd = UniqueFd();
  }
  if (closed.empty()) return closed;
  return "Sockets handed over by the service manager that no server takes, closed: " + closed;
}

}  // namespace kd
