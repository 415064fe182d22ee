/*
 * Sends and receives IPv4 UDP datagrams over one socket descriptor, opened by the constructor and
 * closed by the destructor. The port kept by SetPort is the destination of Broadcast and Send;
 * nothing here binds the socket, so the kernel picks the local port at the first send and answers
 * come back to that one. A caller therefore sends first and then calls Receive, which waits
 * through ReceiveBuffer and WaitReady. Failures of the system calls for sending and receiving
 * leave as exceptions carrying errno.
 */
#include "adapters/net/gid_udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace kd {

namespace {

// The address is already in network order, as ToInAddr gives it; the port is in host order and is
// swapped here.
sockaddr_in SocketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  return to;
}

// Indexes of the interfaces a limited broadcast can leave by.
std::set<unsigned> BroadcastInterfaces() {
  // A set, because getifaddrs lists an interface once for each of its addresses: one with two IPv4
  // addresses must still send only once.
  std::set<unsigned> indexes;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return indexes;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const unsigned flags = entry->ifa_flags;
    if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || !(flags & IFF_BROADCAST)) continue;
    if (const unsigned index = if_nametoindex(entry->ifa_name); index != 0) indexes.insert(index);
  }
  freeifaddrs(list);
  return indexes;
}

}  // namespace

GIdComponent::~GIdComponent() { CloseSocket(); }

void GIdComponent::Reopen() {
  CloseSocket();
  AllocateSocket();
}

// A negative timeout counts as zero, since poll would take it as waiting forever. A signal
// restarts the wait with the full timeout.
void GIdComponent::WaitReady(bool for_writing, std::chrono::milliseconds timeout) {
  if (socket_ < 0) throw GIdException("invalid socket", 0);
  pollfd entry{socket_, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
  const int wait = static_cast<int>(std::max<std::int64_t>(0, timeout.count()));
  int ready = 0;
  do {
    ready = poll(&entry, 1, wait);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw GIdException("select failed", errno);
  if (ready == 0) throw GIdETimeout();
}

// The descriptor becomes -1, so closing again, as the destructor does after an explicit close,
// does nothing.
void GIdComponent::CloseSocket() noexcept {
  if (socket_ < 0) return;
  shutdown(socket_, SHUT_RDWR);
  close(socket_);
  socket_ = -1;
}

std::uint16_t GIdComponent::LocalPort() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (socket_ < 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

GIdDatagram::GIdDatagram() { GIdDatagram::AllocateSocket(); }

void GIdDatagram::AllocateSocket() {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket_ < 0) throw GIdException("Allocating socket failed!", errno);
}

void GIdUDPBase::SendBroadcast(std::span<const std::uint8_t> bytes, std::uint16_t port) {
  if (broadcast_destination_) {
    const sockaddr_in to = SocketAddress(ToInAddr(*broadcast_destination_), port);
    if (sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      throw GIdEBroadcast(errno);
    }
    return;
  }
  // The kernel refuses a send to a broadcast address without this option; it is on only while this
  // method sends.
  int on = 1;
  if (setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) throw GIdEBroadcast(errno);
  // Reported when there is no interface to try; otherwise the last failed send replaces it.
  int error = ENETUNREACH;
  int sent = 0;
  const sockaddr_in to = SocketAddress(INADDR_BROADCAST, port);
  for (const unsigned index : BroadcastInterfaces()) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // The interface index in the control message makes this one datagram leave by that interface,
    // whatever the routing table says.
    info.ipi_ifindex = static_cast<int>(index);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    if (sendmsg(socket_, &message, 0) >= 0) {
      ++sent;
    } else {
      error = errno;
    }
  }
  on = 0;
  const bool cleared = setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
  // One successful interface is enough: with three tried and two failing, the call still succeeds.
  if (sent == 0) throw GIdEBroadcast(error);
  if (!cleared) throw GIdEBroadcast(errno);
}

std::size_t GIdUDPBase::ReceiveBuffer(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout, IP* sender,
                                      std::uint16_t* sender_port) {
  WaitReady(false, timeout);
  sockaddr_in from{};
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  ssize_t count = 0;
  do {
    // With MSG_TRUNC the call returns the datagram's real length, not the copied one: 150 bytes
    // into a buffer of 100 give 150, which the check below turns into EMSGSIZE.
    count = recvmsg(socket_, &message, MSG_TRUNC);
  } while (count < 0 && errno == EINTR);
  if (count < 0) throw GIdException("ReceiveBuffer failed!", errno);
  if (static_cast<std::size_t>(count) > buffer.size() || (message.msg_flags & MSG_TRUNC)) {
    throw GIdException("ReceiveBuffer failed!", EMSGSIZE);
  }
  if (count == 0) throw GIdEClosedGracefully(0);
  if (sender != nullptr) *sender = FromInAddr(from.sin_addr.s_addr);
  if (sender_port != nullptr) *sender_port = ntohs(from.sin_port);
  return static_cast<std::size_t>(count);
}

void GIdUDPClient::SetPort(std::uint16_t port) {
  if (port == port_) return;
  // Reopening drops datagrams still queued from the old port's exchange. The new port is stored
  // only once that succeeded, so after a failure the same call tries again.
  Reopen();
  port_ = port;
}

void GTIdUDPClient::Broadcast(const std::vector<std::uint8_t>& bytes) { SendBroadcast(bytes, GetPort()); }

void GTIdUDPClient::Send(const std::vector<std::uint8_t>& bytes, const IP& address) {
  const sockaddr_in to = SocketAddress(ToInAddr(address), GetPort());
  if (sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    throw GIdException("send failed", errno);
  }
}

std::size_t GTIdUDPClient::Receive(std::vector<std::uint8_t>& bytes, int timeout_ms, IP* sender) {
  // Received into a second vector, so a timeout or error leaves the caller's bytes and their size
  // as they were.
  std::vector<std::uint8_t> scratch(bytes.size());
  const std::size_t count = ReceiveBuffer(scratch, std::chrono::milliseconds(timeout_ms), sender);
  scratch.resize(count);
  bytes = std::move(scratch);
  return count;
}

void TextToBytes(std::string_view text, std::vector<std::uint8_t>& bytes) { bytes.assign(text.begin(), text.end()); }

std::uint32_t ToInAddr(const IP& address) {
  std::uint32_t host = 0;
  for (int i = 1; i <= 4; ++i) host = (host << 8) | static_cast<std::uint32_t>(address[i] & 0xFF);
  return htonl(host);
}

IP FromInAddr(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  IP ip;
  for (int i = 1; i <= 4; ++i) ip[i] = static_cast<int>((host >> (32 - 8 * i)) & 0xFF);
  return ip;
}

}  // namespace kd
