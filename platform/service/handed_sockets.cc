#include "platform/service/handed_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace kd {

namespace {

// How long the refusal waits before it tries again while descriptors or memory are short.
constexpr int kShortageWaitMilliseconds = 100;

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

// A whole decimal number of the environment within [least, most]; nothing for anything else.
template <typename Number>
bool ReadNumber(const char* name, Number least, Number most, Number& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end && stop != text && value >= least && value <= most;
}

// Descriptors handed to another process (LISTEN_PID names it), which this one inherited with the variables:
// neither this process's to use nor its children's to inherit.
void CloseThoseHandedToAnother() {
  pid_t pid = 0;
  unsigned count = 0;
  if (!ReadNumber<pid_t>("LISTEN_PID", 1, std::numeric_limits<pid_t>::max(), pid) || pid == ::getpid()) return;
  if (!ReadNumber<unsigned>("LISTEN_FDS", 1, INT_MAX - SD_LISTEN_FDS_START, count)) return;
  ::close_range(SD_LISTEN_FDS_START, SD_LISTEN_FDS_START + count - 1, 0);
}

}  // namespace

HandedSockets::Loan::~Loan() { End(); }

HandedSockets::Loan::Loan(Loan&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      indexes_(std::move(other.indexes_)),
      sockets_(std::move(other.sockets_)) {
  other.indexes_.clear();
  other.sockets_.clear();
}

HandedSockets::Loan& HandedSockets::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    End();
    owner_ = std::exchange(other.owner_, nullptr);
    indexes_ = std::move(other.indexes_);
    sockets_ = std::move(other.sockets_);
    other.indexes_.clear();
    other.sockets_.clear();
  }
  return *this;
}

void HandedSockets::Loan::SetServing(bool serving) {
  if (owner_ != nullptr) owner_->SetServing(indexes_, serving);
}

void HandedSockets::Loan::End() {
  if (owner_ != nullptr) owner_->GiveBack(indexes_);
  owner_ = nullptr;
  indexes_.clear();
  sockets_.clear();
}

HandedSockets::HandedSockets() : HandedSockets(std::vector<UniqueFd>()) {}

HandedSockets::HandedSockets(std::vector<UniqueFd> sockets)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wakeError_(wake_.get() < 0 ? errno : 0) {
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

HandedSockets::~HandedSockets() { StopRefusing(); }

std::unique_ptr<HandedSockets> HandedSockets::TakeFromEnvironment() {
  CloseThoseHandedToAnother();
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
  std::vector<std::size_t> indexes;
  std::vector<Loan::Socket> lent;
  for (std::size_t i = 0; i < sockets_.size(); ++i) {
    const Socket& socket = sockets_[i];
    if (socket.family == AF_UNSPEC || socket.fd.get() < 0 || socket.port != port) continue;
    // All of a port's sockets go to one loan, so one lent means the port is lent.
    if (socket.lent) return {};
    indexes.push_back(i);
    lent.push_back({socket.fd.get(), socket.family});
  }
  for (const std::size_t i : indexes) sockets_[i].lent = true;
  if (indexes.empty()) return {};
  return Loan(this, std::move(indexes), std::move(lent));
}

void HandedSockets::GiveBack(const std::vector<std::size_t>& indexes) { Mark(indexes, false, true); }

void HandedSockets::SetServing(const std::vector<std::size_t>& indexes, bool serving) { Mark(indexes, serving, false); }

void HandedSockets::Mark(const std::vector<std::size_t>& indexes, bool serving, bool given_back) {
  {
    const std::lock_guard lock(lock_);
    for (const std::size_t i : indexes) {
      sockets_.at(i).serving = serving;
      if (given_back) sockets_.at(i).lent = false;
    }
  }
  // The refusal accepts only under lock_ and only on a socket not served: from here on it leaves these alone,
  // and one given back is looked at again.
  Wake();
}

bool HandedSockets::Refused(const Socket& socket) const {
  return socket.family != AF_UNSPEC && socket.fd.get() >= 0 && !socket.serving && socket.refusable;
}

bool HandedSockets::CloseWaiting(Socket& socket) {
  for (int i = 0; i < kMostClosedAtOnce; ++i) {
    // The socket may be a blocking one, shared with the service manager: only a connection known to wait is
    // accepted, so nothing here ever waits for one.
    pollfd ready{socket.fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1) return true;
    if ((ready.revents & POLLIN) == 0) {
      // POLLHUP or POLLERR: no longer listening (another holder ended it), so nothing will wait on it again.
      socket.refusable = false;
      return true;
    }
    const int connection = ::accept4(socket.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection >= 0) {
      ::close(connection);
      continue;
    }
    switch (errno) {
      case EAGAIN:
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return false;
      default:
        // No longer a listening socket (its listening ended by another holder): nothing to take from it.
        socket.refusable = false;
        return true;
    }
  }
  return true;
}

void HandedSockets::Wake() {
  if (wake_.get() < 0) return;
  const std::uint64_t one = 1;
  // A full counter still wakes the thread.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

std::string HandedSockets::StartRefusing() {
  const std::lock_guard control(control_);
  std::string closed, refused;
  {
    const std::lock_guard lock(lock_);
    for (Socket& socket : sockets_) {
      if (socket.fd.get() < 0) continue;
      if (socket.family == AF_UNSPEC) {
        closed += (closed.empty() ? "" : ", ") + socket.shown;
        socket.fd = UniqueFd();
      } else if (Refused(socket)) {
        refused += (refused.empty() ? "" : ", ") + socket.shown;
      }
    }
    stopping_ = false;
  }
  int failed = 0;
  if (!refuser_.joinable()) {
    failed = wakeError_;
    try {
      if (failed == 0) refuser_ = std::thread([this] { RefuseLoop(); });
    } catch (const std::system_error& e) {
      failed = e.code().value();
    }
  }
  std::string line;
  if (!closed.empty()) line = "Sockets handed over by the service manager that no server can take, closed: " + closed;
  if (!refused.empty()) {
    line += (line.empty() ? "" : "; ") + std::string("Sockets handed over by the service manager that no server ") +
            "serves, whose connections are closed at once: " + refused;
  }
  if (!refused.empty() && failed != 0) line += " (not so: " + std::system_category().message(failed) + ")";
  return line;
}

void HandedSockets::StopRefusing() {
  const std::lock_guard control(control_);
  if (!refuser_.joinable()) return;
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  Wake();
  refuser_.join();
}

void HandedSockets::CloseWaitingConnections() {
  const std::lock_guard lock(lock_);
  for (Socket& socket : sockets_) {
    if (socket.family != AF_UNSPEC && socket.fd.get() >= 0) CloseWaiting(socket);
  }
}

void HandedSockets::RefuseLoop() {
  ::pthread_setname_np(::pthread_self(), "HandedSockets");
  std::vector<pollfd> watched;
  std::vector<std::size_t> which;
  bool short_of_descriptors = false;
  for (;;) {
    {
      const std::lock_guard lock(lock_);
      if (stopping_) return;
      watched.assign(1, pollfd{wake_.get(), POLLIN, 0});
      which.clear();
      // While descriptors or memory are short, only the wake-up (and the wait's end) is waited for.
      for (std::size_t i = 0; i < sockets_.size() && !short_of_descriptors; ++i) {
        if (!Refused(sockets_[i])) continue;
        watched.push_back(pollfd{sockets_[i].fd.get(), POLLIN, 0});
        which.push_back(i);
      }
    }
    const int ready = ::poll(watched.data(), watched.size(), short_of_descriptors ? kShortageWaitMilliseconds : -1);
    short_of_descriptors = ready < 0 && errno == ENOMEM;
    if (ready <= 0) continue;
    if ((watched[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t taken = ::read(wake_.get(), &count, sizeof count);
    }
    const std::lock_guard lock(lock_);
    for (std::size_t k = 0; k < which.size(); ++k) {
      Socket& socket = sockets_[which[k]];
      // Served since the look above: the server's now.
      if (watched[k + 1].revents == 0 || !Refused(socket)) continue;
      if (!CloseWaiting(socket)) short_of_descriptors = true;
    }
  }
}

}  // namespace kd
