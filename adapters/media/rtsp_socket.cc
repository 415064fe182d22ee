#include "adapters/media/rtsp_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "adapters/media/media_error.h"

namespace kd::media {
namespace {

// The longest poll while a stop flag is given: the owner's stop is seen within it.
constexpr auto kStopSlice = std::chrono::milliseconds(100);

[[noreturn]] void ThrowSocketFailure(std::string_view doing, int error) {
  throw MediaError(Failure::kOther, std::string(doing) + ": " + std::strerror(error), -error);
}

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// Waits for `events` on `fd` until `until`: false when it passed (the deadline's MediaError is the caller's to
// throw); a cancel or the owner's stop ends it with kTimeout.
bool AwaitCamera(int fd, short events, const RtspWakers& wakers, RtspSocket::Deadline until) {
  for (;;) {
    if (wakers.stop != nullptr && wakers.stop->load()) throw MediaError(Failure::kTimeout, "stopped");
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (wakers.stop != nullptr) wait = std::min<std::chrono::milliseconds>(wait, kStopSlice);
    pollfd fds[2] = {{fd, events, 0}, {wakers.cancel_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wakers.cancel_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) ThrowSocketFailure("waiting for the camera", errno);
    if (ready > 0 && fds[1].revents != 0) throw MediaError(Failure::kTimeout, "cancelled");
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

// The same under a deadline, which ends it with kTimeout.
void WaitForCamera(int fd, short events, const RtspWakers& wakers, RtspSocket::Deadline deadline) {
  if (!AwaitCamera(fd, events, wakers, deadline)) throw MediaError(Failure::kTimeout, "no answer before the deadline");
}

// A host name's lookup takes as long as the resolver's servers make it (seconds each, tried again), so it
// runs on a thread of its own while the caller waits under its deadline and wakers. A lookup given up on
// finishes by itself and frees what it found.
struct NameLookup {
  std::mutex mutex;
  addrinfo* found = nullptr;
  int result = EAI_AGAIN;
  bool done = false;
  bool abandoned = false;
  UniqueFd ready{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

AddressList FindCamera(const std::string& host, std::uint16_t port, const RtspWakers& wakers,
                       RtspSocket::Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  // An address written as numbers needs no resolver.
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) return AddressList(found);
  hints.ai_flags = 0;
  auto lookup = std::make_shared<NameLookup>();
  if (lookup->ready.get() < 0) ThrowSocketFailure("finding the camera's address", errno);
  try {
    std::thread([lookup, host, service, hints] {
      addrinfo* list = nullptr;
      const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
      const std::lock_guard lock(lookup->mutex);
      if (lookup->abandoned) {
        if (result == 0) ::freeaddrinfo(list);
        return;
      }
      lookup->found = result == 0 ? list : nullptr;
      lookup->result = result;
      lookup->done = true;
      const std::uint64_t one = 1;
      (void)!::write(lookup->ready.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    throw MediaError(Failure::kOther, std::string("finding the camera's address: ") + e.what());
  }
  try {
    WaitForCamera(lookup->ready.get(), POLLIN, wakers, deadline);
  } catch (...) {
    const std::lock_guard lock(lookup->mutex);
    if (lookup->found != nullptr) ::freeaddrinfo(std::exchange(lookup->found, nullptr));
    lookup->abandoned = true;
    throw;
  }
  const std::lock_guard lock(lookup->mutex);
  if (lookup->result != 0)
    throw MediaError(Failure::kOther, std::string("finding the camera's address: ") + ::gai_strerror(lookup->result));
  return AddressList(std::exchange(lookup->found, nullptr));
}

}  // namespace

RtspSocket::RtspSocket(const std::string& host, std::uint16_t port, RtspWakers wakers, Deadline deadline)
    : wakers_(wakers), buffer_(kBufferBytes) {
  const AddressList list = FindCamera(host, port, wakers_, deadline);
  addrinfo* const found = list.get();
  int failure = ECONNREFUSED;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    UniqueFd fd(
        ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
    if (fd.get() < 0) {
      failure = errno;
      continue;
    }
    fd_ = std::move(fd);
    if (::connect(fd_.get(), address->ai_addr, address->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        failure = errno;
        continue;
      }
      Wait(POLLOUT, deadline);
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error != 0) {
        failure = error;
        continue;
      }
    }
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return;
  }
  fd_ = UniqueFd();
  ThrowSocketFailure("connecting to the camera", failure);
}

void RtspSocket::Wait(short events, Deadline deadline) { WaitForCamera(fd_.get(), events, wakers_, deadline); }

bool RtspSocket::WaitOrWake(short events, Deadline deadline, Deadline wake) {
  if (wake < deadline) return AwaitCamera(fd_.get(), events, wakers_, wake);
  Wait(events, deadline);
  return true;
}

void RtspSocket::Send(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) ThrowSocketFailure("sending to the camera", errno);
    Wait(POLLOUT, deadline);
  }
}

void RtspSocket::SendNow(std::string_view bytes) {
  if (fd_.get() >= 0) (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool RtspSocket::Fill(Deadline deadline, Deadline wake) {
  if (start_ == end_) start_ = end_ = 0;
  if (start_ > 0 && buffer_.size() - end_ < buffer_.size() / 2) {
    // Room for a large read: what is left (part of one message or packet) moves to the front.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) throw MediaError(Failure::kOther, "a message from the camera over the bound");
  // A recv that filled less than its room drained the socket: the next one waits first, one recv a wake.
  if (drained_ && !WaitOrWake(POLLIN, deadline, wake)) return false;
  for (;;) {
    const std::size_t room = buffer_.size() - end_;
    const ssize_t got = ::recv(fd_.get(), buffer_.data() + end_, room, MSG_DONTWAIT);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      drained_ = static_cast<std::size_t>(got) < room;
      return true;
    }
    if (got == 0) throw MediaError(Failure::kEndOfStream, "the camera closed the connection", -ENOTCONN);
    if (errno == ECONNRESET) throw MediaError(Failure::kEndOfStream, "the camera reset the connection", -ECONNRESET);
    if (errno != EAGAIN && errno != EINTR) ThrowSocketFailure("reading from the camera", errno);
    if (!WaitOrWake(POLLIN, deadline, wake)) return false;
  }
}

}  // namespace kd::media
