#pragma once

#include <cstdint>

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

}  // namespace kd
