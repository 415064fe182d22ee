/*
 * Receives datagrams on a Unix socket at a given path, in the way a service manager takes
 * notifications, and tells which process sent them. The constructor binds the socket and asks the
 * kernel to attach each sender's credentials, or throws. Receive takes one datagram with its
 * sender's pid, and SaidBy drains the queue through it to look for one line from one process.
 */
#include "testing/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kd {

NotifySocket::NotifySocket(const std::filesystem::path& path)
    : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its ending NUL, which the zeroed address supplies: with Linux's
  // 108 bytes, 107 is the longest accepted.
  if (path.native().size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "notify socket " + path.string());
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int on = 1;
  if (fd_.get() < 0 || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    throw std::system_error(errno, std::generic_category(), "notify socket " + path.string());
  }
}

std::optional<NotifySocket::Message> NotifySocket::Receive(std::chrono::milliseconds limit) {
  pollfd ready{fd_.get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
  char text[4096];
  iovec part{text, sizeof text};
  // Room for exactly one credentials record, aligned as the cmsghdr that is read from it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(fd_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (size < 0) return std::nullopt;
  Message message{std::string(text, static_cast<std::size_t>(size))};
  // A datagram longer than 4096 bytes, or cut control data, is returned without a sender being
  // set, so its text is not attributed to a process.
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return message;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      message.sender = credentials.pid;
    }
  }
  return message;
}

// Does not wait, and uses up the messages of other senders too, so a later call sees only what
// arrived since.
bool NotifySocket::SaidBy(pid_t sender, std::string_view line) {
  bool said = false;
  while (const std::optional<Message> message = Receive(std::chrono::milliseconds(0))) {
    if (message->sender != sender) continue;
    std::string_view rest(message->text);
    while (!rest.empty()) {
      // Lines are compared whole: in "READY=1\nSTATUS=up" the first end is 7 and 8 characters are
      // dropped. The last line has no newline, so find gives npos and the minimum gives its
      // length.
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      if (rest.substr(0, end) == line) said = true;
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return said;
}

}  // namespace kd
