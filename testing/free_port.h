#pragma once

#include <chrono>
#include <cstdint>

#include "platform/fd/unique_fd.h"

namespace kd {

// A TCP port on 127.0.0.1 that nobody listens on now: the system's choice for a socket bound to port 0.
// 0 when no socket could be bound.
std::uint16_t FreeLoopbackPort();

// Holds a TCP port of 127.0.0.1 without sharing it, as another program's listener or the local end of an
// outgoing connection would: listening, or only bound. Port 0 lets the system choose. Port() is 0 when the
// port could not be had.
class HeldLoopbackPort {
 public:
  HeldLoopbackPort(std::uint16_t port, bool listening);
  ~HeldLoopbackPort();
  HeldLoopbackPort(const HeldLoopbackPort&) = delete;
  HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

  std::uint16_t Port() const { return port_; }
  // Frees the port.
  void Release();
  // Hands the socket over to the caller, who then holds the port; -1 when there is none.
  int Take();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A TCP socket listening on the loopback address `address` ("127.0.0.2") at `port` (0: the system's choice),
// close-on-exec, with room for `backlog` waiting connections; fd -1 and port 0 when it cannot be had.
struct LoopbackListener {
  UniqueFd fd;
  std::uint16_t port = 0;
};
LoopbackListener ListenOnLoopback(const char* address, std::uint16_t port, int backlog = 16);

// A connection to `address`:`port`, made at once (close-on-exec); -1 when nobody listens there.
UniqueFd ConnectToLoopback(std::uint16_t port, const char* address = "127.0.0.1");

// Whether the peer ends the connection `fd` (its end, or a reset) within `limit`, without sending a byte: what a
// connection closed at once shows. Generous limits only: a test fails on it, never passes by it.
bool EndedByPeer(int fd, std::chrono::milliseconds limit);

}  // namespace kd
