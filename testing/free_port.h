#pragma once

#include <cstdint>

namespace kd {

// A TCP port on 127.0.0.1 that nobody listens on now: the system's choice for a socket bound to port 0.
// 0 when no socket could be bound.
std::uint16_t FreeLoopbackPort();

}  // namespace kd
