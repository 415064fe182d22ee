#pragma once

#include <string>

#include "foundation/class_library.h"

namespace kd {

// The server's own failures: "Error: authentication", "low permission", binding and TLS set-up.
class EIdException : public Exception {
 public:
  using Exception::Exception;
};

// The peer closed its side, the connection was told to stop, or a bound of ServerLimits ended it.
class ConnectionClosed : public EIdException {
 public:
  using EIdException::EIdException;
};

}  // namespace kd
